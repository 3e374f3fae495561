// The text form of mcp_manifest_cache.json: written compact on one line with
// keys in fixed order; read strictly, so that a damaged or foreign file counts
// as absent rather than as a manifest.

#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "kavrik_conversation/errors/json_reading.h"
#include "kavrik_tools/mcp/manifest_cache.h"

namespace kavrik {
namespace {

using base::Json;

// Any fault of the file; caught once at the top.
struct CacheFault : std::runtime_error {
  CacheFault() : std::runtime_error("bad manifest cache") {}
};

// Refuses a key given twice in one object, and nesting deeper than a schema
// plausibly needs.
class DuplicateKeyWatch {
 public:
  // Arrays count towards the depth as well as objects. 256 open levels are allowed and the next
  // one is refused.
  void push(bool is_object) {
    if (levels_.size() >= 256) throw CacheFault();
    levels_.push_back({is_object, {}});
  }
  void pop() { levels_.pop_back(); }
  // Checks only the innermost level, so the same key may appear in different objects.
  void key(const std::string& name) {
    if (!levels_.back().keys.insert(name).second) throw CacheFault();
  }

 private:
  struct Level {
    bool is_object;
    std::unordered_set<std::string> keys;
  };
  std::vector<Level> levels_;
};

// A record given as an object or as an array of its values in key order.
class RecordReader {
 public:
  // An array may be shorter than the key list, leaving the last fields missing, but not longer.
  // The reader keeps a reference to the value, which must outlive it.
  RecordReader(const Json& value, std::initializer_list<const char*> keys) : value_(value) {
    if (!value.is_object() && !value.is_array()) throw CacheFault();
    if (value.is_array() && value.size() > keys.size()) throw CacheFault();
    keys_.assign(keys.begin(), keys.end());
  }

  // The field, or null when missing.
  const Json* field(const char* key) const {
    // Unknown keys of an object are not looked at, so they do no harm.
    if (value_.is_object()) {
      auto it = value_.find(key);
      return it == value_.end() ? nullptr : &*it;
    }
    // The place in the key list is the array index: with keys "fp" and "ts", the array ["abc", 5]
    // gives 5 for "ts".
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (std::string_view(keys_[i]) == key) return i < value_.size() ? &value_[i] : nullptr;
    }
    return nullptr;
  }
  const Json& required(const char* key) const {
    const Json* found = field(key);
    if (found == nullptr) throw CacheFault();
    return *found;
  }

 private:
  const Json& value_;
  std::vector<const char*> keys_;
};

std::string read_cache_text(const Json& value) {
  if (!value.is_string()) throw CacheFault();
  return value.get<std::string>();
}

// Strict about type: a number written as text or a null is refused, and so is a value that is not
// finite.
double read_cache_number(const Json& value) {
  if (!value.is_number()) throw CacheFault();
  const double number = value.get<double>();
  if (!std::isfinite(number)) throw CacheFault();
  return number;
}

// A missing list is empty, but one that is present must be an array of strings; a null is refused.
std::vector<std::string> read_texts(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (!value->is_array()) throw CacheFault();
  for (const Json& item : *value) out.push_back(read_cache_text(item));
  return out;
}

// Only the name is required. The order of the keys here fixes the meaning of the array form, so a
// new field belongs at the end.
ManifestTool read_tool(const Json& value) {
  RecordReader record(value, {"name", "title", "desc", "schema", "categories", "expose"});
  ManifestTool tool;
  tool.name = read_cache_text(record.required("name"));
  // The title may be null, which means none; a null description or expose is refused.
  if (const Json* title = record.field("title"); title != nullptr && !title->is_null()) {
    tool.title = read_cache_text(*title);
  }
  if (const Json* desc = record.field("desc")) tool.desc = read_cache_text(*desc);
  // Taken over whole and unchecked, whatever its JSON type.
  if (const Json* schema = record.field("schema")) tool.schema = *schema;
  tool.categories = read_texts(record.field("categories"));
  if (const Json* expose = record.field("expose")) tool.expose = read_cache_text(*expose);
  return tool;
}

// Both fields may be missing, which gives a server without categories or tools.
ServerManifest read_server(const Json& value) {
  RecordReader record(value, {"categories", "tools"});
  ServerManifest server;
  server.categories = read_texts(record.field("categories"));
  if (const Json* tools = record.field("tools")) {
    if (!tools->is_array()) throw CacheFault();
    for (const Json& tool : *tools) server.tools.push_back(read_tool(tool));
  }
  return server;
}

ManifestStamp read_stamp(const Json& value) {
  RecordReader record(value, {"fp", "ts"});
  return ManifestStamp{read_cache_text(record.required("fp")),
                       read_cache_number(record.required("ts"))};
}

// Time and data are required, stamps are not: a cache without them is readable, but
// is_server_fresh finds none of its servers fresh. A single bad entry throws and so rejects the
// whole file.
DiskCache read_cache(const Json& value) {
  RecordReader record(value, {"ts", "data", "servers"});
  DiskCache cache;
  cache.ts = read_cache_number(record.required("ts"));
  const Json& data = record.required("data");
  // Record types may be arrays, but these two maps are keyed by server name and must be objects.
  if (!data.is_object()) throw CacheFault();
  for (const auto& [name, server] : data.items()) cache.data[name] = read_server(server);
  if (const Json* servers = record.field("servers")) {
    if (!servers->is_object()) throw CacheFault();
    for (const auto& [name, stamp] : servers->items()) cache.servers[name] = read_stamp(stamp);
  }
  return cache;
}

// JSON has no form for infinity or not-a-number, so null is written in its place.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

Json tool_json(const ManifestTool& tool) {
  Json out = Json::object();
  out["name"] = tool.name;
  // Left out when there is none, which reads back as no title.
  if (tool.title) out["title"] = *tool.title;
  out["desc"] = tool.desc;
  out["schema"] = tool.schema;
  out["categories"] = tool.categories;
  out["expose"] = tool.expose;
  return out;
}

}  // namespace

// Writes the object form of each record, although parse_disk_cache takes the array form too.
std::string serialize_disk_cache(const DiskCache& cache) {
  Json data = Json::object();
  for (const auto& [name, server] : cache.data) {
    Json tools = Json::array();
    for (const ManifestTool& tool : server.tools) tools.push_back(tool_json(tool));
    Json entry = Json::object();
    entry["categories"] = server.categories;
    entry["tools"] = std::move(tools);
    data[name] = std::move(entry);
  }
  Json servers = Json::object();
  for (const auto& [name, stamp] : cache.servers) {
    Json entry = Json::object();
    entry["fp"] = stamp.fp;
    entry["ts"] = number_or_null(stamp.ts);
    servers[name] = std::move(entry);
  }
  Json out = Json::object();
  out["ts"] = number_or_null(cache.ts);
  out["data"] = std::move(data);
  out["servers"] = std::move(servers);
  // An indent of -1 gives one line. Invalid UTF-8 in a server's texts is replaced instead of
  // throwing, so one bad description can't stop the cache from being written.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The two kinds of fault, broken JSON and an unexpected shape, both end as no cache, and
// build_mcp_manifest then goes on without the file.
std::optional<DiskCache> parse_disk_cache(std::string_view text) {
  try {
    DuplicateKeyWatch watch;
    // Duplicate keys have to be caught during parsing, because the finished JSON object holds each
    // key only once.
    return read_cache(detail::parse_watched(text, watch));
  } catch (const CacheFault&) {
  } catch (const Json::exception&) {
  }
  return std::nullopt;
}

}  // namespace kavrik
