#pragma once
// The inputs of the system prompt that come from outside the program: the
// project's SYSTEM.md and AGENTS.md in the working directory, the context
// the project's SessionStart hooks supply, the user's home directory, and
// the machine report; plus the fixed texts around them (identities,
// platform lines) and the search that cuts an earlier prompt's hook context
// back out.
//
// Threading: pure functions over values and files, safe from any thread;
// session_start_context runs the hooks and blocks until they end.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/hooks/hook_files.h"
#include "kavrik_tools/hooks/hook_runner.h"

namespace kavrik {

// The system kavrik runs on, as the prompt names it, with its shell and
// path separator.
inline constexpr std::string_view kPlatformName = "Linux";
inline constexpr std::string_view kPlatformShell = "/bin/sh";
inline constexpr std::string_view kPathSeparator = "/";

// Longest AGENTS.md and hook context put into a prompt, in characters.
inline constexpr std::size_t kProjectTextChars = 6000;

inline constexpr std::string_view kChatIdentity =
    "You are kavrik, a local AI assistant, chatting with the user.\n"
    "- Answer directly, naturally and concisely, like a person in conversation.\n"
    "- For ordinary small talk or simple questions, just answer: one sentence or a few, never an "
    "essay.\n"
    "- Use tools only when you genuinely need to look something up: read a file, search, or run "
    "a command that reports state (git status, ls, the project's own CLI); otherwise answer in "
    "plain text.\n"
    "- Stop when you have answered. No repetition, no showing off, no filler like \"how can I "
    "help you today\".";

inline constexpr std::string_view kChildIdentity =
    "You are a sub-agent doing one small mechanical file task.\n"
    "- Work ONLY inside your current directory. Never touch paths outside it.\n"
    "- Use create_file to write the result, list_dir/read_file to inspect, todo to plan.\n"
    "- No commands, no network, no deleting, no editing other files.\n"
    "- When the output file exists and is correct, call finish(summary=files you created).";

// What "{PLATFORM_LINE}" of a task identity becomes.
inline constexpr std::string_view kPlatformRule =
    "Work only in the current directory. Never cd outside it and never invent paths like C:\\ "
    "\u2014 commands already run here; use relative paths.";

inline constexpr std::string_view kSessionContextHeader =
    "\n\nSESSION CONTEXT (from the project's hooks; follow it):\n";
inline constexpr std::string_view kSessionContextEnd = "\nEND SESSION CONTEXT";

struct SystemMd {
  std::string text;
  // The file began with the replace marker: its text stands in for the
  // identity.
  bool replace = false;
  friend bool operator==(const SystemMd&, const SystemMd&) = default;
};

// SYSTEM.md of the working directory, trimmed, with the replace marker
// ("<!-- kavrik: replace -->" or "<!-- dovrin: replace -->") taken off;
// none without a directory, or when the file is missing, unreadable or
// blank. Never clipped.
std::optional<SystemMd> read_system_md(const std::optional<std::filesystem::path>& workdir);

// AGENTS.md of the working directory, trimmed; above 6000 characters its
// first 6000 and a truncation line. None when missing, unreadable or blank.
std::optional<std::string> read_agents_md(const std::optional<std::filesystem::path>& workdir);

// Runs the SessionStart hooks (matcher text "startup", input with "source":
// "startup"), traces each note as "[hooks] {note}", and joins the trimmed,
// non-empty context texts with a blank line; above 6000 characters clipped
// with a truncation line. Traces the length when there is a context. None
// when no hook gave context.
std::optional<std::string> session_start_context(const HookSet& hooks, const TurnEventSink& sink,
                                                 const HookRunOptions& options = {});

// The text of the SESSION CONTEXT block of a prompt; none without the block
// or its end line.
std::optional<std::string> extract_session_context(std::string_view prompt);

// The home directory the prompt names: KAVRIK_USER_HOME when set and not
// empty; none inside an app sandbox (APP_SANDBOX_CONTAINER_ID set and not
// empty); else HOME when set and not empty.
std::optional<std::string> prompt_user_home(const EnvLookup& env);

// A task identity with "{PLATFORM_LINE}" filled in and "{USER_HOME}"
// replaced by the home, or, without one, every line that names it removed.
std::string fill_task_identity(std::string_view identity, const std::optional<std::string>& home);

// The machine report made when the agent is built.
struct EnvironmentReport {
  enum class Git { none, repository, branch };
  // "%Y-%m-%d".
  std::string date;
  // Common tools found on PATH, in probe order.
  std::vector<std::string> tools;
  Git git = Git::none;
  std::string branch;
};

// "\nDate: {date}. The working directory is {git}. Local tools on PATH:
// {tools}."
std::string environment_block(const EnvironmentReport& report);

// "Platform: Linux, path separator /".
std::string chat_platform_line();
// The task platform line with its look-around advice and the safety line
// (unattended: risky commands are refused; else they are asked about).
std::string task_platform_line(bool unattended);

}  // namespace kavrik
