/*
 * Runs one tool call from its name and raw arguments to a ToolResult. run_tool_road links the
 * stages: start_tool_call does the intake, the pre-use hooks and the path rebase, execute_tool
 * does the work, and finish_tool_call adds notes and runs the post-use hooks. The stages share the
 * ToolContext, whose outcome is reset at the start and kept in step with the result. Exceptions
 * from any stage end as an error result.
 */
#include "kavrik_tools/tools/tool_runner.h"

#include <array>
#include <exception>

#include <base/log.h>
#include <base/text.h>

#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/hooks/hook_runner.h"
#include "kavrik_tools/tool_base/tool_table.h"
#include "kavrik_tools/tools/tool_aliases.h"
#include "kavrik_tools/tools/tool_executor.h"
#include "kavrik_tools/tools/tool_intake.h"
#include "tools/call_steps.h"

namespace kavrik {
namespace {

// Matches only a field that is exactly a std::string, so a call type gaining such a path field
// becomes subject to rebasing without further change.
template <typename T>
concept HasPathField = requires(T& value) {
  { value.path } -> std::same_as<std::string&>;
};

// The path of the seven path tools; null for any other call.
std::string* rebasable_path(PreparedCall& call) {
  return std::visit(
      [](auto& fields) -> std::string* {
        if constexpr (HasPathField<std::decay_t<decltype(fields)>>) {
          // The pointer refers into the call itself, so writing through it changes the call that
          // will be executed.
          return &fields.path;
        } else {
          return nullptr;
        }
      },
      call);
}

void log_hook_notes(const HookResult& result) {
  if (result.notes.empty()) {
    return;
  }
  const auto log = base::logger("kavrik.hooks");
  for (const std::string& note : result.notes) {
    log->warn("{}", note);
  }
}

HookResult run_tool_hooks(ToolContext& context, HookEvent event, const std::string& tool,
                          const base::Json& arguments, const std::string* response) {
  // Hooks see the arguments as the caller gave them, before coercion or rebasing. Only the
  // post-use event carries a response, cut to kHookResponseChars.
  base::Json input = hook_input(context.hooks, event);
  input["tool_name"] = tool;
  input["tool_input"] = arguments;
  if (response != nullptr) {
    input["tool_response"] = truncate_chars(*response, kHookResponseChars);
  }
  HookResult result = run_hooks(context.hooks, event, tool, input, context.hook_options);
  log_hook_notes(result);
  return result;
}

// After an intake text: the gate's refusal, a refusal the intake recorded
// itself, or an error.
ToolResult stopped_call(ToolContext& context, IntakeStop stop) {
  // start_tool_call reset both outcomes, so any other value was set during this call. A missing
  // argument leaves both at ok and therefore ends as an error.
  if (context.gate.last_outcome != ToolOutcome::ok()) {
    context.outcome = context.gate.last_outcome;
  } else if (context.outcome == ToolOutcome::ok()) {
    context.outcome = ToolOutcome::error();
  }
  ToolResult result{std::move(stop.text), context.outcome};
  result.missing_argument = std::move(stop.missing_argument);
  return result;
}

// A rebased path names another file than the one the gates saw: both gates
// see the rebased call too, so the rebase never leads past them.
std::optional<std::string> recheck_rebased(ToolContext& context, const PreparedCall& call,
                                           const std::string& path) {
  const std::string_view tool = prepared_tool_name(call);
  if (auto refusal = child_gate_path_check(context, tool, path)) {
    return refusal;
  }
  const SafetyVerdict verdict = safety_gate(context.gate, call, context.workdir);
  if (!verdict.allowed()) {
    return verdict.refusal_text();
  }
  return std::nullopt;
}

}  // namespace

// Handles a path that repeats the working folder's own name: in /work/app, "app/src/a.cpp" becomes
// "src/a.cpp" and "app" becomes ".". Returns none when the path should stay as it is.
std::optional<std::string> rebase_path(const std::filesystem::path& workdir,
                                       std::string_view path) {
  if (!path.empty() && path.front() == '/') {
    return std::nullopt;
  }
  const std::string workdir_text = workdir.string();
  const std::optional<std::string_view> folder = path_file_name(workdir_text);
  if (!folder || !base::isValidUtf8(*folder)) {
    return std::nullopt;
  }
  while (path.starts_with("./")) {
    path.remove_prefix(2);
  }
  const std::size_t end = path.find_first_of("/\\");
  const std::string_view first = path.substr(0, end);
  if (first.empty() || first != *folder) {
    return std::nullopt;
  }
  std::error_code error;
  // A real subfolder of the same name means the path was right as written. The error_code overload
  // does not throw, and a failed lookup counts as no such folder.
  if (std::filesystem::is_directory(workdir / std::string(first), error)) {
    return std::nullopt;
  }
  std::string_view rest = end == std::string_view::npos ? std::string_view() : path.substr(end);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
    rest.remove_prefix(1);
  }
  return rest.empty() ? std::string(".") : std::string(rest);
}

namespace detail {

tl::expected<StartedCall, ToolResult> start_tool_call(ToolContext& context, std::string_view name,
                                                      const base::Json& arguments) {
  // Both must be cleared before the intake, or stopped_call would report the outcome of an earlier
  // call.
  context.outcome = ToolOutcome::ok();
  context.gate.last_outcome = ToolOutcome::ok();
  IntakeResult prepared = prepare_tool_call(context, name, arguments);
  if (!prepared) {
    return tl::unexpected(stopped_call(context, std::move(prepared).error()));
  }
  StartedCall started{
      std::move(*prepared), base::repairUtf8(canonical_tool_name(name)), {}, {}, {}};
  // Pre-use hooks run only for calls the intake accepted, and a block ends the call before
  // anything is executed.
  if (!context.hooks.hooks.empty()) {
    const HookResult pre =
        run_tool_hooks(context, HookEvent::PreToolUse, started.canonical_name, arguments, nullptr);
    if (pre.blocked) {
      context.outcome = ToolOutcome::refused(RefusalKind::hook, false);
      return tl::unexpected(ToolResult::refused(
          RefusalKind::hook, "[tool error: blocked by a project hook: " + *pre.blocked + "]"));
    }
  }
  std::string* path = context.path_rebase ? rebasable_path(started.call) : nullptr;
  if (path == nullptr) {
    return started;
  }
  std::optional<std::string> rebased = rebase_path(context.workdir, *path);
  if (!rebased) {
    return started;
  }
  // The new path has to be in the call before the recheck, because the safety gate judges the call
  // itself.
  std::string original = std::exchange(*path, *rebased);
  if (auto refusal = recheck_rebased(context, started.call, *path)) {
    return tl::unexpected(stopped_call(context, IntakeStop{std::move(*refusal), std::nullopt}));
  }
  // Repeats the "./" stripping of rebase_path to find the folder name: "./app/x" gives "app". The
  // note still shows the path as it was written.
  std::string_view written = original;
  while (written.starts_with("./")) {
    written.remove_prefix(2);
  }
  started.repeated_folder = std::string(written.substr(0, written.find_first_of("/\\")));
  started.rebased_from = std::move(original);
  started.rebased_to = *path;
  return started;
}

ToolResult finish_tool_call(ToolContext& context, const StartedCall& started,
                            const base::Json& arguments, ToolResult result) {
  // Added before the post-use hooks run, so that the response they receive can include the note.
  if (started.rebased_from) {
    result.text += " (path rebased: " + *started.rebased_from + " \u2192 " + started.rebased_to +
                   "; this directory has no `" + started.repeated_folder +
                   "/` subdirectory, paths are relative to it)";
  }
  context.outcome = result.outcome;
  if (!context.hooks.hooks.empty()) {
    const HookResult post = run_tool_hooks(context, HookEvent::PostToolUse, started.canonical_name,
                                           arguments, &result.text);
    // Hook context extends the text only; the outcome stays the one the tool returned.
    for (const std::string& text : post.context) {
      result.text += "\n[hook: " + text + "]";
    }
  }
  return result;
}

ToolResult run_tool_road(ToolContext& context, std::string_view name, const base::Json& arguments) {
  try {
    auto started = start_tool_call(context, name, arguments);
    if (!started) {
      return std::move(started).error();
    }
    // The call is moved out here, so finish_tool_call may use only the other fields of started.
    ToolResult result = execute_tool(context, std::move(started->call));
    return finish_tool_call(context, *started, arguments, std::move(result));
  } catch (const std::exception& error) {
    // The exception may have come from any stage, so the outcome is set again to agree with the
    // returned error.
    context.outcome = ToolOutcome::error();
    return ToolResult::error(std::string("[tool error: ") + error.what() + "]");
  } catch (...) {
    context.outcome = ToolOutcome::error();
    return ToolResult::error("[tool error: unexpected failure]");
  }
}

}  // namespace detail

ToolResult run_tool(ToolContext& context, std::string_view name, const base::Json& arguments) {
  ToolResult result = detail::run_tool_road(context, name, arguments);
  if (context.breaker_tripped) {
    result.child_violation = context.breaker_cause.value_or("");
  }
  // Taking the notes empties the gate's list, so the next result does not repeat them.
  result.scope_notes = std::exchange(context.gate.would_ask_notes, {});
  return result;
}

// Returns the text alone and leaves would_ask_notes in the gate, where a later run_tool would pick
// them up.
std::string run_tool_call(ToolContext& context, std::string_view name,
                          const base::Json& arguments) {
  return detail::run_tool_road(context, name, arguments).text;
}

}  // namespace kavrik
