#pragma once
// KavrikProcess: the built kavrik program started as a child for process
// tests, with standard input, output and error on pipes. The environment is
// the test's own without the variables that steer kavrik (KAVRIK_*,
// AGENT_*, OLLAMA_* and the older home variables), then HOME and KAVRIK_HOME
// pointing at folders the test owns, then the test's assignments.
//
// Reading waits for output the program writes, never for time passing; a
// guard of a few minutes turns a program that hangs into a failed test.
//
// Threading: use from one thread.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace kavrik::testing {

struct ProcessOutcome {
  // The exit status, or 128 + the signal that ended the process.
  int status = -1;
  std::string out;
  std::string err;
};

class KavrikProcess {
 public:
  using Env = std::map<std::string, std::string>;

  // `program` is kavrik itself unless a test starts something that starts
  // kavrik in turn (a script).
  KavrikProcess(const std::vector<std::string>& args, const Env& env,
                const std::filesystem::path& cwd = {}, std::string program = KAVRIK_PROGRAM) {
    // A program that ended early must not take the test down on a write.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> words{std::move(program)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> assignments = environment(env);
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(assignments);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  KavrikProcess(const KavrikProcess&) = delete;
  KavrikProcess& operator=(const KavrikProcess&) = delete;
  ~KavrikProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  pid_t pid() const { return pid_; }

  void write_stdin(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(stdin_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw std::runtime_error("writing to kavrik failed");
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  void signal(int number) { ::kill(pid_, number); }

  // Reads until standard output (or error) holds `text` after `from`;
  // false when the stream ended first.
  bool read_stdout_until(std::string_view text, std::size_t from = 0) {
    return read_until(out_, text, from);
  }
  bool read_stderr_until(std::string_view text, std::size_t from = 0) {
    return read_until(err_, text, from);
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Closes standard input, reads both streams to their end and waits.
  ProcessOutcome finish() {
    close_stdin();
    return wait_for_end();
  }

  // Reads both streams to their end and waits with standard input still open:
  // for a program asked to end some other way (a signal), which closing its
  // input would race, since the end of its input ends it too.
  ProcessOutcome wait_for_end() {
    while (pump()) {
    }
    wait();
    return ProcessOutcome{*status_, out_, err_};
  }

 private:
  static std::vector<std::string> environment(const Env& overrides) {
    static constexpr std::string_view kDropped[] = {"KAVRIK_", "AGENT_",    "OLLAMA_",
                                                    "DOVRIN_", "PELLIMAR_", "OSTRAVEL_"};
    std::vector<std::string> words;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view assignment(*entry);
      const std::string name(assignment.substr(0, assignment.find('=')));
      bool dropped = overrides.contains(name) || name == "HOME";
      for (std::string_view prefix : kDropped) dropped = dropped || name.starts_with(prefix);
      if (!dropped) words.emplace_back(assignment);
    }
    for (const auto& [name, value] : overrides) words.push_back(name + "=" + value);
    return words;
  }
  static std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> list;
    for (std::string& word : words) list.push_back(word.data());
    list.push_back(nullptr);
    return list;
  }

  bool read_until(const std::string& stream, std::string_view text, std::size_t from) {
    while (stream.find(text, from) == std::string::npos) {
      if (!pump()) return stream.find(text, from) != std::string::npos;
    }
    return true;
  }

  // Waits for either stream to have data and appends it; false once both
  // have ended (or the guard ran out).
  bool pump() {
    pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
    if (stdout_ < 0 && stderr_ < 0) return false;
    const int ready = ::poll(fds, 2, static_cast<int>(kHangGuard.count()));
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) {
      ADD_FAILURE() << "kavrik wrote nothing for " << kHangGuard.count() << " ms; out:\n"
                    << out_ << "\nerr:\n"
                    << err_;
      signal(SIGKILL);
      return false;
    }
    drain(fds[0], stdout_, out_);
    drain(fds[1], stderr_, err_);
    return true;
  }
  static void drain(const pollfd& entry, int& fd, std::string& into) {
    if (fd < 0 || entry.revents == 0) return;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      return;
    }
    if (got < 0 && errno == EINTR) return;
    ::close(fd);
    fd = -1;
  }
  void wait() {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  static constexpr std::chrono::milliseconds kHangGuard{180000};

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// Runs kavrik to its end with the given standard input.
inline ProcessOutcome run_kavrik(const std::vector<std::string>& args,
                                 const KavrikProcess::Env& env, std::string_view input = "",
                                 const std::filesystem::path& cwd = {}) {
  KavrikProcess process(args, env, cwd);
  if (!input.empty()) process.write_stdin(input);
  return process.finish();
}

}  // namespace kavrik::testing
