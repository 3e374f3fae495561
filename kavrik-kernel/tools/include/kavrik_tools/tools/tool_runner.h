#pragma once
// run_tool: the one road by which a tool call is carried out, for the turn
// loop, the command line's `tool` subcommand and the items of a batch. It
// strings together the intake, the PreToolUse hooks, the rebase of paths
// that repeat the working directory's own name, the executor (whose
// handlers give the call's outcome with its text), and the PostToolUse
// hooks. It always answers; every failure is a bracketed result text with
// its outcome.
//
// Threading: runs on the caller's thread, blocking it while hooks and the
// tool run, with exclusive access to the ToolContext.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <base/json.h>

#include "kavrik_tools/safety/safety_policy.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

// Carries out one call: its text, its outcome (also left in
// context.outcome) and what the turn's guards read after it — the
// sub-agent's breaker cause once the breaker has tripped, and the scope
// gate's notes of the call (taken out of the gate). `name` may be a foreign
// alias, a built-in name or a dotted MCP name; `arguments` any JSON value.
ToolResult run_tool(ToolContext& context, std::string_view name, const base::Json& arguments);

// The same call, its text alone; the outcome is left in context.outcome and
// the scope gate's notes stay in the gate.
std::string run_tool_call(ToolContext& context, std::string_view name, const base::Json& arguments);

// A relative path that begins with the working directory's own name (the
// folder has no subfolder of that name): the path without that component
// ("." when nothing is left). None when the rule does not apply.
std::optional<std::string> rebase_path(const std::filesystem::path& workdir, std::string_view path);

// How many characters of a result a PostToolUse hook sees.
inline constexpr std::size_t kHookResponseChars = 20000;

}  // namespace kavrik
