#pragma once
// The tool face of an agent: which of the built-in tools each model request
// carries. The face remembers every name it has offered (in the order the
// names first entered it), the names that are never offered, the names the
// model asked for through enable_tools, and whether the agent runs offline.
// A question turn gets a small reading and looking-up set; a task turn gets
// the base names, the tools of the categories the turn calls for, and
// whatever the model enabled. Also here: the tool categories and their word
// parser, the acting names that narrow a sub-agent, and the egress list as
// the turn loop's trace prints it.
//
// Threading: a ToolFace belongs to one agent and is read and changed only by
// the turn that agent runs; it needs no lock. The functions are otherwise
// pure and safe from any thread.

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_tools/tool_base/tool_category.h"
#include "kavrik_tools/tool_base/tool_definitions.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik {

// "files", "code", "web", "memory", "mcp".
std::string_view tool_category_word(ToolCategory category);

// The tools whose row names the category, in table order.
std::vector<std::string_view> tool_category_members(ToolCategory category);

// The category of a word: trimmed, ASCII capitals made small, then "files"
// or "file", "code", "web" or "network", "memory", "mcp"; nothing for any
// other word.
std::optional<ToolCategory> parse_tool_category(std::string_view word);

// The category names of a turn, compared exactly, in byte order.
using ToolCategorySet = std::set<std::string, std::less<>>;

// The names a set of the face keeps, in byte order.
using ToolNameSet = std::set<std::string, std::less<>>;

struct ToolFace {
  // Every name offered so far, in the order it entered the face; no
  // duplicates. Disabling a name removes it.
  std::vector<std::string> names;
  // Never offered.
  ToolNameSet disabled;
  // Asked for by the model through enable_tools; may hold server.tool names.
  ToolNameSet enabled;
  bool offline = false;

  friend bool operator==(const ToolFace&, const ToolFace&) = default;
};

// A new agent's face: the nine core names in core order, then every name of
// `hide_tools` disabled.
ToolFace new_tool_face(const std::vector<std::string>& hide_tools, bool offline);

// Puts the name into `disabled` and removes it from `names`.
void disable_tool(ToolFace& face, std::string_view name);

// Puts the name into `enabled` and takes it out of `disabled`.
void note_tool_used(ToolFace& face, std::string_view name);

// The definitions of a task request: the base names, the members of "files"
// and "code" and of every category the set names, and the enabled names,
// less the disabled ones. Names with a built-in definition that the face
// does not hold yet are appended to `names` in byte order; the result
// follows the order of `names`. Offline drops the web tools.
std::vector<ToolSpec> base_tool_names(ToolFace& face, const ToolCategorySet& categories);

// The definitions of a question request: read_file, list_dir, web_search,
// web_fetch, run_bash, less the disabled ones (and the web tools offline);
// the names enter the face.
std::vector<ToolSpec> tool_definitions_for_turn(ToolFace& face);

// The definitions of every name of the face that is not disabled, in the
// face's order (and without the web tools offline).
std::vector<ToolSpec> collect_tool_definitions(const ToolFace& face);

// The list without web_search, web_fetch, web_search_multi and batch_tools
// when `offline` is set; unchanged otherwise.
std::vector<ToolSpec> drop_web_and_batch_definitions(std::vector<ToolSpec> specs, bool offline);

// The mcp_call definition, as a list of one, unless mcp_call is disabled or
// already among `chosen`; the name enters the face when it is offered.
std::vector<ToolSpec> mcp_call_definition_if_missing(ToolFace& face,
                                                     const std::vector<ToolSpec>& chosen);

// False for the sixteen names of tools that act (shells, writes other than
// create_file, the network, memory, enable_tools); true for any other text.
bool tool_name_outside_action_set(std::string_view name);

// Each entry as "destination (via)", joined by ", "; empty for no entries.
std::string join_with_details(const std::vector<EgressEntry>& entries);

}  // namespace kavrik
