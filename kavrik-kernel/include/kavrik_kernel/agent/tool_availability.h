#pragma once
// Whether the model may call a tool now: a name that is not a plain tool
// name (chat-template text leaked into it), a tool disabled for the
// session, or a built-in tool not offered in this turn gets a fixed answer
// in place of a result. Names of MCP tools ("server.tool") always pass.
// The turn loop installs the check in the tool context, so that the items
// of a batch pass it like the model's own calls.
//
// Threading: pure functions, safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_kernel/tools/tool_face.h"

namespace kavrik {

// 1 to 80 characters of ASCII letters, digits, "-", "." and "_".
bool is_plain_tool_name(std::string_view name);

// The names of function-tool definitions, in their order (definitions
// without a text name are skipped).
std::vector<std::string> offered_tool_names(const std::vector<base::Json>& definitions);

// The answer for a call of `name` that may not run, or none when it may:
// an invalid name; a name without "." that the face disables; a name
// without "." that is not among `offered`. The name appears in the answer
// as its short excerpt.
std::optional<std::string> unavailable_tool_answer(std::string_view name, const ToolFace& face,
                                                   const std::vector<std::string>& offered);

}  // namespace kavrik
