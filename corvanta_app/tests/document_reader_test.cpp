/*
 * Runs document readings against a fake agent process that follows a written script, and checks
 * the answer, the way the process was started and that no process or reading folder remains. A
 * test prepares script and settings with setup(), then read() turns the run loop until the
 * callback delivers a result. The script, the agent's record and the reading folders share one
 * temporary directory. The child count taken in SetUp is the baseline for the checks after a
 * reading.
 */
#include "corvanta_app/document_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/run_loop.h"
#include "base/testing/temp_dir.h"
#include "support/event_wait.h"
#include "support/reading_fixture.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using base::Json;

using testing::kReadingStart;

class DocumentReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureQtApp();
    // Counted before an agent is started, so that later comparisons see only children a reading
    // left behind, not ones that were already running.
    _children = testing::childProcesses();
  }

  AgentReadSetup setup(const std::string& script, ModelBackend backend = ModelBackend::Ollama) {
    AgentReadSetup out;
    out.settings.kavrik = FAKE_KAVRIK_PROGRAM;
    out.settings.backend = backend;
    // The blanks around the address must not reach the agent: the first test expects it trimmed
    // after --base-url.
    out.settings.baseUrl = " http://127.0.0.1:9/v1 ";
    out.settings.visionModel = "llava";
    out.root = _temp.path() / "root";
    out.temporaryRoot = _temp.path();
    out.environment = currentEnvironment();
    const fs::path scriptPath = _temp.path() / "script";
    // The unnamed stream closes at the end of this statement, so the whole script is on disk
    // before an agent can read it.
    std::ofstream(scriptPath) << script;
    out.environment["FAKE_KAVRIK_SCRIPT"] = scriptPath.string();
    out.environment["FAKE_KAVRIK_RECORD"] = (_temp.path() / "record").string();
    return out;
  }
  // Turns the loop until the callback has filled `out`, then runs it idle so that queued clean-up
  // is done before the caller counts folders and processes. An empty optional means that no
  // callback came; a filled one may still hold an error.
  std::optional<AgentReadResult> read(AgentReadSetup what) {
    std::optional<AgentReadResult> out;
    readThroughAgent(_loop, std::move(what), ExtractRequest{"Read it.", Json::object()}, {1, 2, 3},
                     [&](AgentReadResult result) { out = std::move(result); });
    EXPECT_TRUE(testing::waitFor(_loop, [&] { return out.has_value(); }));
    _loop.runUntilIdle();
    return out;
  }
  // Parses only the record's first line, a JSON object with the arguments, environment and working
  // folder of the start.
  Json started() {
    std::ifstream record(_temp.path() / "record");
    std::string first;
    std::getline(record, first);
    return base::parseJson(first);
  }

  base::testing::TempDir _temp{"document-reader"};
  int _children = 0;
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
};

TEST_F(DocumentReaderTest, ReadsThroughItsOwnAgentAndLeavesNothingBehind) {
  AgentReadSetup what = setup(std::string(kReadingStart) + testing::answerSteps(R"({"total": 12})"),
                              ModelBackend::OpenAi);
  what.apiKey = "sk-1";
  auto result = read(std::move(what));
  ASSERT_TRUE(result && *result) << (*result ? "" : (*result).error().message);
  // The first star takes the result out of the optional, the second the JSON out of the result.
  EXPECT_EQ(base::dumpCompact(**result), R"({"total":12})");
  const Json first = started();
  // The arguments are compared as one list, so an extra or reordered one fails too. The context
  // size comes from a default AgentSettings, as setup() leaves it alone.
  EXPECT_EQ(
      base::dumpCompact(first["args"]),
      R"(["acp","--model","llava","--ctx",")" + std::to_string(AgentSettings{}.ctx) +
          R"(","--policy","general","--host-tools","off","--backend","openai","--base-url","http://127.0.0.1:9/v1"])");
  EXPECT_EQ(first["env"]["KAVRIK_HOME"], (_temp.path() / "root" / "kavrik_read_home").string());
  EXPECT_EQ(first["env"]["KAVRIK_API_KEY"], "sk-1");
  // rfind with position 0 matches only at the start, so the folder's name must begin with cv_read
  // but may end in anything.
  EXPECT_EQ(first["cwd"].get<std::string>().rfind((_temp.path() / "cv_read").string(), 0), 0u);
  EXPECT_TRUE(fs::exists(_temp.path() / "root" / "kavrik_read_home" / "config.json"));
  EXPECT_EQ(testing::readFolders(_temp.path()), 0);
  EXPECT_EQ(testing::childProcesses(), _children);
}

TEST_F(DocumentReaderTest, FailuresAreWordedForThePerson) {
  const struct {
    const char* name;
    std::string script;
    ModelBackend backend;
    const char* program;  // null: the fake agent
    const char* message;
    // True in the Ollama cases where the agent takes no images or cannot be started. An agent that
    // ran and then failed gives false, even on Ollama.
    bool fallBack;
  } cases[] = {
      {"no images, ollama", "< initialize\n= {}\n", ModelBackend::Ollama, nullptr,
       "the agent does not take images in a prompt", true},
      {"no images, other backend", "< initialize\n= {}\n", ModelBackend::OpenAi, nullptr,
       "this kavrik takes no images in a prompt; update it (0.5 or later) to read documents on "
       "openai",
       false},
      {"agent error", std::string(kReadingStart) + "! boom\n", ModelBackend::Ollama, nullptr,
       "kavrik could not read it: boom", false},
      {"no answer object", std::string(kReadingStart) + "= {}\n", ModelBackend::Ollama, nullptr,
       "llava did not answer in the shape asked", false},
      {"not started, ollama", "", ModelBackend::Ollama, "/nonexistent/kavrik",
       "cannot start kavrik (/nonexistent/kavrik)", true},
      {"not started, other", "", ModelBackend::OpenAi, "/nonexistent/kavrik",
       "cannot start kavrik (/nonexistent/kavrik)", false},
  };
  // The cases share one temporary directory, and each setup() overwrites the script. The leftover
  // checks stand inside the loop so that a failure is reported under the case that caused it.
  for (const auto& c : cases) {
    AgentReadSetup what = setup(c.script, c.backend);
    if (c.program != nullptr) what.settings.kavrik = c.program;
    auto result = read(std::move(what));
    ASSERT_TRUE(result.has_value()) << c.name;
    ASSERT_FALSE(result->has_value()) << c.name;
    EXPECT_EQ(result->error().message, c.message) << c.name;
    EXPECT_EQ(result->error().fallBack, c.fallBack) << c.name;
    EXPECT_EQ(testing::readFolders(_temp.path()), 0) << c.name;
    EXPECT_EQ(testing::childProcesses(), _children) << c.name;
  }
}

TEST_F(DocumentReaderTest, AStoppedReadingStillStopsItsAgentAndFolder) {
  bool told = false;
  auto stop =
      readThroughAgent(_loop, setup(kReadingStart), ExtractRequest{"Read it.", Json::object()}, {1},
                       [&](AgentReadResult) { told = true; });
  // The record file shows that the agent is running; stopping before that would not test the end
  // of a live process.
  ASSERT_TRUE(testing::waitFor(_loop, [&] { return fs::exists(_temp.path() / "record"); }));
  stop();
  // No callback is expected after stop(), so the wait watches the folder and the process count
  // instead of a result.
  ASSERT_TRUE(testing::waitFor(_loop, [&] {
    return testing::readFolders(_temp.path()) == 0 && testing::childProcesses() == _children;
  }));
  // Gives a callback that is still queued the chance to run, without which the check below could
  // pass too early.
  _loop.runUntilIdle();
  EXPECT_FALSE(told);
}

}  // namespace
}  // namespace corvanta
