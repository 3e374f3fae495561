// Ctrl-C as a person presses it, sent as SIGINT to the built program.
#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <signal.h>

#include "kavrik_cli/interrupts.h"
#include "support/fake_model_server.h"
#include "support/kavrik_process.h"
#include "support/scripted_model.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::KavrikProcess;
using kavrik::testing::ProcessOutcome;

class InterruptProcess : public ::testing::Test {
 protected:
  InterruptProcess() {
    server_.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
  }
  KavrikProcess::Env env() const {
    return {{"HOME", (temp_ / "home").string()},
            {"KAVRIK_HOME", (temp_ / "kavrik-home").string()},
            {"OLLAMA_HOST", server_.base_url()},
            {"NO_COLOR", "1"}};
  }
  FakeModelServer server_;
  base::testing::TempDir temp_{"kavrik-interrupt-process"};
};

TEST_F(InterruptProcess, ChatTakesAPressAtThePromptAndQuitsOnTheSecond) {
  server_.on("POST", "/api/chat", kavrik::testing::ollama_reply("Hello there."));
  KavrikProcess chat({"--no-start-engine", "chat", "m:1b", (temp_ / "work").string()}, env(),
                     temp_.path());
  ASSERT_TRUE(chat.read_stdout_until("you> ")) << chat.err();
  chat.signal(SIGINT);
  ASSERT_TRUE(chat.read_stderr_until(kInterruptNotice)) << chat.err();
  // The flag is cleared before the turn: it runs in full.
  chat.write_stdin("hi\n");
  const std::size_t prompt = chat.out().size();
  ASSERT_TRUE(chat.read_stdout_until("Hello there.", prompt)) << chat.out();
  ASSERT_TRUE(chat.read_stdout_until("you> ", prompt)) << chat.out();
  chat.signal(SIGINT);
  const ProcessOutcome outcome = chat.finish();
  EXPECT_EQ(outcome.status, kInterruptExitStatus) << outcome.err;
  EXPECT_EQ(outcome.err.find(kInterruptNotice), outcome.err.rfind(kInterruptNotice));
}

}  // namespace
}  // namespace kavrik::cli
