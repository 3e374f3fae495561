#pragma once
// The default-deny gate of a sub-agent: its narrowed tool face, its command
// rules and its path checks. Every decision is audited; refusals move the
// counters and may trip the breaker.

#include <optional>
#include <string>
#include <string_view>

#include <base/json.h>

#include "kavrik_tools/tool_base/tool_context.h"

namespace kavrik::detail {

// None when the call may go on (or the agent is no sub-agent); otherwise
// the refusal text, with the outcome set to refused (child).
std::optional<std::string> child_safety_gate(ToolContext& context, std::string_view tool,
                                             const base::Json& args);

}  // namespace kavrik::detail
