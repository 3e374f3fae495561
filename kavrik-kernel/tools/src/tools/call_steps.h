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

// Outcome reset, intake, PreToolUse hooks and path rebase. A text ends the
// call, with its outcome settled.
tl::expected<StartedCall, std::string> start_tool_call(ToolContext& context, std::string_view name,
                                                       const base::Json& arguments);

// Rebase note, outcome from the result's tag, PostToolUse hooks.
std::string finish_tool_call(ToolContext& context, const StartedCall& started,
                             const base::Json& arguments, std::string result);

}  // namespace kavrik::detail
