#pragma once
// The hook runner: runs the configured hooks of one event (session start,
// before and after a tool call, end of a turn) one after another, each as
// "sh -c <command>" in the working folder and in a process group of its
// own, with the event's JSON on its standard input, and turns their exit
// codes and output into one HookResult: context for the model, notes for
// the log, or a block with its reason.
//
// Output is held in bounded buffers; input of any size is written without
// blocking the runner; a hook that overruns its time-out is killed with its
// whole group; a hook that exits but leaves a background process holding
// its output is waited for only a short grace, then that group is killed.
//
// Threading: run_hooks blocks the calling thread until every fired hook has
// ended; the HookSet is only read.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "kavrik_tools/hooks/hook_files.h"

namespace kavrik {

struct HookResult {
  // Context texts that hooks supplied, in the order the hooks ran.
  std::vector<std::string> context;
  // One-line notes on hooks that timed out, failed or blocked.
  std::vector<std::string> notes;
  // The reason, when a hook blocked or denied.
  std::optional<std::string> blocked;

  bool operator==(const HookResult&) const = default;
};

// "SessionStart", "PreToolUse", "PostToolUse", "Stop".
std::string_view hook_event_name(HookEvent event);

// {"hook_event_name", "cwd", "session_id"}; the caller adds its event's keys.
base::Json hook_input(const HookSet& hooks, HookEvent event);

struct HookRunOptions {
  // How long a hook's output may stay open after it exited.
  std::chrono::milliseconds output_grace{2000};
  // The environment hooks start from; none means ours.
  std::optional<std::map<std::string, std::string>> base_env;
};

// Runs the hooks of `event` whose matcher takes `match_name` (all of the
// whole name), in order, until one blocks.
HookResult run_hooks(const HookSet& hooks, HookEvent event, std::string_view match_name,
                     const base::Json& input, const HookRunOptions& options = {});

// The Stop event: input with "stop_hook_active", match name "".
HookResult run_stop_hook(const HookSet& hooks, bool stop_hook_active,
                         const HookRunOptions& options = {});

// "<total> hook<s>: <Event>×<n>, ... (from <sources>)" plus
// "; not run by this version: <names>" when the files named other events.
std::string hooks_summary(const HookSet& hooks);

}  // namespace kavrik
