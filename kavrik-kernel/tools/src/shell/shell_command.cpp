/*
 * Runs a shell command as a child process and turns what it did into the text of a tool result.
 * The path is: back up the files the command names, run it under `sh`, decode and shorten its two
 * output streams, add notes on timeouts, stops and backups, then mark the result as ok or error.
 * Backups must come before the run, since the command may overwrite or remove those files. Length
 * limits count characters, not bytes, so that UTF-8 text isn't cut inside a character.
 */
#include "kavrik_tools/shell/shell_command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/process/child_run.h"
#include "kavrik_conversation/process/running_groups.h"
#include "kavrik_conversation/text/decode.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/utf8_walk.h"

namespace kavrik {
namespace {

// Enough bytes for every character limit above, at four bytes a character.
constexpr std::size_t kKeptBytes = 64 * 1024;

// Limits for slim results. Passing either one switches both streams to the trimmed form.
constexpr std::size_t kSlimStdoutChars = 2500;
constexpr std::size_t kSlimStderrChars = 1200;

constexpr std::string_view kKeptOpenNote =
    "\n[a background process kept the command's output open after the shell exited; it was "
    "stopped. To leave a process running, redirect its output (cmd > file.log 2>&1 &).]";

// Counts the bytes that start a UTF-8 character: a two-byte `é` adds one, since its second byte is
// a continuation byte.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    count += detail::is_continuation_byte(c) ? 0 : 1;
  }
  return count;
}

}  // namespace

// Walks back from the end and counts a character when its first byte is reached, so the result
// starts on a character boundary. For `añb` and a count of 2 it passes `b`, then both bytes of
// `ñ`, and returns `ñb`. A count above the length returns the whole text, and zero returns an
// empty string.
std::string last_chars(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  std::size_t taken = 0;
  while (start > 0 && taken < count) {
    --start;
    if (!detail::is_continuation_byte(text[start])) {
      ++taken;
    }
  }
  return std::string(text.substr(start));
}

ShellRunOutcome run_shell_command(const std::string& command, const ShellRunSettings& settings) {
  SpawnSpec spec;
  spec.program = "sh";
  // The command is one argument, so `sh` alone interprets its quotes, pipes and redirections, and
  // no escaping is needed here.
  spec.args = {"-c", command};
  spec.workdir = settings.workdir;
  spec.base_env = settings.base_env;
  // These keys are named for removal so that the command doesn't find them in its environment.
  spec.env_remove = {"KAVRIK_API_KEY", "KAVRIK_CLOUD_API_KEY"};
  // Makes Python programs write UTF-8 whatever the locale.
  spec.env_set = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  auto child = ChildProcess::spawn(spec);
  ShellRunOutcome outcome;
  if (!child) {
    outcome.err = "[spawn failed: " + child.error().message() + "]";
    return outcome;
  }
  // The group is registered just for the span of run_child. The spawn failure above returns before
  // this point, so it has nothing to unregister; a new early return below would have to unregister
  // first.
  register_running_group(child->pid());
  ChildRunOptions options;
  options.timeout = settings.timeout;
  options.stop = settings.stop;
  options.output_grace = settings.output_grace;
  options.head_bytes = kKeptBytes;
  options.tail_bytes = kKeptBytes;
  const ChildRunResult result = run_child(*child, options);
  unregister_running_group(child->pid());

  outcome.timed_out = result.timed_out;
  outcome.stopped = result.stopped;
  outcome.kept_open = result.kept_open;
  // A run without a status counts as failed, with code 1.
  outcome.exit_code = result.status ? result.status->code_or_minus_signal() : 1;
  const bool cut = result.timed_out || result.stopped;
  // A timed-out or stopped run whose capture isn't complete shows its beginning. In the other
  // cases the end is shown, where summaries and errors usually stand. Stderr uses its tail in both
  // cases.
  outcome.out =
      decode_output_bytes(cut && !result.out.complete() ? result.out.head() : result.out.tail());
  outcome.err = decode_output_bytes(result.err.tail());
  if (result.kept_open) {
    outcome.err += kKeptOpenNote;
  }
  return outcome;
}

// With slim on, 2600 characters of stdout and 10 of stderr give the trimmed form: the last 2500 of
// stdout and all 10 of stderr. The ordinary form also keeps the ends, under its own limits and
// without a notice of the cut.
std::string format_command_result(int code, std::string_view out, std::string_view err, bool slim) {
  if (slim && (char_count(out) > kSlimStdoutChars || char_count(err) > kSlimStderrChars)) {
    return fmt::format(
        "[exit {}]\nSTDOUT (tail):\n{}\nSTDERR (tail):\n{}\n[very long command output was "
        "trimmed to its tail (summary/errors) to protect a tight context budget. For the full "
        "output run `command > out.txt 2>&1` with run_bash and read it in parts with "
        "read_file.]",
        code, last_chars(out, kSlimStdoutChars), last_chars(err, kSlimStderrChars));
  }
  return fmt::format("[exit {}]\nSTDOUT:\n{}\nSTDERR:\n{}", code, last_chars(out, kStdoutChars),
                     last_chars(err, kStderrChars));
}

std::string shell_command_answer(const ShellRunOutcome& outcome, std::chrono::milliseconds timeout,
                                 bool slim, const std::vector<std::string>& backup_names,
                                 bool backups_beside) {
  if (outcome.timed_out || outcome.stopped) {
    const std::string note =
        outcome.timed_out
            ? fmt::format(
                  "\n[timed out after {}s: the limit was reached and the process tree "
                  "was terminated]",
                  std::chrono::duration_cast<std::chrono::seconds>(timeout).count())
            : std::string("\n[stopped by the user: the process tree was terminated]");
    // A cut run must not report success: 0 becomes 1, while a more telling code such as 137 stays.
    const int code = outcome.exit_code == 0 || outcome.exit_code == 1 ? 1 : outcome.exit_code;
    // The note is appended after stdout is shortened, and format_command_result keeps the end of
    // stdout, so the note survives a second cut.
    return format_command_result(code, truncate_chars(outcome.out, kTimedOutStdoutChars) + note,
                                 outcome.err, slim);
  }
  std::string answer = format_command_result(outcome.exit_code, outcome.out, outcome.err, slim);
  if (!backup_names.empty()) {
    const std::string names = fmt::format("{}", fmt::join(backup_names, ", "));
    answer += "\n[backup of " + names +
              (backups_beside ? " kept beside each as .bak for rollback; leave them]"
                              : " kept by the harness; nothing to clean up]");
  }
  return answer;
}

}  // namespace kavrik

namespace kavrik {

// No value means that the backups lie beside the files, which is the case when the launch and work
// folders are the same. The comparison is on the path text: `/p/./w` equals `/p/w`, but links
// aren't resolved.
std::optional<std::filesystem::path> command_backups_folder(const RunBashContext& context) {
  if (context.launch_dir.lexically_normal() == context.workdir.lexically_normal()) {
    return std::nullopt;
  }
  return context.launch_dir / "backups";
}

ToolResult run_bash_result(const RunBashContext& context, const std::string& command,
                           const BackupStep& backup) {
  const std::vector<std::string> names = backup_named_files(command, context.workdir, backup);
  ShellRunSettings settings;
  settings.workdir = context.workdir.string();
  settings.timeout = context.bash_timeout;
  settings.stop = context.stop_flag;
  settings.output_grace = context.output_grace;
  const ShellRunOutcome outcome = run_shell_command(command, settings);
  // The absence of a separate folder is what selects the "beside each as .bak" wording.
  std::string answer = shell_command_answer(outcome, context.bash_timeout, context.slim_output,
                                            names, !command_backups_folder(context).has_value());
  // A command can fail with status 0 (a tool that prints "fatal:" and exits
  // cleanly, a pipeline whose last part succeeds): its own wording counts.
  const bool failed = outcome.exit_code != 0 || outcome.timed_out || outcome.stopped ||
                      result_reports_failure(answer);
  // Both kinds of result carry the full answer, so a failed command still shows its output.
  return failed ? ToolResult::error(std::move(answer)) : ToolResult::ok(std::move(answer));
}

}  // namespace kavrik
