/*
 * Runs an agent as a child process and carries line-based messages between its standard streams
 * and an AcpClient. start builds the object, wires the QProcess signals and blocks until the child
 * is up; from then on stdout chunks are split into lines for the client, while stderr lines go to
 * the log. Shutdown is staged on the run loop by close, and onFinished drains the streams, tells
 * the client and then runs the waiting callbacks. The flags _finished, _inputClosed and
 * _outputBroken decide which of these paths may still act.
 */
#include "corvanta_app/agent_process.h"

#include <signal.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringList>

#include <utility>

#include "base/text.h"
#include "child_session.h"

extern char** environ;

namespace corvanta {

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    // The split is at the first '=', so "A=b=c" gives A the value "b=c". emplace keeps the first
    // entry when a name occurs twice.
    out.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return out;
}

AgentProcess::AgentProcess(base::RunLoop& loop, LogLine log, AgentProcessOptions options)
    : _loop(loop),
      _log(std::move(log)),
      _options(options),
      _out(options.maxLine),
      _err(options.maxLine) {
  _client = std::make_unique<AcpClient>(_loop, [this](std::string_view line) -> base::Result<void> {
    if (_finished || _inputClosed) return base::fail("stdio", "stdio is not connected");
    _process.write(line.data(), static_cast<qint64>(line.size()));
    return {};
  });
}

base::Result<std::unique_ptr<AgentProcess>> AgentProcess::start(base::RunLoop& loop,
                                                                const AgentLaunch& launch,
                                                                LogLine log,
                                                                AgentProcessOptions options) {
  std::unique_ptr<AgentProcess> agent(new AgentProcess(loop, std::move(log), options));
  QProcess& process = agent->_process;
  // Starts empty, so the child sees the variables in launch.environment and inherits none from
  // this process.
  QProcessEnvironment environment;
  for (const auto& [name, value] : launch.environment) {
    environment.insert(QString::fromStdString(name), QString::fromStdString(value));
  }
  QStringList arguments;
  for (const std::string& argument : launch.arguments) {
    arguments << QString::fromStdString(argument);
  }
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QString::fromStdString(launch.workingFolder.string()));
  process.setProgram(QString::fromStdString(launch.program));
  process.setArguments(arguments);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  // Has to come before start. The kills sent to -_pid count on the child leading a process group
  // of its own.
  detail::startInOwnSession(process);

  // A raw pointer stays valid here: the object lives on the heap, so returning the unique_ptr does
  // not move it, and the connections end with the _process member.
  AgentProcess* self = agent.get();
  QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                   [self] { self->readOutput(); });
  QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                   [self] { self->readErrors(); });
  QObject::connect(
      &process, &QProcess::finished, &process,
      [self](int code, QProcess::ExitStatus status) { self->onFinished(code, status); });
  process.start(QIODevice::ReadWrite);
  if (!process.waitForStarted(-1)) {
    const std::string why = process.errorString().toStdString();
    // The error text is copied first, then the signals are cut, so no handler runs while the
    // half-started agent is destroyed on return.
    QObject::disconnect(&process, nullptr, nullptr, nullptr);
    return base::fail("process", launch.program + ": " + why);
  }
  agent->_pid = process.processId();
  return agent;
}

// Stops timers and signals first so nothing calls back into a dying object. Callbacks still
// waiting in _closed are dropped without being run. The _pid > 0 test matters because kill with 0
// would signal this process's own group.
AgentProcess::~AgentProcess() {
  stopTimers();
  QObject::disconnect(&_process, nullptr, nullptr, nullptr);
  if (_process.state() != QProcess::NotRunning && _pid > 0) {
    ::kill(static_cast<pid_t>(-_pid), SIGKILL);
    ::kill(static_cast<pid_t>(_pid), SIGKILL);
    // Reaps the child; after SIGKILL this returns at once.
    _process.waitForFinished(-1);
  }
}

bool AgentProcess::running() const { return !_finished; }

void AgentProcess::readOutput() {
  const QByteArray bytes = _process.readAllStandardOutput();
  // Checked after the read, so output arriving after an over-long line is drained and discarded.
  if (_outputBroken) return;
  const bool taken = _out.feed(std::string_view(bytes.constData(), bytes.size()),
                               [this](std::string_view line) { _client->onLine(line); });
  if (!taken) overLong();
}

void AgentProcess::readErrors() {
  const QByteArray bytes = _process.readAllStandardError();
  const auto logLine = [this](std::string_view line) {
    if (_log) _log(base::repairUtf8(line));
  };
  if (_err.feed(std::string_view(bytes.constData(), bytes.size()), logLine)) return;
  logLine("(an error output line longer than the cap was dropped)");
  // Unlike stdout, an over-long stderr line is not fatal: a fresh splitter takes over and logging
  // goes on.
  _err = LineSplitter(_options.maxLine);
}

void AgentProcess::overLong() {
  _outputBroken = true;
  _client->fail("agent sent an over-long line");
  close();
}

void AgentProcess::onFinished(int exitCode, QProcess::ExitStatus status) {
  if (_finished) return;
  // Both streams are drained before _finished is set, so the client can still answer these last
  // lines if input is open. A crash leaves _exitCode untouched.
  readOutput();
  readErrors();
  _finished = true;
  if (status == QProcess::NormalExit) _exitCode = exitCode;
  stopTimers();
  if (!_outputBroken) _out.finish([this](std::string_view line) { _client->onLine(line); });
  _err.finish([this](std::string_view line) {
    if (_log) _log(base::repairUtf8(line));
  });
  _client->onDone();
  // The list is moved out first, so a callback that calls close again cannot change the vector
  // being walked; that call finds _finished set and posts to the loop instead.
  std::vector<std::function<void()>> closed = std::move(_closed);
  _closed.clear();
  for (auto& done : closed) {
    if (done) done();
  }
}

// Asks the agent to leave by closing its stdin, sends SIGTERM after inputClosedWait, then SIGKILL
// after a further terminateWait. Later calls just add their callback to the shutdown under way. If
// the child is already gone, done is posted rather than run inside this call.
void AgentProcess::close(std::function<void()> done) {
  if (_finished) {
    if (done) _loop.post(std::move(done));
    return;
  }
  _closed.push_back(std::move(done));
  if (_stopping) return;
  _stopping = true;
  _inputClosed = true;
  _process.closeWriteChannel();
  _termTimer = _loop.startTimer(_options.inputClosedWait, [this] {
    // Zero means no timer is pending, so stopTimers will not cancel an id that has already fired.
    _termTimer = 0;
    if (_finished) return;
    ::kill(static_cast<pid_t>(_pid), SIGTERM);
    _killTimer = _loop.startTimer(_options.terminateWait, [this] {
      _killTimer = 0;
      if (_finished) return;
      ::kill(static_cast<pid_t>(-_pid), SIGKILL);
      ::kill(static_cast<pid_t>(_pid), SIGKILL);
    });
  });
}

void AgentProcess::stopTimers() {
  if (_termTimer != 0) _loop.cancel(_termTimer);
  if (_killTimer != 0) _loop.cancel(_killTimer);
  _termTimer = 0;
  _killTimer = 0;
}

}  // namespace corvanta
