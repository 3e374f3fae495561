// `kavrik run` and `kavrik chat` as a person starts them: the built program
// with its home in a temporary folder, against the loopback fake model
// server in Ollama's and an OpenAI-compatible server's wire form.
#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <kavrik_conversation/sessions/run_checkpoint.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"
#include "support/process_probe.h"
#include "support/scripted_model.h"

namespace kavrik::cli {
namespace {

namespace fs = std::filesystem;
using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::KavrikProcess;
using kavrik::testing::ProcessOutcome;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const base::Json kCreateHello = {{"path", "hello.txt"}, {"content", "hello from the model\n"}};
const base::Json kFinishHello = {{"summary", "hello.txt written"}};

enum class Wire { ollama, openai };

class AgentProcess : public ::testing::TestWithParam<Wire> {
 protected:
  AgentProcess() {
    server_.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
    server_.on("GET", "/v1/models", FakeReply::json(R"({"data":[{"id":"m:1b"}]})"));
    temp_.write("task.md", "Create hello.txt saying hello, then finish.");
  }

  // The model's replies, in order, in the wire form under test.
  void script(const std::string& text, const std::string& tool = "",
              const base::Json& arguments = base::Json::object()) {
    if (GetParam() == Wire::ollama) {
      server_.on("POST", "/api/chat", kavrik::testing::ollama_reply(text, tool, arguments));
    } else {
      server_.on("POST", "/v1/chat/completions",
                 kavrik::testing::openai_reply(text, tool, arguments));
    }
  }

  std::vector<std::string> args(std::vector<std::string> command) const {
    std::vector<std::string> words{"--no-start-engine"};
    if (GetParam() == Wire::openai) {
      words = {"--backend", "openai", "--base-url", server_.base_url() + "/v1"};
    }
    words.insert(words.end(), command.begin(), command.end());
    return words;
  }

  KavrikProcess::Env env(KavrikProcess::Env extra = {}) const {
    extra.emplace("HOME", (temp_ / "home").string());
    extra.emplace("KAVRIK_HOME", (temp_ / "kavrik-home").string());
    extra.emplace("OLLAMA_HOST", server_.base_url());
    extra.emplace("NO_COLOR", "1");
    return extra;
  }

  ProcessOutcome run(std::vector<std::string> extra = {}, KavrikProcess::Env vars = {}) {
    std::vector<std::string> command{"run", "m:1b", (temp_ / "task.md").string(),
                                     (temp_ / "work").string()};
    command.insert(command.end(), extra.begin(), extra.end());
    return kavrik::testing::run_kavrik(args(command), env(std::move(vars)), "", temp_.path());
  }

  std::size_t chat_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) {
      if (request.method == "POST") ++count;
    }
    return count;
  }

  FakeModelServer server_;
  base::testing::TempDir temp_{"kavrik-agent-process"};
};

TEST_P(AgentProcess, RunCarriesTheTaskToItsEnd) {
  script("Writing the file. ", "create_file", kCreateHello);
  script("", "finish", kFinishHello);
  const ProcessOutcome outcome = run();
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(file_text(temp_ / "work/hello.txt"), "hello from the model\n");
  EXPECT_TRUE(outcome.out.starts_with("[engine] ")) << outcome.out;
  EXPECT_NE(outcome.out.find("Writing the file. "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("\n===== TASK COMPLETE =====\n"), std::string::npos) << outcome.out;
}

// A model that keeps finishing without writing the file the task names is
// let through once the gates' rejections run out, but the run did not
// deliver: it says why and fails.
TEST_P(AgentProcess, RunWhoseDeliverableNeverAppearsFails) {
  script("", "finish", kFinishHello);
  const ProcessOutcome outcome = run();
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  EXPECT_FALSE(fs::exists(temp_ / "work/hello.txt"));
  // The file is named once, by the first gate that found it missing.
  EXPECT_NE(outcome.err.find("Error: the run finished without its deliverable: the summary names "
                             "hello.txt but they are missing\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.out.find("TASK COMPLETE"), std::string::npos) << outcome.out;
}

// A run under the default (unattended) policy keeps the run checkpoint as it
// goes, and the same command resumes it.
TEST_P(AgentProcess, RunKeepsItsCheckpointAndResumesIt) {
  script("", "create_file", kCreateHello);
  script("", "finish", kFinishHello);
  const ProcessOutcome first = run();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const auto messages = restore_agent_state(temp_ / "work");
  ASSERT_TRUE(messages);
  ASSERT_GE(messages->size(), 3u);

  const ProcessOutcome again = run();
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("[RESUMED checkpoint: " + std::to_string(messages->size()) + " msgs]\n"),
            std::string::npos)
      << again.out;
  const auto after = messages_from_json_text(file_text(temp_ / "work" / kCheckpointFileName));
  ASSERT_TRUE(after);
  std::size_t tasks = 0;
  for (const Message& message : *after) {
    if (message.role == Role::User && message.content.starts_with("Create hello.txt")) ++tasks;
  }
  EXPECT_EQ(tasks, 1u);

  const ProcessOutcome fresh = run({"--new", "--append"});
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out.find("[RESUMED"), std::string::npos) << fresh.out;
}

TEST_P(AgentProcess, RunReportsAnUnreadableSettingAndTheBudget) {
  const ProcessOutcome bad = run({}, {{"AGENT_NUMPREDICT", "lots"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: config: AGENT_NUMPREDICT=lots: invalid digit found in string\n");
  EXPECT_EQ(bad.out, "");

  script("", "create_file", kCreateHello);
  script("", "finish", kFinishHello);
  const ProcessOutcome budget =
      run({"--new", "--time-budget", "90"}, {{"AGENT_TIME_BUDGET_PARSE", "0"}});
  EXPECT_EQ(budget.status, 0) << budget.err;
  EXPECT_TRUE(
      budget.out.starts_with("[time-budget] CLI limit 90 min (1.5 h)\n"
                             "[time-budget] CLI time limit 90 min — 90 min (1.5 h)\n"))
      << budget.out;
}

TEST_P(AgentProcess, ChatRunsOneTurnPerLineUntilExit) {
  script("Hello there.");
  script("Still here.");
  const ProcessOutcome outcome =
      kavrik::testing::run_kavrik(args({"chat", "m:1b", (temp_ / "work").string()}), env(),
                                  "hi\n\n   \nagain\n  QUIT \nnever\n", temp_.path());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("[engine] ")) << outcome.out;
  const std::size_t banner = outcome.out.find("[chat] type exit to quit.\nyou> ");
  ASSERT_NE(banner, std::string::npos) << outcome.out;
  const std::size_t first = outcome.out.find("Hello there.", banner);
  ASSERT_NE(first, std::string::npos) << outcome.out;
  // The two blank lines only prompt again.
  EXPECT_NE(outcome.out.find("\nyou> you> you> ", first), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("Still here.", first), std::string::npos) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with("you> ")) << outcome.out;
  EXPECT_EQ(chat_requests(), 2u);
  // The engine is named once, at the start, not again by each turn, and a
  // warning about it comes once a session; each reply ends its line before
  // the status lines after it.
  auto count = [&](std::string_view text) {
    std::size_t found = 0;
    for (std::size_t at = outcome.out.find(text); at != std::string::npos;
         at = outcome.out.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  EXPECT_EQ(count("[engine] ") - count("[engine] \u26A0"), 1u) << outcome.out;
  EXPECT_LE(count("[engine] \u26A0"), 1u) << outcome.out;
  EXPECT_NE(outcome.out.find("Hello there.\n"), std::string::npos) << outcome.out;
}

// A model server that fails every request: the run gives up after a bounded
// number of attempts and fails, saying why.
TEST_P(AgentProcess, RunAgainstAServerThatAlwaysFailsFails) {
  const FakeReply failing = FakeReply::json(R"({"error":"internal failure"})", 500);
  server_.on("POST", GetParam() == Wire::ollama ? "/api/chat" : "/v1/chat/completions", failing);
  std::vector<std::string> command =
      args({"run", "m:1b", (temp_ / "task.md").string(), (temp_ / "work").string()});
  if (std::find(command.begin(), command.end(), "--no-start-engine") == command.end()) {
    command.insert(command.begin(), "--no-start-engine");
  }
  const ProcessOutcome outcome =
      kavrik::testing::run_kavrik(command, env({{"AGENT_SLEEP_SCALE", "0"}}), "", temp_.path());
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("===== FAILED: repeated ollama errors"), std::string::npos)
      << outcome.out;
  EXPECT_TRUE(outcome.err.starts_with("Error: ")) << outcome.err;
  EXPECT_EQ(outcome.out.find("MAX ITERATIONS"), std::string::npos) << outcome.out;
  EXPECT_LT(chat_requests(), 20u);
}

// The POST bodies the model server received, in order.
std::vector<std::string> posted_bodies(const FakeModelServer& server) {
  std::vector<std::string> bodies;
  for (const auto& request : server.requests()) {
    if (request.method == "POST") bodies.push_back(request.body);
  }
  return bodies;
}

// A run (unattended by default) offers the general and the coding skills
// through the skills tool.
TEST_P(AgentProcess, RunOffersBothKindsOfBuiltInSkills) {
  script("", "skills", {{"action", "list"}});
  script("", "skills", {{"action", "load"}, {"name", "bug_fix"}});
  script("", "create_file", kCreateHello);
  script("", "finish", kFinishHello);
  const ProcessOutcome outcome = run();
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::vector<std::string> bodies = posted_bodies(server_);
  ASSERT_GE(bodies.size(), 3u);
  EXPECT_NE(bodies[1].find("\u2022 doc_digest: Speed-read a long document"), std::string::npos)
      << bodies[1];
  EXPECT_NE(bodies[1].find("\u2022 bug_fix: Systematic debugging"), std::string::npos);
  EXPECT_NE(bodies[2].find("### SKILL: bug_fix\\n# Bug-fixing process\\n1. Reproduce: "),
            std::string::npos)
      << bodies[2];
}

// A chat runs under the general policy: its skills are the general ones.
TEST_P(AgentProcess, ChatOffersTheGeneralSkills) {
  script("", "skills", {{"action", "list"}});
  script("These are the skills.");
  const ProcessOutcome outcome =
      kavrik::testing::run_kavrik(args({"chat", "m:1b", (temp_ / "work").string()}), env(),
                                  "which skills do you have?\nexit\n", temp_.path());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> bodies = posted_bodies(server_);
  ASSERT_EQ(bodies.size(), 2u) << outcome.out;
  EXPECT_NE(bodies[1].find("\u2022 web_research: Deep research"), std::string::npos) << bodies[1];
  EXPECT_EQ(bodies[1].find("bug_fix"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothWires, AgentProcess, ::testing::Values(Wire::ollama, Wire::openai),
                         [](const auto& info) {
                           return std::string(info.param == Wire::ollama ? "Ollama" : "OpenAi");
                         });

}  // namespace
}  // namespace kavrik::cli
