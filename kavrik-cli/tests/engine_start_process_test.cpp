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

TEST(EngineStartProcess, AnEngineThatCannotStartFailsTheSessionAtOnce) {
  base::testing::TempDir temp("kavrik-engine-start");
  temp.write("task.md", "Say hello.");
  // The engine program leaves a mark and ends without serving.
  const std::filesystem::path engine =
      temp.write("bin/ollama", "#!/bin/sh\necho \"$*\" >> '" + (temp / "engine-runs").string() +
                                   "'\n" + "exit 1\n");
  ::chmod(engine.c_str(), 0755);
  const std::string nobody = kavrik::testing::unused_loopback_url();
  const kavrik::testing::KavrikProcess::Env env = {{"HOME", (temp / "home").string()},
                                                   {"KAVRIK_HOME", (temp / "kavrik-home").string()},
                                                   {"OLLAMA_HOST", nobody},
                                                   {"OLLAMA_BIN", engine.string()},
                                                   {"NO_COLOR", "1"}};
  const std::vector<std::string> commands[] = {
      {"run", "m:1b", (temp / "task.md").string(), (temp / "work").string()},
      {"chat", "m:1b", (temp / "work").string()},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    std::filesystem::remove(temp / "engine-runs");
    const ProcessOutcome outcome = kavrik::testing::run_kavrik(command, env, "hi\n", temp.path());
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_TRUE(std::filesystem::exists(temp / "engine-runs"));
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
TEST(EngineStartProcess, AnUnusableBackendIsReportedAlone) {
  base::testing::TempDir temp("kavrik-engine-start");
  temp.write("task.md", "Say hello.");
  const std::filesystem::path engine =
      temp.write("bin/ollama", "#!/bin/sh\necho \"$*\" >> '" + (temp / "engine-runs").string() +
                                   "'\n" + "exit 1\n");
  ::chmod(engine.c_str(), 0755);
  const kavrik::testing::KavrikProcess::Env env = {
      {"HOME", (temp / "home").string()},
      {"KAVRIK_HOME", (temp / "kavrik-home").string()},
      {"OLLAMA_HOST", kavrik::testing::unused_loopback_url()},
      {"OLLAMA_BIN", engine.string()},
      {"NO_COLOR", "1"}};
  for (const bool may_start : {true, false}) {
    SCOPED_TRACE(may_start);
    std::vector<std::string> command = {"--backend",
                                        "openai",
                                        "run",
                                        "m:1b",
                                        (temp / "task.md").string(),
                                        (temp / "work").string()};
    if (!may_start) command.insert(command.begin(), "--no-start-engine");
    const ProcessOutcome outcome = kavrik::testing::run_kavrik(command, env, "", temp.path());
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(temp / "engine-runs"));
    EXPECT_EQ(outcome.out.find("Ollama"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("backend \"openai\" (from --backend) needs local_backend.base_url, "
                               "the server's /v1 URL"),
              std::string::npos)
        << outcome.err;
  }
}

}  // namespace
}  // namespace kavrik::cli
