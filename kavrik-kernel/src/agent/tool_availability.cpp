/*
 * Decides whether a tool call may run and, if not, words the answer the model gets instead. The
 * names collected from the tool definitions serve as the offered list against which a call is
 * checked. The checks run from malformed name to disabled to not offered, and the first that fails
 * picks the text.
 */
#include "kavrik_kernel/agent/tool_availability.h"

#include <fmt/format.h>

#include <algorithm>

#include "kavrik_kernel/guards/call_repair.h"

namespace kavrik {
namespace {

constexpr std::size_t kLongestToolName = 80;

bool is_tool_name_char(char c) {
  // Spelled-out ASCII ranges keep the test independent of the locale; bytes of multi-byte
  // characters fail it.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

bool is_plain_tool_name(std::string_view name) {
  // Counting bytes is enough for the length, since a name that passes the character test is pure
  // ASCII.
  return !name.empty() && name.size() <= kLongestToolName &&
         std::all_of(name.begin(), name.end(), is_tool_name_char);
}

std::vector<std::string> offered_tool_names(const std::vector<base::Json>& definitions) {
  std::vector<std::string> names;
  for (const base::Json& definition : definitions) {
    if (!definition.is_object()) continue;
    const auto function = definition.find("function");
    if (function == definition.end() || !function->is_object()) continue;
    const auto name = function->find("name");
    if (name != function->end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

std::optional<std::string> unavailable_tool_answer(std::string_view name, const ToolFace& face,
                                                   const std::vector<std::string>& offered) {
  // Answers quote this excerpt, while the checks below use the full name.
  const std::string shown = short_excerpt(name);
  if (!is_plain_tool_name(name)) {
    return fmt::format(
        "[invalid tool name {}: it contains whitespace or markup, which is chat-template text "
        "that leaked into the call's name. The name must be exactly one entry from your tool "
        "list; a shell command belongs in the `command` argument of run_bash.]",
        shown);
  }
  // Must come before the next two checks: a dotted name passes even if it is in the disabled set
  // or absent from the offered list.
  if (name.find('.') != name.npos) return std::nullopt;
  // Tested before the offered list, so a disabled tool that is also not offered gets the answer
  // that says it is disabled.
  if (face.disabled.contains(name)) {
    return fmt::format(
        "[tool {} is disabled for this run. Do not try to read the same content through another "
        "tool: write the output file with create_file, or call finish if you already have "
        "enough.]",
        shown);
  }
  if (std::find(offered.begin(), offered.end(), name) == offered.end()) {
    return fmt::format(
        "[tool {} is not available (not in the tool list assembled for this run: either its "
        "category was not loaded, or the name does not exist). Do not invent tool names: "
        "create_file for output files, edit_file/create_file to change files, read_file to "
        "read; the full list is in your tool definitions.]",
        shown);
  }
  return std::nullopt;
}

}  // namespace kavrik
