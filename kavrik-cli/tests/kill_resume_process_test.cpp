// kill -9 of `kavrik run` while it waits for the model after a tool has
// run, at each point the outside can see, then the same command again: the
// resumed run goes on from the tool's result and never runs the tool (and
// its side effect) a second time.
#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "support/fake_model_server.h"
#include "support/kavrik_process.h"
#include "support/scripted_model.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::KavrikProcess;
using kavrik::testing::ProcessOutcome;

std::string appended_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class KillPoint {
  // The next request has reached the server, which has sent nothing yet.
  request_sent,
  // The next reply has begun: its first words are on kavrik's output.
  reply_begun,
};

TEST(KillResumeProcess, AToolsSideEffectHappensOnceWhereverTheRunIsKilled) {
  for (const KillPoint point : {KillPoint::request_sent, KillPoint::reply_begun}) {
    SCOPED_TRACE(point == KillPoint::request_sent ? "request sent" : "reply begun");
    base::testing::TempDir temp("kavrik-kill-resume");
    temp.write("task.md", "Append a line to count.txt with the shell, then finish.");
    FakeModelServer server;
    server.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
    server.on(
        "POST", "/api/chat",
        kavrik::testing::ollama_reply("", "run_bash", {{"command", "echo ran >> count.txt"}}));
    FakeReply next = kavrik::testing::ollama_reply("Checking the count. ");
    if (point == KillPoint::request_sent) {
      next.stall_before_head = true;
    } else {
      next.stall_after_chunks = 1;
    }
    server.on("POST", "/api/chat", next);
    server.on("POST", "/api/chat",
              kavrik::testing::ollama_reply("", "finish", {{"summary", "count.txt appended"}}));

    const std::vector<std::string> args = {"--no-start-engine", "run", "m:1b",
                                           (temp / "task.md").string(), (temp / "work").string()};
    const KavrikProcess::Env env = {{"HOME", (temp / "home").string()},
                                    {"KAVRIK_HOME", (temp / "kavrik-home").string()},
                                    {"OLLAMA_HOST", server.base_url()},
                                    {"NO_COLOR", "1"}};
    {
      KavrikProcess run(args, env, temp.path());
      if (point == KillPoint::request_sent) {
        server.wait_for_requests("POST", 2);
      } else {
        ASSERT_TRUE(run.read_stdout_until("Checking the count. ")) << run.out() << run.err();
      }
      run.signal(SIGKILL);
      const ProcessOutcome killed = run.finish();
      ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    }
    server.release();
    ASSERT_EQ(appended_text(temp / "work/count.txt"), "ran\n");

    const ProcessOutcome resumed = kavrik::testing::run_kavrik(args, env, "", temp.path());
    EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_NE(resumed.out.find("[RESUMED checkpoint: "), std::string::npos) << resumed.out;
    EXPECT_EQ(appended_text(temp / "work/count.txt"), "ran\n");
    // The resumed run's request carries the tool's result.
    const std::vector<kavrik::testing::RecordedRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().body.find("echo ran >> count.txt"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavrik::cli
