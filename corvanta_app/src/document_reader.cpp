// Reading a document through a short-lived kavrik of its own.

#include "corvanta_app/document_reader.h"

#include <memory>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "corvanta_core/acp/kavrik_home.h"

#include <stdlib.h>

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// One reading: the process and its folder, kept until the process exited.
struct AgentRead {
  // Held by reference, so the loop must outlive the reading and the tasks it posts.
  base::RunLoop& loop;
  ModelBackend backend;
  std::string program;
  fs::path folder;
  std::unique_ptr<AgentProcess> process;
  // Empty once the result was reported or the reading was stopped; the stop function tests it to
  // see whether there is still something to stop.
  std::function<void(AgentReadResult)> done;
};

// With fallBack set, the caller may ask the model server directly instead of showing the message.
AgentReadFailure failure(std::string message, bool fallBack = false) {
  return AgentReadFailure{std::move(message), fallBack};
}

// Removes the folder, then reports; the process is destroyed later, never
// inside its own callback.
void finish(const std::shared_ptr<AgentRead>& read, AgentReadResult result) {
  // The error_code overload keeps a failed removal from throwing, so the result is still reported.
  // The folder is empty when the reading failed before makeFolder.
  std::error_code ignored;
  if (!read->folder.empty()) fs::remove_all(read->folder, ignored);
  if (read->process) {
    // The shared_ptr makes the lambda copyable, which a captured unique_ptr would not allow. The
    // process dies with the posted task, after the callback that led here has returned.
    read->loop.post([process = std::shared_ptr<AgentProcess>(std::move(read->process))] {});
  }
  // Taken out before the call, so a second finish or a stop from inside done finds nothing left to
  // report.
  if (auto done = std::exchange(read->done, nullptr)) done(std::move(result));
}

// The folder is the process's working folder, so it is removed only after close has reported.
// Without a process there is nothing to wait for and the result goes out at once.
void closeThenFinish(const std::shared_ptr<AgentRead>& read, AgentReadResult result) {
  if (!read->process) return finish(read, std::move(result));
  read->process->close([read, result = std::move(result)]() mutable {
    read->loop.post(
        [read, result = std::move(result)]() mutable { finish(read, std::move(result)); });
  });
}

// Only noImages on Ollama allows the fall-back here; on another backend the same failure becomes
// advice to update. A timeout or extract failure keeps its own message.
AgentReadFailure mapped(const ReadFailure& failed, ModelBackend backend) {
  switch (failed.kind) {
    case ReadFailureKind::noImages:
      if (backend == ModelBackend::Ollama) return failure(failed.text(), true);
      return failure(
          "this kavrik takes no images in a prompt; update it (0.5 or later) to read documents "
          "on " +
          std::string(backendWord(backend)));
    case ReadFailureKind::agent:
      return failure("kavrik could not read it: " + failed.message);
    case ReadFailureKind::timedOut:
    case ReadFailureKind::extract:
      break;
  }
  return failure(failed.message);
}

std::optional<fs::path> makeFolder(const fs::path& under) {
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable string, and
  // the same string then holds the real path. The folder is created for the current user alone.
  std::string pattern = (under / "cv_readXXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

}  // namespace

std::vector<std::string> readerArguments(const AgentSettings& settings) {
  return acpArguments(settings, settings.documentModel(), false);
}

// Failures before the launch are posted like later results, so done is called from the loop and
// not from inside this function. The returned function stops the reading without reporting.
std::function<void()> readThroughAgent(base::RunLoop& loop, AgentReadSetup setup,
                                       const ExtractRequest& request,
                                       std::vector<std::uint8_t> jpeg,
                                       std::function<void(AgentReadResult)> done) {
  auto read = std::make_shared<AgentRead>(AgentRead{loop, setup.settings.backend, {}, {}, {}, {}});
  read->done = std::move(done);
  // The weak pointer lets a caller keep the stop function without keeping the reading alive.
  // Clearing done first means that the close which follows only cleans up; after a finished
  // reading the call does nothing.
  std::function<void()> stop = [weak = std::weak_ptr<AgentRead>(read)] {
    auto read = weak.lock();
    if (!read || !read->done) return;
    read->done = nullptr;
    closeThenFinish(read, tl::unexpected(failure("stopped")));
  };
  // The captures by reference hold only while this function runs; the posted task copies read and
  // the failure because it runs later.
  auto failLater = [&loop, &read, &stop](AgentReadFailure failed) {
    loop.post([read, failed] { finish(read, tl::unexpected(failed)); });
    return stop;
  };
  const std::string model = setup.settings.documentModel();
  // This home lies under the root rather than in the temporary folder, so finish leaves it in
  // place for the next reading.
  const fs::path home = setup.root / "kavrik_read_home";
  if (auto wrote = writeKavrikHome(home, model, setup.userConfig); !wrote) {
    return failLater(failure(wrote.error().message));
  }
  const std::vector<std::string> words = commandLine(setup.settings.kavrik);
  if (words.empty()) {
    return failLater(failure("no agent program is set"));
  }
  read->program = words.front();
  std::optional<fs::path> folder = makeFolder(setup.temporaryRoot);
  if (!folder) {
    return failLater(failure("cannot make a temporary folder for the agent"));
  }
  read->folder = *folder;
  AgentLaunch launch;
  launch.program = words.front();
  // The setting may carry arguments of its own: the words "a", "b" start program a with b first,
  // then the reader's arguments.
  launch.arguments.assign(words.begin() + 1, words.end());
  for (std::string& word : readerArguments(setup.settings))
    launch.arguments.push_back(std::move(word));
  launch.environment = std::move(setup.environment);
  // Set after the inherited environment was moved in, so that these entries win over inherited
  // ones.
  launch.environment["KAVRIK_HOME"] = home.string();
  launch.environment.erase("KAVRIK_HOST_TOOL_CAP");
  // Without a key the inherited variable is dropped too, so the agent does not pick up a key that
  // the settings did not give.
  if (setup.apiKey.empty()) {
    launch.environment.erase("KAVRIK_API_KEY");
  } else {
    launch.environment["KAVRIK_API_KEY"] = setup.apiKey;
  }
  launch.workingFolder = read->folder;
  auto started = AgentProcess::start(
      loop, launch, [](const std::string&) {}, setup.process);
  if (!started) {
    return failLater(failure("cannot start kavrik (" + read->program + ")",
                             read->backend == ModelBackend::Ollama));
  }
  // Stored before the reading starts, because the client belongs to the process. The callback
  // below holds read, which owns the process; finish breaks that circle by moving the process out.
  read->process = std::move(*started);
  readThroughAcp(
      read->process->client(), request, jpeg, read->folder.string(), model,
      [read](ReadResult result) {
        // Runs inside the client's callbacks: the stop goes later.
        read->loop.post([read, result = std::move(result)]() mutable {
          if (result) return closeThenFinish(read, std::move(*result));
          closeThenFinish(read, tl::unexpected(mapped(result.error(), read->backend)));
        });
      },
      setup.limits);
  return stop;
}

}  // namespace corvanta
