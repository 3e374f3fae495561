// The history page's texts: short local times, one-line operation summaries
// and the path of an agent session's log.

#include "corvanta_app/history_page.h"

#include "corvanta_app/automation_ui.h"

#include <algorithm>
#include <cctype>

namespace corvanta {
namespace {

// Numbers never count as empty, so a 0 stays in the summary while false, null, "", [] and {} are
// left out.
bool isEmptyValue(const base::Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return value.empty();
  return false;
}

std::string plainText(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// A list in brackets, a text with a blank (or an empty one) in double
// quotation marks, anything else as its plain text.
std::string valueText(const base::Json& value) {
  // Elements go through this same function, so nested lists and quoting work at each depth: ["a",
  // "b c", 3] becomes [a, "b c", 3].
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      out += (i > 0 ? ", " : "") + valueText(value[i]);
    }
    return out + "]";
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty() || text.find(' ') != std::string::npos) return "\"" + text + "\"";
    return text;
  }
  return plainText(value);
}

// Takes the key out of the object, answering its value's text.
std::optional<std::string> takeOut(base::Json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end()) return std::nullopt;
  // The text is copied before the erase, which ends the life of the value that found points to.
  std::string text = plainText(*found);
  args.erase(found);
  return text;
}

// Both dot names consist of permitted characters, so they need their own test. A slash or blank
// fails the character test, which keeps the name a single path component.
bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // The cast matters because isalnum is undefined for negative char values.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-';
  });
}

}  // namespace

std::string when(std::string_view stamp, base::WallTime now, const LocalTimeZone& zone) {
  return whenText(stamp, now, zone);
}

// Empty arguments are dropped first, so a null "entity" still lets "from" take its place. What
// takeOut removes forms the head and the remainder the tail: "add" with entity Job, name due,
// required false and type date gives "add Job.due  type: date".
std::string opSummary(std::string_view op, const base::Json& args) {
  base::Json rest = base::Json::object();
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      if (!isEmptyValue(value)) rest[key] = value;
    }
  }
  std::optional<std::string> entity = takeOut(rest, "entity");
  if (!entity) entity = takeOut(rest, "from");
  const std::optional<std::string> name = takeOut(rest, "name");
  std::string out(op);
  if (entity && name) {
    out += " " + *entity + "." + *name;
  } else if (entity || name) {
    out += " " + (entity ? *entity : *name);
  }
  std::string tail;
  for (const auto& [key, value] : rest.items()) {
    tail += (tail.empty() ? "" : ", ") + key + ": " + valueText(value);
  }
  if (!tail.empty()) out += "  " + tail;
  return out;
}

std::optional<std::filesystem::path> agentLogPath(const std::filesystem::path& agentHome,
                                                  std::string_view session) {
  // The session becomes part of a path, so a name that fails the test yields no path at all.
  if (!isPlainFileName(session)) return std::nullopt;
  return agentHome / "sessions" / (std::string(session) + ".log");
}

}  // namespace corvanta
