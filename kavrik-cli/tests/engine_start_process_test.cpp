// The engine start of `kavrik run` and `kavrik chat` when no engine answers
// and kavrik may start one: the start fails (the engine program ends at
// once), and the session fails at once, saying how to start the engine,
// instead of sending the first message into retries.
#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <sys/stat.h>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::ProcessOutcome;

// A folder with a task and an engine program that leaves a mark and ends
// without serving; nothing answers at the engine's address.
class EngineStartProcess : public ::testing::Test {
 protected:
  EngineStartProcess() {
    temp_.write("task.md", "Say hello.");
    const std::filesystem::path engine = temp_.write(
        "bin/ollama", "#!/bin/sh\necho \"$*\" >> '" + runs().string() + "'\n" + "exit 1\n");
    ::chmod(engine.c_str(), 0755);
    env_ = {{"HOME", (temp_ / "home").string()},
            {"KAVRIK_HOME", (temp_ / "kavrik-home").string()},
            {"OLLAMA_HOST", kavrik::testing::unused_loopback_url()},
            {"OLLAMA_BIN", engine.string()},
            {"NO_COLOR", "1"}};
  }
  std::filesystem::path runs() const { return temp_ / "engine-runs"; }
  std::string path(const char* name) const { return (temp_ / name).string(); }
  ProcessOutcome run(const std::vector<std::string>& command) {
    std::filesystem::remove(runs());
    return kavrik::testing::run_kavrik(command, env_, "hi\n", temp_.path());
  }

  base::testing::TempDir temp_{"kavrik-engine-start"};
  kavrik::testing::KavrikProcess::Env env_;
};

TEST_F(EngineStartProcess, AnEngineThatCannotStartFailsTheSessionAtOnce) {
  const std::vector<std::string> commands[] = {
      {"run", "m:1b", path("task.md"), path("work")},
      {"chat", "m:1b", path("work")},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    const ProcessOutcome outcome = run(command);
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_TRUE(std::filesystem::exists(runs()));
    // Said once, as the error.
    EXPECT_EQ(outcome.out.find("could not start"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("the Ollama engine is not running and could not be started: "
                               "start it with `ollama serve` (or point OLLAMA_HOST at a running "
                               "one), then retry"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.out.find("retry 1"), std::string::npos) << outcome.out;
  }
}

// A backend that cannot be used is the one thing said: no engine is probed
// or started for it.
TEST_F(EngineStartProcess, AnUnusableBackendIsReportedAlone) {
  for (const bool may_start : {true, false}) {
    SCOPED_TRACE(may_start);
    std::vector<std::string> command = {"--backend", "openai",        "run",
                                        "m:1b",      path("task.md"), path("work")};
    if (!may_start) command.insert(command.begin(), "--no-start-engine");
    const ProcessOutcome outcome = run(command);
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(runs()));
    EXPECT_EQ(outcome.out.find("Ollama"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("backend \"openai\" (from --backend) needs local_backend.base_url, "
                               "the server's /v1 URL"),
              std::string::npos)
        << outcome.err;
  }
}

}  // namespace
}  // namespace kavrik::cli
