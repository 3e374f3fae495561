#pragma once
// How an ACP client is shown the agent's tool calls: the card of a call (its
// title, its kind, which picks the icon, the files it touches and, for file
// edits, a diff) and the records the coding host attaches to its session
// updates: the tool_call_update of a finished call, the plan made from the
// todo list, the network contacts of a call and the report of one model
// request. Records are built as the protocol's JSON, members in the order
// of its schema; the agent's own reports go under "_meta"."kavrik".
//
// Threading: pure functions, safe from any thread; plan_update_from_todo
// reads the todo list of the state folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_conversation/chat/model_call_log.h"
#include "kavrik_tools/tool_base/tool_table.h"
#include "kavrik_tools/tools/todo_item.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik::coding {

// The ACP tool kind of what a call does: "read", "edit", "delete", "search",
// "execute", "think", "fetch", "other" (the agent's tools are never "move"
// or "switch_mode").
std::string_view tool_kind_text(ToolActivity kind);

// What a tool does, by its exact name, as the tool table says (tool_show);
// every name the agent does not know (MCP tools and "finish" too) is
// `other`.
ToolActivity tool_kind_for(std::string_view tool);

// The text argument that names what a call works on (its command, URL,
// query, path ...), as the tool table names it; null when the arguments
// hold none.
const std::string* tool_call_detail(std::string_view tool, const base::Json& args);

// The tool name with "_" read as blanks, then ": " and the first 100
// characters of the call's main argument (a command, a URL, a query, a
// path ...) trimmed; the name alone when the arguments are not an object or
// the argument is missing, not a text or blank.
std::string tool_call_title(std::string_view tool, const base::Json& args);

// An absolute path stays; any other is joined to `cwd` (one "/" between,
// nothing normalised, no "~" expansion).
std::string resolve_in_cwd(std::string_view cwd, std::string_view path);

// The files a call touches, as ACP locations [{"path": ...}]: one for the
// file tools with a non-blank "path" argument, else none.
base::Json tool_call_locations(std::string_view tool, const base::Json& args, std::string_view cwd);

// The diff content of an edit_file, create_file or append_file call
// ({"type": "diff", "path", "oldText" when known, "newText"}); none when
// the path or the new text is missing or not a text, and for other tools.
std::optional<base::Json> tool_call_diff(std::string_view tool, const base::Json& args,
                                         std::string_view cwd);

// The tool_call update of a starting call: its id, title, tool name, kind,
// `status`, locations and the arguments unchanged as rawInput.
base::Json tool_call_record(std::string_view tool_call_id, std::string_view tool,
                            const base::Json& args, std::string_view cwd, std::string_view status);

// The tool_call_update of a finished call: status "failed" when it was
// blocked or its tool recorded a failure, else "completed"; the diff
// (unless failed) and the output as a text block (unless blank) as
// content; the output as rawOutput; the network contacts under _meta when
// there are any.
base::Json tool_result_update(std::string_view tool, const base::Json& args,
                              std::string_view tool_call_id, std::string_view output, bool failed,
                              const std::vector<EgressEntry>& egress, std::string_view cwd);

// One plan entry per item, priority "medium": done items "completed", the
// first open item "in_progress", later open items "pending".
base::Json plan_entries_from_todo(const std::vector<TodoItem>& items);

// The "plan" update of the state folder's todo list; none while the list
// is empty and no plan was shown yet. Sets `plan_shown` once it gives one,
// so that a list that became empty is still sent, with no entries.
std::optional<base::Json> plan_update_from_todo(const std::filesystem::path& state_dir,
                                                bool& plan_shown);

// {"kavrik": {"egress": [{"host", "purpose", "local"}, ...]}}: each
// contact's destination, what caused it, and whether it is this machine.
base::Json egress_meta(const std::vector<EgressEntry>& egress);

// {"kavrik": {"call": {"mode", "engine", "purpose", "input_tokens",
// "output_tokens"}}}: the model that served the request, the engine as
// given (copied unchanged), the phase of the turn that made it, and the
// token counts the server reported (null when it reported none).
base::Json model_call_meta(const ModelCallRecord& record, const base::Json& engine);

}  // namespace kavrik::coding
