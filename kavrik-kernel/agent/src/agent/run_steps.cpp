/*
 * Holds the steps around an agent run: preparing the work folder, reading the task, choosing the
 * time budget and the first conversation, clearing the checkpoint, and turning an unfinished
 * ending into an error. The steps keep no state between them; each works from its arguments and
 * the files on disk. File steps hand failures back as StepError values, with a message and a list
 * of underlying causes. The choices among several sources try them in a fixed order, and the first
 * usable one wins.
 */
#include "kavrik_agent/agent/run_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "kavrik_agent/guards/time_budget.h"
#include "kavrik_conversation/config/run_switches.h"
#include "kavrik_conversation/process/child_process.h"
#include "kavrik_conversation/sessions/run_checkpoint.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_conversation/text/decode.h"
#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kEmptyPath = "cannot make an empty path absolute";
constexpr std::string_view kEmptyCheckpointLine =
    "[warning] the checkpoint holds no message; it is not resumed";
constexpr std::string_view kNotARegularFile = "the task file is not a regular file";

// An empty path is refused here with a fixed message, so the result does not depend on how the
// library treats it. The path need not exist.
tl::expected<fs::path, StepError> absolute_of(const fs::path& path) {
  if (path.empty()) return tl::unexpected(StepError{std::string(kEmptyPath), {}});
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return tl::unexpected(StepError{error.message(), {}});
  return absolute;
}

// Removes the file when its metadata can be read.
tl::expected<void, StepError> remove_if_present(const fs::path& file) {
  std::error_code error;
  // The link itself is looked at, not its target, so a dangling link counts as present and is
  // removed, and the target of a link stays.
  const fs::file_status status = fs::symlink_status(file, error);
  if (error || !fs::exists(status)) return {};
  // A false result without an error means that the file vanished after the status check, which is
  // as good as removing it.
  if (!fs::remove(file, error) && error) {
    return tl::unexpected(StepError{fmt::format("{}: {}", path_text(file), error.message()), {}});
  }
  return {};
}

std::string errno_text(int code) { return std::system_category().message(code); }

// The task file's bytes. Opening never blocks (a fifo has no writer to wait
// for) and only a regular file of at most kMaxTaskFileBytes is read, so a
// device, a fifo or a huge file is an error instead of a hang.
tl::expected<std::string, std::string> read_task_bytes(const fs::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return tl::unexpected(errno_text(errno));
  struct stat info {};
  // The open descriptor is checked rather than the path, so the file that is checked is the one
  // that is read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(std::string(kNotARegularFile));
  // A file that is already too large is refused before any of it is read.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxTaskFileBytes) {
    return tl::unexpected(fmt::format("the task file is larger than {} bytes", kMaxTaskFileBytes));
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal can interrupt the read before any byte arrives; that is no failure, so the read
      // is tried again.
      if (errno == EINTR) continue;
      return tl::unexpected(errno_text(errno));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // The file may grow while it is read; the bound holds all the same.
    if (bytes.size() > kMaxTaskFileBytes) {
      return tl::unexpected(
          fmt::format("the task file is larger than {} bytes", kMaxTaskFileBytes));
    }
  }
  return bytes;
}

}  // namespace

// Gives the absolute path of the folder and creates missing parents too; a folder that already
// exists is no error. The flag changes only the shape of a creation error: with it the message
// names the folder and the system's text becomes the cause, without it the system's text is the
// message.
tl::expected<fs::path, StepError> prepare_work_folder(const fs::path& workdir, bool with_context) {
  auto absolute = absolute_of(workdir);
  if (!absolute) return absolute;
  std::error_code error;
  fs::create_directories(*absolute, error);
  if (!error) return absolute;
  if (!with_context) return tl::unexpected(StepError{error.message(), {}});
  return tl::unexpected(StepError{"creating " + path_text(*absolute), {error.message()}});
}

tl::expected<std::string, StepError> read_task_file(const fs::path& taskfile) {
  auto absolute = absolute_of(taskfile);
  if (!absolute) return tl::unexpected(absolute.error());
  auto bytes = read_task_bytes(*absolute);
  // The message shows the path as the caller gave it, while the file was opened by its absolute
  // path.
  if (!bytes) return tl::unexpected(StepError{"reading " + path_text(taskfile), {bytes.error()}});
  std::string text = decode_text_with_bom(*bytes);
  // The decoder keeps a UTF-8 mark (valid UTF-8 passes unchanged); the
  // task is the text after it.
  if (text.starts_with(kUtf8Mark)) text.erase(0, kUtf8Mark.size());
  return text;
}

// Tries the task text, then the command line, then the environment. A limit of zero or less counts
// as absent and passes on to the next source. The result is in minutes whatever its source, with a
// text saying where it came from.
std::optional<ChosenBudget> choose_time_budget(std::string_view task,
                                               std::optional<double> cli_minutes,
                                               std::optional<double> env_seconds,
                                               const EnvLookup& env) {
  // The value "0" turns off the search in the task text only; the other two sources still apply.
  if (env("AGENT_TIME_BUDGET_PARSE") != "0") {
    const auto found = parse_time_budget(task);
    if (found && *found > 0) {
      return ChosenBudget{
          *found, fmt::format("time limit of {} min found in the prompt", format_number(*found))};
    }
  }
  if (cli_minutes && *cli_minutes > 0) {
    return ChosenBudget{*cli_minutes,
                        fmt::format("CLI time limit {} min", format_number(*cli_minutes))};
  }
  if (env_seconds && *env_seconds > 0) {
    // The environment gives seconds: 90 becomes 1.5 minutes.
    const double minutes = *env_seconds / 60;
    return ChosenBudget{minutes,
                        fmt::format("environment time limit {} min", format_number(minutes))};
  }
  return std::nullopt;
}

std::string time_budget_line(const ChosenBudget& budget) {
  return fmt::format("[time-budget] {} — {}", budget.source,
                     format_budget_duration(budget.minutes));
}

// Stops at the first failure, so when the checkpoint cannot be removed its elapsed-time sidecar is
// left alone too.
tl::expected<void, StepError> remove_checkpoint_files(const fs::path& work_folder) {
  auto removed = remove_if_present(work_folder / kCheckpointFileName);
  if (!removed) return removed;
  return remove_if_present(work_folder / kElapsedSidecarName);
}

// A new session ignores everything stored. Appending prefers the named session and takes the
// checkpoint only when that did not load; otherwise the checkpoint comes first and the named
// session second. `start` builds a fresh conversation whenever no stored one is usable.
std::vector<Message> choose_run_conversation(
    const RunConversationChoice& choice, const fs::path& sessions_folder,
    const fs::path& work_folder, const std::string& task,
    const std::function<std::vector<Message>(const std::string& task)>& start, std::ostream& out) {
  if (choice.new_session) return start(task);
  if (choice.append) {
    std::optional<std::vector<Message>> taken;
    if (choice.session) taken = load_session_messages(sessions_folder, *choice.session);
    if (!taken) taken = restore_agent_state(work_folder);
    // A session that loaded but is empty also leads to a fresh start; the checkpoint is not tried
    // after it.
    if (!taken || taken->empty()) return start(task);
    // The count is printed before the task is added, so it covers the restored messages only.
    out << "[RESUMED: " << taken->size() << " msgs + new message appended]\n";
    taken->push_back(Message::user(task));
    return std::move(*taken);
  }
  if (auto checkpoint = restore_agent_state(work_folder)) {
    // A checkpoint without a message would leave the model with neither
    // the system prompt nor the task: the run goes on to the next choice.
    if (!checkpoint->empty()) {
      out << "[RESUMED checkpoint: " << checkpoint->size() << " msgs]\n";
      // The checkpoint goes on exactly as it was saved; the task given to this call is not added.
      return std::move(*checkpoint);
    }
    out << kEmptyCheckpointLine << '\n';
  }
  if (choice.session) {
    if (auto stored = load_session_messages(sessions_folder, *choice.session)) {
      out << "[RESUMED session: " << *choice.session << " (" << stored->size() << " msgs)]\n";
      // A stored session gets the fixed continue text as its next user message, not the task.
      stored->push_back(Message::user(std::string(kContinueSessionText)));
      return std::move(*stored);
    }
  }
  return start(task);
}

// Gives an error for the endings that left the work undone, and nothing for a turn that is done or
// still open.
std::optional<StepError> undelivered_run(const Agent& agent, const EnvLookup& env) {
  switch (agent.last_ending) {
    case TurnEnding::iteration_cap:
      return StepError{
          fmt::format("the run stopped at its limit of {} model requests without finishing",
                      agent.settings.max_iterations),
          {}};
    case TurnEnding::timeout:
      return StepError{fmt::format("the run stopped: no reply from {} within {} s",
                                   agent.settings.model, api_timeout_secs(env)),
                       {}};
    case TurnEnding::undelivered:
      return StepError{"the run finished without its deliverable: " + agent.last_ending_reason, {}};
    case TurnEnding::open:
    case TurnEnding::done:
      break;
  }
  return std::nullopt;
}

}  // namespace kavrik
