#pragma once
// One shell command run for the model: "sh -c <command>" in the working
// folder, in a process group of its own (registered in RunningGroups while
// it runs), null input, the agent's environment without its API keys and
// with Python told to speak UTF-8, a time limit, the user's stop flag, and
// a short grace for output that a background process holds open. The
// answer is the "[exit N]" text the model reads.
//
// Output is kept in bounded buffers (the head for the time-out form, a tail
// of 64 KiB per stream) and decoded afterwards, so a command that prints
// without end costs a fixed amount of memory.
//
// Threading: run_shell_command blocks the calling thread; the stop flag may
// be set from any thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_tools/shell/command_backups.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

// Standard output and standard error keep this many characters.
inline constexpr std::size_t kStdoutChars = 5000;
inline constexpr std::size_t kStderrChars = 2000;
// After a time-out or a stop, standard output is cut to its start.
inline constexpr std::size_t kTimedOutStdoutChars = 4000;

struct ShellRunSettings {
  std::string workdir;
  std::chrono::milliseconds timeout{120000};
  // May be null.
  std::shared_ptr<const std::atomic<bool>> stop;
  std::chrono::milliseconds output_grace{2000};
  // The environment before its edits; none means ours.
  std::optional<std::map<std::string, std::string>> base_env;
};

struct ShellRunOutcome {
  // The exit status, minus the signal's number, or 1 when unknown.
  int exit_code = 1;
  // Decoded tails of both streams (stdout: the head after a time-out or stop).
  std::string out;
  std::string err;
  bool timed_out = false;
  bool stopped = false;
  bool kept_open = false;
};

// Runs the command as described above. A command that cannot be started
// gives exit code 1 and "[spawn failed: <error>]" on standard error.
ShellRunOutcome run_shell_command(const std::string& command, const ShellRunSettings& settings);

// "[exit N]\nSTDOUT:\n<last 5000>\nSTDERR:\n<last 2000>", or the "(tail)"
// form with its note when slim and either stream is long.
std::string format_command_result(int code, std::string_view out, std::string_view err, bool slim);

// The whole answer of a run: the time-out or stop form (output cut to its
// first 4000 characters, with its note), or the normal form with the
// backup note when files were backed up. backups_beside: the backups sit
// beside each file (.bak) rather than with the harness.
std::string shell_command_answer(const ShellRunOutcome& outcome, std::chrono::milliseconds timeout,
                                 bool slim, const std::vector<std::string>& backup_names,
                                 bool backups_beside);

// What the run_bash tool reads of the agent's tool context.
struct RunBashContext {
  std::filesystem::path workdir;
  // Where the agent keeps its own files; the same folder as workdir unless
  // the agent was told otherwise.
  std::filesystem::path launch_dir;
  std::chrono::milliseconds bash_timeout{120000};
  // May be null.
  std::shared_ptr<const std::atomic<bool>> stop_flag;
  bool slim_output = false;
  // How long output may stay open after the shell exited.
  std::chrono::milliseconds output_grace{2000};
};

// Where backups before a command go: none (beside each file, as .bak) when
// launch_dir is workdir, else launch_dir/backups.
std::optional<std::filesystem::path> command_backups_folder(const RunBashContext& context);

// The run_bash tool: backups of the files a mutating command names (through
// `backup`, the file tools' backup step bound to the root and the backups
// folder), the run, and the answer text. Its outcome is an error when the
// command failed: a status other than 0, a time-out or stop, or failure
// wording in its output.
ToolResult run_bash_result(const RunBashContext& context, const std::string& command,
                           const BackupStep& backup);

// The last `count` characters of a text (whole characters).
std::string last_chars(std::string_view text, std::size_t count);

}  // namespace kavrik
