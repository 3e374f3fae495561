/*
 * Adds, removes and looks up server entries in an MCP configuration file. Each operation reads the
 * whole document, finds the map that holds the servers and, when it changes something, writes the
 * whole document back through an atomic write. That map is either the "mcpServers" object or the
 * document itself, and members outside an "mcpServers" object are kept on a rewrite. Failures come
 * back as KernelError values, while a missing file counts as having no servers.
 */
#include "kavrik_tools/mcp/mcp_edit.h"

#include <cerrno>

#include <fmt/format.h>

#include <base/files.h>
#include <base/text.h>

#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/file_reading.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using base::Json;

bool name_char_allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The first code point of the text (its UTF-8 bytes).
std::string_view first_char(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  // Length follows from the lead byte: 0xC3 gives 2, 0xE2 gives 3, and a stray continuation byte
  // such as 0x80 gives 1. The min below keeps a sequence cut short at the end of the text in
  // range; the text must not be empty.
  std::size_t size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.substr(0, std::min(size, text.size()));
}

tl::expected<void, KernelError> check_name(std::string_view name) {
  if (name.empty()) return tl::unexpected(KernelError::config("an MCP server needs a name"));
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name_char_allowed(name[i])) continue;
    // Quotes the full name and the first offending character, which for "my server" is the space.
    return tl::unexpected(KernelError::config(fmt::format(
        "MCP server name {}: {} is not allowed (letters, digits, '-' and '_' only)",
        detail::quote_text(name, '"'), detail::quote_text(first_char(name.substr(i)), '\''))));
  }
  return {};
}

// False also when the member exists but is not an object; the document itself is then taken as the
// map.
bool has_server_map(const Json& document) {
  auto it = document.find("mcpServers");
  return it != document.end() && it->is_object();
}

Json& editable_server_map(Json& document) {
  // Returns a reference into the document, so edits through it land in what gets written; the
  // document must outlive it.
  return has_server_map(document) ? document["mcpServers"] : document;
}

Json text_map(const std::map<std::string, std::string>& items) {
  Json out = Json::object();
  for (const auto& [key, value] : items) out[key] = value;
  return out;
}

// Empty args, env and headers are left out of the entry, while command or url is always written.
Json build_entry(const TransportSpec& spec, bool typed) {
  Json entry = Json::object();
  if (const auto* stdio = std::get_if<StdioTransport>(&spec)) {
    if (typed) entry["type"] = "stdio";
    entry["command"] = stdio->command;
    if (!stdio->args.empty()) entry["args"] = stdio->args;
    if (!stdio->env.empty()) entry["env"] = text_map(stdio->env);
  } else {
    const auto& http = std::get<HttpTransport>(spec);
    if (typed) entry["type"] = "http";
    entry["url"] = http.url;
    if (!http.headers.empty()) entry["headers"] = text_map(http.headers);
  }
  return entry;
}

bool file_exists(const fs::path& path) {
  std::error_code ignored;
  // The error_code overload does not throw; a path whose status cannot be read counts as absent.
  return fs::exists(path, ignored);
}

// Publishes the document pretty-printed. A new file gets mode 0600 (it may
// hold tokens); a rewrite keeps the old file's mode.
tl::expected<void, KernelError> write_doc(const fs::path& target, const Json& document) {
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return tl::unexpected(KernelError::io(parent.string(), error));
  }
  base::AtomicWriteOptions options;
  // Has to be asked before the write, since afterwards the target exists.
  if (!file_exists(target)) options.mode = 0600;
  // Cleared so that a value left by an earlier call is not taken for the cause of this failure; if
  // errno is still 0 afterwards, EIO stands in.
  errno = 0;
  if (auto written = base::writeFileAtomic(target, base::dumpPretty(document) + "\n", options);
      !written) {
    int code = errno != 0 ? errno : EIO;
    return tl::unexpected(
        KernelError::io(target.string(), std::error_code(code, std::generic_category())));
  }
  return {};
}

}  // namespace

tl::expected<Json, KernelError> read_doc(const fs::path& path) {
  auto bytes = detail::read_file_bytes(path);
  if (!bytes) {
    // A missing file and a blank one both read as an empty object, so callers need no special case
    // for a first use.
    if (bytes.error() == std::errc::no_such_file_or_directory) return Json::object();
    return tl::unexpected(KernelError::io(path.string(), bytes.error()));
  }
  if (base::trim(*bytes).empty()) return Json::object();
  Json document;
  try {
    document = base::parseJson(*bytes);
  } catch (const base::JsonError& error) {
    return tl::unexpected(KernelError::config(fmt::format("{}: {}", path.string(), error.what())));
  }
  if (!document.is_object()) {
    return tl::unexpected(KernelError::config(path.string() + ": not a JSON object"));
  }
  return document;
}

tl::expected<bool, KernelError> add_mcp_server(const fs::path& target,
                                               const std::optional<fs::path>& fallback,
                                               std::string_view name, const TransportSpec& spec,
                                               bool force) {
  // The name is checked before any file is touched.
  if (auto valid = check_name(name); !valid) return tl::unexpected(valid.error());
  Json document;
  if (file_exists(target)) {
    auto read = read_doc(target);
    if (!read) return tl::unexpected(read.error());
    document = std::move(*read);
  } else if (fallback && file_exists(*fallback)) {
    // The first write to the target starts from the fallback's content, so its entries are carried
    // over; the fallback file itself is not changed.
    auto read = read_doc(*fallback);
    if (!read) return tl::unexpected(read.error());
    document = std::move(*read);
  } else if (target.filename() == ".mcp.json") {
    document = Json{{"mcpServers", Json::object()}};
  } else {
    document = Json::object();
  }
  // Entries under "mcpServers" carry a "type" member, those in a flat document do not. The flag
  // therefore depends on the layout found or created above.
  bool typed = has_server_map(document);
  Json& servers = editable_server_map(document);
  std::string key(name);
  bool present = servers.contains(key);
  if (present && !force) {
    return tl::unexpected(
        KernelError::config(fmt::format("an MCP server named {} is already in {} (use --force to "
                                        "replace it)",
                                        detail::quote_text(name, '"'), target.string())));
  }
  servers[key] = build_entry(spec, typed);
  if (auto written = write_doc(target, document); !written) return tl::unexpected(written.error());
  // True means an existing entry was replaced, false that a new one was added.
  return present;
}

tl::expected<bool, KernelError> remove_mcp_server(const fs::path& target, std::string_view name) {
  if (!file_exists(target)) return false;
  auto read = read_doc(target);
  if (!read) return tl::unexpected(read.error());
  Json& servers = editable_server_map(*read);
  std::string key(name);
  // Returning here leaves the file unwritten, and also guarantees a non-empty map for std::prev
  // below.
  if (!servers.contains(key)) return false;
  // The last entry takes the removed entry's place; the others keep theirs.
  Json kept = Json::object();
  auto last = std::prev(servers.end());
  for (auto it = servers.begin(); it != servers.end(); ++it) {
    if (it.key() == key) {
      // Removing b from a, b, c, d puts d in b's slot and skips d at the end, giving a, d, c.
      // Removing d itself just leaves it out.
      if (it != last) kept[last.key()] = std::move(*last);
    } else if (it != last) {
      kept[it.key()] = std::move(*it);
    }
  }
  servers = std::move(kept);
  if (auto written = write_doc(target, *read); !written) return tl::unexpected(written.error());
  return true;
}

tl::expected<std::optional<Json>, KernelError> get_mcp_server(const fs::path& target,
                                                              std::string_view name) {
  // An absent file and an absent entry both give an empty optional; the error side is kept for
  // files that cannot be read or parsed.
  if (!file_exists(target)) return std::optional<Json>();
  auto read = read_doc(target);
  if (!read) return tl::unexpected(read.error());
  const Json& servers = editable_server_map(*read);
  auto it = servers.find(std::string(name));
  if (it == servers.end()) return std::optional<Json>();
  return std::optional<Json>(*it);
}

void clear_manifest_cache(const fs::path& agent_home) {
  std::error_code ignored;
  // A cache file that is already gone, or cannot be removed, is not reported to the caller.
  fs::remove(agent_home / "mcp_manifest_cache.json", ignored);
}

}  // namespace kavrik
