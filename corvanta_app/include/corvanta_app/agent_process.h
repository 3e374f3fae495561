#pragma once
// AgentProcess: the agent program as a child process, connected to an
// AcpClient. The program starts directly (no shell) in a session and
// process group of its own, with the environment and working folder given.
// Its standard output is split into lines (LF, CR or CRLF) for the client;
// its error output is split the same way, repaired to UTF-8 and handed to
// the log callback line by line. The output counts as ended when the process
// has ended (a grandchild that still holds the pipe keeps nothing open). A
// line of output longer than the cap fails the client with "agent sent an
// over-long line" and stops the agent.
//
// Stopping (close): standard input is closed; when the agent has not exited
// 10 s later it gets SIGTERM, and when it is still there 3 s after that its
// whole process group gets SIGKILL. The child is always reaped. The waits are
// timers of the run loop.
//
// Threading: the GUI thread, which also drives the run loop (RunLoopDriver);
// every callback runs there. Never destroy an AgentProcess from inside one
// of its own callbacks: post the deletion to the loop.

#include <QtCore/QProcess>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/run_loop.h"
#include "corvanta_core/acp/acp_client.h"

namespace corvanta {

struct AgentLaunch {
  std::string program;
  std::vector<std::string> arguments;
  // The child's whole environment: owners pass a copy of the application's
  // own (currentEnvironment) with their additions.
  std::map<std::string, std::string> environment;
  std::filesystem::path workingFolder;
};

struct AgentProcessOptions {
  // After standard input closed, before SIGTERM.
  base::Duration inputClosedWait{10'000};
  // After SIGTERM, before SIGKILL of the process group.
  base::Duration terminateWait{3'000};
  // The longest line of output taken without a line end.
  std::size_t maxLine = LineSplitter::kMaxLine;
};

// The application's own environment.
std::map<std::string, std::string> currentEnvironment();

class AgentProcess final {
 public:
  using LogLine = std::function<void(const std::string&)>;

  // Starts the program. Fails (code "process") with the platform's process
  // error when it cannot be started. The loop must outlive the result.
  static base::Result<std::unique_ptr<AgentProcess>> start(base::RunLoop& loop,
                                                           const AgentLaunch& launch, LogLine log,
                                                           AgentProcessOptions options = {});
  // A process still running is killed with its group and reaped; the
  // client's callbacks are not called then.
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // The connection; install its callbacks right after start.
  AcpClient& client() { return *_client; }

  // Stops the agent as described above. `done` runs once the process has
  // exited (at once, through the loop, when it already had). Calling it
  // again while stopping adds `done` to those told.
  void close(std::function<void()> done = {});

  bool running() const;
  // The child's process id (also its process group's); 0 before the start.
  std::int64_t pid() const { return _pid; }
  // How the process ended: its exit code, or nullopt when it was killed by a
  // signal or still runs.
  std::optional<int> exitCode() const { return _exitCode; }

 private:
  AgentProcess(base::RunLoop& loop, LogLine log, AgentProcessOptions options);
  void readOutput();
  void readErrors();
  void onFinished(int exitCode, QProcess::ExitStatus status);
  void overLong();
  void stopTimers();

  base::RunLoop& _loop;
  LogLine _log;
  AgentProcessOptions _options;
  QProcess _process;
  std::unique_ptr<AcpClient> _client;
  LineSplitter _out;
  LineSplitter _err;
  std::int64_t _pid = 0;
  bool _finished = false;
  bool _inputClosed = false;
  bool _stopping = false;
  bool _outputBroken = false;
  std::optional<int> _exitCode;
  base::RunLoop::TimerId _termTimer = 0;
  base::RunLoop::TimerId _killTimer = 0;
  std::vector<std::function<void()>> _closed;
};

}  // namespace corvanta
