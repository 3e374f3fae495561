/*
 * Finds out whether the agent program is too old to use an API key by running it with --version
 * and comparing the number it prints with the minimum. The process's signals and a time limit
 * share one VersionCheck, and whichever comes first settles the answer. The result is posted to
 * the loop as a message for the user, or as nothing when the version is new enough or could not be
 * determined.
 */
#include "corvanta_app/api_key_check.h"

#include <signal.h>

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

#include <charconv>
#include <memory>
#include <utility>

#include "base/regex.h"
#include "child_session.h"

namespace corvanta {
namespace {

// More than any version line needs; the rest of a chatty program's output
// is read and dropped.
constexpr qsizetype kVersionOutputCap = 64 * 1024;

std::string versionText(const KavrikVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

// Held by shared_ptr in the signal handlers and the timer, so it lasts as long as one of them may
// still run.
struct VersionCheck {
  base::RunLoop* loop = nullptr;
  QProcess* process = nullptr;
  std::string program;
  std::optional<std::string> bundled;
  std::function<void(std::optional<std::string>)> done;
  base::RunLoop::TimerId timer = 0;
  QByteArray output;
  bool answered = false;

  // Only the first call counts. After a timeout the killed process still reports its end and calls
  // this again, when done has already been moved away. Posting keeps done from running inside a
  // process signal or the timer.
  void answer(std::optional<std::string> problem) {
    if (answered) return;
    answered = true;
    if (timer != 0) loop->cancel(timer);
    timer = 0;
    loop->post([done = std::move(done), problem = std::move(problem)] { done(problem); });
  }
  void take() {
    const QByteArray bytes = process->readAllStandardOutput();
    // Keeps only what still fits. With 65,000 bytes stored and 1,000 arriving, 536 are added to
    // reach the cap of 65,536; after that nothing is, though the pipe is still emptied.
    output.append(bytes.left(std::max<qsizetype>(0, kVersionOutputCap - output.size())));
  }
  std::optional<std::string> problem() const {
    auto version = kavrikVersionIn(std::string_view(output.constData(), output.size()));
    if (!version) return std::nullopt;
    return apiKeyProblemText(*version, program, bundled);
  }
};

}  // namespace

// Turns "kavrik 1.20.3" into 1, 20 and 3. Text without such a version gives nothing.
std::optional<KavrikVersion> kavrikVersionIn(std::string_view output) {
  static const base::Regex pattern =
      base::Regex::fixed(R"(kavrik (\d+)\.(\d+)\.(\d+))", base::Regex::Mode::Ascii);
  auto found = pattern.search(output);
  if (!found || !*found) return std::nullopt;
  KavrikVersion version;
  unsigned long long* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t group = 1; group <= 3; ++group) {
    const std::string_view digits = (*found)->str(group);
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), *parts[group - 1]);
    // The pattern admits digits only, so this catches a number too large for its field; the
    // version then counts as unknown.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  }
  return version;
}

std::optional<std::string> apiKeyProblemText(const KavrikVersion& version,
                                             const std::string& program,
                                             const std::optional<std::string>& bundled) {
  if (version >= kApiKeyMinVersion) return std::nullopt;
  std::string text = "kavrik " + versionText(version) + " (" + program +
                     ") cannot use an API key: that needs kavrik " +
                     versionText(kApiKeyMinVersion) + " or later. ";
  // The advice depends on whether another copy is at hand. Clearing the program field helps only
  // if the app has a bundled one that is not the one just checked, because the settings dialog
  // fills an empty field with it.
  if (!bundled || *bundled == program) {
    return text + "Update it, or name a newer one under Advanced in the agent settings.";
  }
  return text +
         "Clear \"Agent program\" under Advanced in the agent settings to use the one in this "
         "app, or update that one.";
}

void apiKeyProblem(base::RunLoop& loop, const std::vector<std::string>& agentWords,
                   const AgentPlaces& places, std::function<void(std::optional<std::string>)> done,
                   base::Duration limit) {
  // Only a command of a single word is run. One with further words is reported as having no
  // problem, still through the loop, so done is never called before this function returns.
  if (agentWords.size() != 1) {
    loop.post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  auto check = std::make_shared<VersionCheck>();
  check->loop = &loop;
  check->program = agentWords.front();
  check->bundled = places.bundledKavrik();
  check->done = std::move(done);
  auto* process = new QProcess();
  check->process = process;
  process->setProgram(QString::fromStdString(check->program));
  process->setArguments({QStringLiteral("--version")});
  // A program that waits for input sees its end at once, and with errors discarded only standard
  // output is searched for the version.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  detail::startInOwnSession(*process);

  QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                   [check] { check->take(); });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [check](QProcess::ProcessError error) {
                     // A process that failed to start never emits finished, so it is answered and
                     // deleted here. Other errors are left to the finished handler or the time
                     // limit.
                     if (error != QProcess::FailedToStart) return;
                     check->answer(std::nullopt);
                     check->process->deleteLater();
                   });
  QObject::connect(process, &QProcess::finished, process, [check] {
    // Collects what is still buffered before the version is looked for.
    check->take();
    check->answer(check->problem());
    check->process->deleteLater();
  });
  check->timer = loop.startTimer(limit, [check] {
    // This timer has already fired, so answer() must not try to cancel it.
    check->timer = 0;
    check->answer(std::nullopt);
    // Its group goes too, so nothing it started keeps running; the
    // process is reaped when its end is seen.
    const qint64 pid = check->process->processId();
    // No process is running then, so there is nothing to kill; a pid of 0 would also make kill()
    // signal this application's own group.
    if (pid <= 0) return;
    ::kill(static_cast<pid_t>(-pid), SIGKILL);
    // Also before the child has made its own group.
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  });
  // Started last, so that the handlers and the time limit are in place before the first signal,
  // including that of a failed start.
  process->start(QIODevice::ReadOnly);
}

}  // namespace corvanta
