#pragma once
// Hook files: shell commands that the user attaches to moments of the agent's
// work (session start, before and after a tool, end of a turn), loaded once
// per agent from JSON files. Running them belongs to the guards and the turn
// loop, which read the records defined here.
//
// Files, in loading order: <agent home>/hooks.json, then the working folder's
// .kavrik/hooks.json, .dovrin/hooks.json, .claude/settings.json and
// .claude/settings.local.json. The working folder's files arrive with the
// folder (a cloned repository, an unpacked archive) and would run its
// commands on this machine, so they load only when the person switched them
// on for the run with AGENT_PROJECT_HOOKS set to a yes word; otherwise a file
// that holds hooks is skipped with a warning.
//
// Threading: a HookSet is a plain value, safe to copy and share read-only.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/regex.h>

#include "kavrik_conversation/config/env_value.h"

namespace kavrik {

enum class HookEvent { SessionStart, PreToolUse, PostToolUse, Stop };

struct Hook {
  HookEvent event = HookEvent::SessionStart;
  // Must match the whole tool name; none means every tool.
  std::optional<base::Regex> matcher;
  // The shell command exactly as written in the file.
  std::string command;
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
  // The path of the file that defined the hook, as displayed text.
  std::string source;

  // True when the hook belongs to this tool (no matcher, or a whole match).
  bool applies_to(std::string_view tool_name) const;
};

struct HookSet {
  // In loading order.
  std::vector<Hook> hooks;
  // Displayed paths of the files that gave at least one hook, in loading order.
  std::vector<std::string> sources;
  // Event names that are none of the four, each once, spelled as first met.
  std::vector<std::string> unknown_events;
  // Empty when loaded; the session's identifier once a session is known.
  std::string session_id;
  // The agent's working folder; empty when hooks are switched off.
  std::string cwd;
};

// Loads every hook file. Never fails: problems are logged as warnings (logger
// "kavrik.hooks") and what cannot be used is skipped. AGENT_HOOKS set to
// exactly "0", "off" or "false" (trimmed, case-sensitive) gives an empty set
// without reading any file.
HookSet load_hooks(const EnvLookup& env, const std::filesystem::path& agent_home,
                   std::string_view working_folder);

}  // namespace kavrik
