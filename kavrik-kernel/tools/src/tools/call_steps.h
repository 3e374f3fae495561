#pragma once
// The two halves of a tool call around its execution, shared by the runner
// and by the network items of a batch (which run on threads between them).

#include <optional>
#include <string>
#include <string_view>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik::detail {

struct StartedCall {
  PreparedCall call;
  std::string canonical_name;
  // When the path was rebased: the path as the model gave it, the new path
  // and the folder name it repeated.
  std::optional<std::string> rebased_from;
  std::string rebased_to;
  std::string repeated_folder;
};

// Outcome reset, intake, PreToolUse hooks and path rebase. A result ends
// the call, with its outcome settled.
tl::expected<StartedCall, ToolResult> start_tool_call(ToolContext& context, std::string_view name,
                                                      const base::Json& arguments);

// Rebase note and PostToolUse hooks; the outcome is the tool's own. The
// context's outcome is left at the result's.
ToolResult finish_tool_call(ToolContext& context, const StartedCall& started,
                            const base::Json& arguments, ToolResult result);

// The whole road of one call (the body of run_tool_call): the result with
// its outcome, also left in context.outcome. The guards' fields stay
// empty; batch items run through here.
ToolResult run_tool_road(ToolContext& context, std::string_view name, const base::Json& arguments);

}  // namespace kavrik::detail
