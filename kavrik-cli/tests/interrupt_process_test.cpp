// Ctrl-C as a person presses it, sent as SIGINT to the built program.
#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "kavrik_cli/interrupts.h"
#include "support/fake_model_server.h"
#include "support/kavrik_process.h"
#include "support/process_probe.h"
#include "support/scripted_model.h"

namespace kavrik::cli {
namespace {

using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;
using kavrik::testing::KavrikProcess;
using kavrik::testing::ProcessOutcome;

// The process group of a live process whose command line holds `marker`;
// none when there is no such process. Processes may vanish while the
// folder is read: those are skipped.
std::optional<pid_t> group_of_process_with(const std::string& marker) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return std::nullopt;
  std::optional<pid_t> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = ::open(("/proc/" + name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got <= 0) continue;
    if (std::string(buffer, static_cast<std::size_t>(got)).find(marker) == std::string::npos) {
      continue;
    }
    const pid_t group = ::getpgid(std::stoi(name));
    if (group > 0) found = group;
  }
  ::closedir(dir);
  return found;
}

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
  // Standard input stays open, as at a person's prompt: the press alone
  // ends the chat, while the read of the next line waits (the end of the
  // input would end it too, with status 0, and hide a press not taken).
  const ProcessOutcome outcome = chat.wait_for_end();
  EXPECT_EQ(outcome.status, kInterruptExitStatus) << outcome.err;
  EXPECT_EQ(outcome.err.find(kInterruptNotice), outcome.err.rfind(kInterruptNotice));
}

TEST_F(InterruptProcess, APressDuringAShellCommandEndsTheTurnAndNothingKeepsRunning) {
  const std::string marker = "kavrik-interrupt-" + std::to_string(::getpid());
  server_.on(
      "POST", "/api/chat",
      kavrik::testing::ollama_reply("", "run_bash", {{"command", "sleep 1000; echo " + marker}}));
  temp_.write("task.md", "Wait for the sleep.");
  KavrikProcess::Env vars = env();
  vars["AGENT_BASH_TIMEOUT"] = "1000";
  KavrikProcess run(
      {"--no-start-engine", "run", "m:1b", (temp_ / "task.md").string(), (temp_ / "work").string()},
      vars, temp_.path());
  std::optional<pid_t> group;
  // The command starts once the model's reply is in.
  while (!(group = group_of_process_with(marker))) {
    ASSERT_EQ(::waitpid(run.pid(), nullptr, WNOHANG), 0) << run.err();
    ::usleep(10000);
  }
  ASSERT_GT(kavrik::testing::live_members_of_group(*group), 0);
  run.signal(SIGINT);
  ASSERT_TRUE(run.read_stderr_until(kInterruptNotice)) << run.err();
  // Whether the first press already ended the turn or the second ends the
  // process, the shell command must be gone.
  run.signal(SIGINT);
  const ProcessOutcome outcome = run.finish();
  EXPECT_TRUE(outcome.status == 0 || outcome.status == kInterruptExitStatus)
      << outcome.status << outcome.err;
  EXPECT_TRUE(kavrik::testing::group_is_gone(*group));
  EXPECT_EQ(outcome.err.find(kInterruptNotice), outcome.err.rfind(kInterruptNotice));
}

enum class RequestWire { ollama, openai };

// A press while the model has not sent a byte of its reply cancels the
// request in flight: the turn ends at once (the read time-out is far off)
// and the chat asks for the next line.
class InterruptRequestProcess : public ::testing::TestWithParam<RequestWire> {
 protected:
  InterruptRequestProcess() {
    server_.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
    server_.on("GET", "/v1/models", FakeReply::json(R"({"data":[{"id":"m:1b"}]})"));
  }
  FakeModelServer server_;
  base::testing::TempDir temp_{"kavrik-interrupt-request"};
};

TEST_P(InterruptRequestProcess, APressBeforeTheFirstByteCancelsTheRequest) {
  const bool ollama = GetParam() == RequestWire::ollama;
  FakeReply silent = ollama ? kavrik::testing::ollama_reply("Too late.")
                            : kavrik::testing::openai_reply("Too late.");
  silent.stall_before_head = true;
  server_.on("POST", ollama ? "/api/chat" : "/v1/chat/completions", silent);
  std::vector<std::string> args{"--no-start-engine"};
  if (!ollama) args = {"--backend", "openai", "--base-url", server_.base_url() + "/v1"};
  for (const char* word : {"chat", "m:1b"}) args.emplace_back(word);
  args.push_back((temp_ / "work").string());
  KavrikProcess chat(args,
                     {{"HOME", (temp_ / "home").string()},
                      {"KAVRIK_HOME", (temp_ / "kavrik-home").string()},
                      {"OLLAMA_HOST", server_.base_url()},
                      {"AGENT_APITIMEOUT", "3600"},
                      {"NO_COLOR", "1"}},
                     temp_.path());
  ASSERT_TRUE(chat.read_stdout_until("you> ")) << chat.err();
  const std::size_t prompt = chat.out().size();
  chat.write_stdin("hi\n");
  server_.wait_for_requests("POST", 1);
  chat.signal(SIGINT);
  ASSERT_TRUE(chat.read_stdout_until("you> ", prompt)) << chat.out() << chat.err();
  chat.write_stdin("exit\n");
  const ProcessOutcome outcome = chat.finish();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE((outcome.out + outcome.err).find("cancelled by user"), std::string::npos)
      << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out.find("Too late."), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("No reply from"), std::string::npos) << outcome.out;
  std::size_t posts = 0;
  for (const auto& request : server_.requests()) posts += request.method == "POST";
  EXPECT_EQ(posts, 1u);
}

INSTANTIATE_TEST_SUITE_P(BothWires, InterruptRequestProcess,
                         ::testing::Values(RequestWire::ollama, RequestWire::openai),
                         [](const auto& info) {
                           return std::string(info.param == RequestWire::ollama ? "Ollama"
                                                                                : "OpenAi");
                         });

}  // namespace
}  // namespace kavrik::cli
