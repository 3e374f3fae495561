#pragma once
// run_tool_call: the one road by which a tool call is carried out, for the
// turn loop, the command line's `tool` subcommand and the items of a batch.
// It strings together the intake, the PreToolUse hooks, the rebase of paths
// that repeat the working directory's own name, the executor, the reading
// of the result's tag into the call's outcome, and the PostToolUse hooks.
// It always returns one text; every failure is a bracketed result text.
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

namespace kavrik {

// Carries out one call; the outcome is left in context.outcome. `name` may
// be a foreign alias, a built-in name or a dotted MCP name; `arguments` any
// JSON value.
std::string run_tool_call(ToolContext& context, std::string_view name, const base::Json& arguments);

// A relative path that begins with the working directory's own name (the
// folder has no subfolder of that name): the path without that component
// ("." when nothing is left). None when the rule does not apply.
std::optional<std::string> rebase_path(const std::filesystem::path& workdir, std::string_view path);

// The outcome that the result's leading tag stands for; none for a result
// without one of the known tags (the call counts as ok).
std::optional<ToolOutcome> classify_tool_result(std::string_view result);

// How many characters of a result a PostToolUse hook sees.
inline constexpr std::size_t kHookResponseChars = 20000;

}  // namespace kavrik
