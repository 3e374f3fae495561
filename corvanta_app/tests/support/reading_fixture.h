#pragma once
// What the tests of filling a record from a document share: a settings root
// with saved settings naming fake_kavrik, an in-memory secret store, a
// loopback Ollama (/api/show and /api/chat answered as the test says),
// scripts for the reading agent, generated PNG and PDF documents, and
// counts of what a reading may leave behind: child processes of this test
// and "cv_read…" folders.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/run_loop.h"
#include "corvanta_app/fill.h"
#include "corvanta_core/testing/fake_vision_server.h"
#include "support/memory_secret_store.h"

namespace corvanta::testing {

// Children of this test process that are still there (zombies included).
int childProcesses();
// The folders under `root` whose names begin "cv_read".
int readFolders(const std::filesystem::path& root);

// The fake agent's steps up to the prompt: initialize (images taken),
// session "r1", then it reads session/prompt.
extern const char* const kReadingStart;
// The steps after kReadingStart that answer the prompt with the text.
std::string answerSteps(const std::string& text);

class DocumentReading {
 public:
  // Keeps everything under `folder`; the loop must outlive this object.
  DocumentReading(base::RunLoop& loop, std::filesystem::path folder);

  AgentPlaces places() const;
  // Saves settings naming fake_kavrik with the document model "llava" on the
  // backend, changed by `edit` first.
  void saveSettings(ModelBackend backend = ModelBackend::Ollama,
                    const std::function<void(AgentSettings&)>& edit = {});
  // The agent plays these steps (fake_kavrik's script), then acts as the
  // default fake.
  void script(const std::string& steps);
  // Ollama's answers: the model's capabilities and the chat's answer text.
  void ollamaKnows(const std::vector<std::string>& capabilities);
  void ollamaAnswers(const base::Json& answer);
  // The paths Ollama was asked, in order.
  std::vector<std::string> ollamaAsked();

  ThroughAgentOptions options() const;
  ReadDocument reader() { return throughAgent(_loop, secrets, options()); }

  // Documents written under the folder: a PNG drawn by Qt, a PDF of empty
  // pages, and a file with these bytes.
  std::string png(const std::string& name);
  std::string pdf(const std::string& name, int pages);
  std::string file(const std::string& name, const std::string& bytes);

  // Where the "cv_read…" folders are made.
  const std::filesystem::path& temporaryRoot() const { return _tmp; }

  MemorySecretStore secrets;
  // The places' environment (OLLAMA_HOST points at the fake).
  std::map<std::string, std::string> env;

 private:
  base::RunLoop& _loop;
  std::filesystem::path _folder;
  std::filesystem::path _tmp;
  FakeVisionServer _ollama;
};

}  // namespace corvanta::testing
