/*
 * Runs the hooks that fit an event, one after another, as shell commands with the event's JSON on
 * standard input. run_hooks picks the hooks, run_one starts each child and reduces its end to a
 * HookOutcome, and read_hook_answer interprets the output of an exit-0 hook. The results gather in
 * one HookResult: context for the conversation, notes about trouble, and a block reason that ends
 * the run at once. Exit code 2 blocks as well; other failures and time-outs leave a note and let
 * the next hook run.
 */
#include "kavrik_tools/hooks/hook_runner.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kavrik_conversation/process/child_run.h"
#include "kavrik_conversation/text/decode.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

// A hook's answer is a small JSON object or a few lines of context; what
// lies beyond this is never read.
constexpr std::size_t kHookOutputBytes = 1024 * 1024;
// A configured time-out beyond this is taken as this (a day).
constexpr std::chrono::hours kLongestHookTimeout{24};

// The default exit code of 1 means a plain failure, which neither blocks nor adds context.
struct HookOutcome {
  bool timed_out = false;
  int exit_code = 1;
  std::string out;
  std::string err;
};

// An output that was not captured whole is judged by its beginning, where an answer would start.
std::string decoded(const OutputCapture& capture) {
  return decode_output_bytes(capture.complete() ? capture.tail() : capture.head());
}

// Does not report failure separately: a shell that can't be started becomes exit code 1 with the
// reason as error text, so run_hooks treats it like a hook that failed.
HookOutcome run_one(const HookSet& hooks, const Hook& hook, const std::string& input,
                    const HookRunOptions& options) {
  SpawnSpec spec;
  spec.program = "sh";
  spec.args = {"-c", hook.command};
  spec.workdir = hooks.cwd;
  spec.base_env = options.base_env;
  // Keeps these two keys out of the environment that the hook command inherits.
  spec.env_remove = {"KAVRIK_API_KEY", "KAVRIK_CLOUD_API_KEY"};
  spec.env_set = {{"KAVRIK_PROJECT_DIR", hooks.cwd}, {"DOVRIN_PROJECT_DIR", hooks.cwd}};
  spec.stdin_mode = StdinMode::Pipe;
  auto child = ChildProcess::spawn(spec);
  if (!child) {
    return HookOutcome{false, 1, "", "spawn failed: " + child.error().message()};
  }
  ChildRunOptions run;
  run.input = input;
  // The cap is applied before the conversion to milliseconds: a configured 48 hours becomes 24
  // hours, that is 86,400,000 ms.
  run.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::min<std::chrono::nanoseconds>(hook.timeout, kLongestHookTimeout));
  run.output_grace = options.output_grace;
  run.head_bytes = kHookOutputBytes;
  run.tail_bytes = kHookOutputBytes;
  const ChildRunResult result = run_child(*child, run);
  if (result.timed_out) {
    // Output written before the time-out is dropped, so half an answer is not interpreted.
    return HookOutcome{true, 1, "", ""};
  }
  // A child that did not exit normally, or has no status, counts as 1 and so can't be mistaken for
  // success (0) or a block (2).
  const int code = result.status && result.status->exited() ? result.status->code : 1;
  return HookOutcome{false, code, decoded(result.out), decoded(result.err)};
}

// Gives null for a missing member or one that isn't a string. The pointer reaches into the object
// and is valid only while that object lives unchanged.
const std::string* hook_string_member(const base::Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string trimmed(const std::string* text) {
  return text == nullptr ? std::string() : std::string(trim_space(*text));
}

// What an exit-0 answer asks for: a block reason, or context.
struct Answer {
  std::optional<std::string> block;
  std::optional<std::string> context;
};

// Checks in order of weight: a "block" decision wins over a "deny" permission, and either wins
// over additional context, so an answer never carries both a block and context. Blank reasons are
// replaced by a fixed text, because the reason is shown to the user of the result.
Answer read_hook_answer(HookEvent event, std::string_view output) {
  const std::string_view text = trim_space(output);
  const std::optional<base::Json> parsed = base::tryParseJson(text);
  // Valid JSON that isn't an object, such as 42 or a list, is handled like plain text: context at
  // session start, ignored for other events.
  if (!parsed || !parsed->is_object()) {
    if (event == HookEvent::SessionStart && !text.empty()) {
      return Answer{std::nullopt, std::string(text)};
    }
    return {};
  }
  if (trimmed(hook_string_member(*parsed, "decision")) == "block") {
    const std::string reason = trimmed(hook_string_member(*parsed, "reason"));
    return Answer{reason.empty() ? "blocked by a hook" : reason, std::nullopt};
  }
  const auto specific = parsed->find("hookSpecificOutput");
  if (specific == parsed->end() || !specific->is_object()) {
    return {};
  }
  if (trimmed(hook_string_member(*specific, "permissionDecision")) == "deny") {
    const std::string reason = trimmed(hook_string_member(*specific, "permissionDecisionReason"));
    return Answer{reason.empty() ? "denied by a hook" : reason, std::nullopt};
  }
  std::string context = trimmed(hook_string_member(*specific, "additionalContext"));
  if (context.empty()) {
    return {};
  }
  return Answer{std::nullopt, std::move(context)};
}

}  // namespace

std::string_view hook_event_name(HookEvent event) {
  switch (event) {
    case HookEvent::SessionStart:
      return "SessionStart";
    case HookEvent::PreToolUse:
      return "PreToolUse";
    case HookEvent::PostToolUse:
      return "PostToolUse";
    case HookEvent::Stop:
      return "Stop";
  }
  // Reached only by a value outside the enumeration; the function must still return something.
  return "Stop";
}

// Holds the fields common to the events; callers add their own before passing it to run_hooks.
base::Json hook_input(const HookSet& hooks, HookEvent event) {
  base::Json input = base::Json::object();
  input["hook_event_name"] = hook_event_name(event);
  input["cwd"] = hooks.cwd;
  input["session_id"] = hooks.session_id;
  return input;
}

// Hooks run in the order of the set. A block returns immediately, so later hooks don't run, while
// context and notes gathered from earlier ones stay in the result.
HookResult run_hooks(const HookSet& hooks, HookEvent event, std::string_view match_name,
                     const base::Json& input, const HookRunOptions& options) {
  HookResult result;
  if (hooks.hooks.empty()) {
    return result;
  }
  const std::string input_text = base::dumpCompact(input);
  const std::string_view event_name = hook_event_name(event);
  for (const Hook& hook : hooks.hooks) {
    if (hook.event != event || !hook.applies_to(match_name)) {
      continue;
    }
    // Shortened for the notes only; the full command is what runs.
    const std::string shown = truncate_chars(hook.command, 60);
    const HookOutcome outcome = run_one(hooks, hook, input_text, options);
    std::optional<std::string> block;
    if (outcome.timed_out) {
      result.notes.push_back(fmt::format("{} hook `{}` timed out", event_name, shown));
      // A time-out does not block the event.
      continue;
    }
    if (outcome.exit_code == 0) {
      Answer answer = read_hook_answer(event, outcome.out);
      if (answer.context) {
        result.context.push_back(std::move(*answer.context));
      }
      block = std::move(answer.block);
    } else if (outcome.exit_code == 2) {
      // With exit code 2 the reason comes from error output; standard output is not looked at.
      const std::string reason(trim_space(outcome.err));
      block = reason.empty() ? "blocked by a hook (exit 2)" : reason;
    } else {
      result.notes.push_back(fmt::format("{} hook `{}` exited {}: {}", event_name, shown,
                                         outcome.exit_code,
                                         truncate_chars(trim_space(outcome.err), 200)));
      continue;
    }
    if (block) {
      result.notes.push_back(fmt::format("{} hook `{}` blocked: {}", event_name, shown, *block));
      result.blocked = std::move(block);
      return result;
    }
  }
  return result;
}

// Stop has no tool to match, so a hook with a matcher is tested against the empty name and one
// without a matcher applies.
HookResult run_stop_hook(const HookSet& hooks, bool stop_hook_active,
                         const HookRunOptions& options) {
  base::Json input = hook_input(hooks, HookEvent::Stop);
  input["stop_hook_active"] = stop_hook_active;
  return run_hooks(hooks, HookEvent::Stop, "", input, options);
}

// Two PreToolUse hooks and one Stop hook give "3 hooks: PreToolUse×2, Stop×1 (from ...)". Events
// without hooks are left out, and the order is that of the list below, not of the files.
std::string hooks_summary(const HookSet& hooks) {
  std::vector<std::string> counts;
  for (const HookEvent event :
       {HookEvent::SessionStart, HookEvent::PreToolUse, HookEvent::PostToolUse, HookEvent::Stop}) {
    std::size_t count = 0;
    for (const Hook& hook : hooks.hooks) {
      count += hook.event == event ? 1 : 0;
    }
    if (count > 0) {
      counts.push_back(fmt::format("{}\u00D7{}", hook_event_name(event), count));
    }
  }
  const std::size_t total = hooks.hooks.size();
  std::string summary = fmt::format("{} hook{}: {} (from {})", total, total == 1 ? "" : "s",
                                    fmt::join(counts, ", "), fmt::join(hooks.sources, ", "));
  if (!hooks.unknown_events.empty()) {
    summary += fmt::format("; not run by this version: {}", fmt::join(hooks.unknown_events, ", "));
  }
  return summary;
}

}  // namespace kavrik
