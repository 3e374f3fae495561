/*
 * Tests the run and chat commands end to end except for the model loop, which a scripted turn
 * replaces. Each test sets the fixture's fields, calls the run or chat helper, and then looks at
 * the printed text and at the calls the scripted turn recorded. Checkpoints and session files are
 * really written in a temporary folder, so a later run in the same test resumes what an earlier
 * one left. Output is cleared for each command, while the recorded calls add up over the whole
 * test.
 */
#include "kavrik_cli/agent_commands.h"

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <kavrik_agent/agent/run_steps.h>
#include <kavrik_conversation/sessions/run_checkpoint.h>
#include <kavrik_conversation/sessions/session_files.h>

#include <sstream>

#include "support/fake_model_server.h"

namespace kavrik::cli {
namespace {

namespace fs = std::filesystem;
using kavrik::testing::FakeModelServer;
using kavrik::testing::FakeReply;

// What one scripted turn was given, copied on entry, before the turn adds its own reply or
// switches on a tool.
struct TurnCall {
  std::vector<Message> conversation;
  std::optional<std::string> session;
  std::optional<double> budget;
  bool session_started = false;
  std::vector<std::string> enabled_tools;
};

// run and chat in this process with a scripted turn in place of the loop:
// it streams a reply, writes the checkpoint as the loop does, and answers.
class AgentCommandTest : public ::testing::Test {
 protected:
  AgentCommandTest() {
    server_.on("GET", "/api/tags", FakeReply::json(R"({"models":[]})"));
    temp_.write("task.md", "Create hello.txt and finish.");
  }

  std::map<std::string, std::string> variables(std::map<std::string, std::string> extra) {
    // emplace keeps an entry that is already there, so a test can override these defaults through
    // extra.
    extra.emplace("HOME", (temp_ / "home").string());
    extra.emplace("KAVRIK_HOME", (temp_ / "kavrik-home").string());
    extra.emplace("OLLAMA_HOST", server_.base_url());
    return extra;
  }

  ProgramContext context(std::map<std::string, std::string> extra = {}) {
    // Emptied here so that the text checks see the latest command alone; calls_ is deliberately
    // left to grow, which is why tests index it across runs.
    out_.str("");
    err_.str("");
    return ProgramContext{
        fixed_env(variables(std::move(extra))),
        [](const std::string&, const std::string&) {},
        in_,
        out_,
        err_,
        {},
        {},
        [this](Agent& agent, std::vector<Message> conversation,
               const std::optional<std::string>& session,
               std::optional<double> budget) -> tl::expected<std::vector<Message>, KernelError> {
          calls_.push_back(
              {conversation, session, budget, agent.session_started, agent.tools.enabled_tools});
          // The call has been recorded by now, so a failing turn still counts, but it prints
          // nothing and saves no checkpoint.
          if (fail_with_) return tl::unexpected(*fail_with_);
          // The exchange empties the field, so the tool is added in one turn only. Later turns
          // have it just if the command itself carries it over.
          if (enable_tool_) agent.tools.enabled_tools.push_back(*std::exchange(enable_tool_, {}));
          agent.last_ending = ending_;
          if (ending_ == TurnEnding::undelivered) {
            agent.last_ending_reason = "the task names hello.txt but they do not exist";
          }
          agent.sink(TurnEvent{TurnEvent::Text{"Done."}});
          agent.sink(TurnEvent{TurnEvent::Line{"===== TASK COMPLETE ====="}});
          conversation.push_back(Message::assistant("Done."));
          // The saved conversation is one message longer than the one received, and resumed runs
          // are checked against that.
          save_agent_state(agent.checkpoint_path, conversation);
          if (session) {
            (void)save_messages_file(agent.sessions_dir / (*session + ".json"), conversation);
          }
          return conversation;
        }};
  }

  static Config config() {
    Config config = Config::defaults();
    // Keeps the commands from starting a real engine; the fake server answers in its place.
    config.no_start_engine = true;
    return config;
  }

  tl::expected<void, CommandError> run(RunCommand command,
                                       std::map<std::string, std::string> extra = {}) {
    // Fills in only what a test left empty, so a test can still name its own model, task file or
    // work folder.
    if (command.model.empty()) command.model = "qwen3:8b";
    if (command.taskfile.empty()) command.taskfile = temp_ / "task.md";
    if (command.workdir.empty()) command.workdir = temp_ / "work";
    return run_command(command, config(), context(std::move(extra)));
  }

  tl::expected<void, CommandError> chat(const std::string& input, ChatCommand command = {}) {
    // A previous chat may have read to the end of the stream; without clearing its state, the new
    // input would not be read.
    in_.clear();
    in_.str(input);
    command.model = "qwen3:8b";
    command.workdir = temp_ / "work";
    return run_chat(command, config(), context());
  }

  FakeModelServer server_;
  base::testing::TempDir temp_{"kavrik-agent-commands"};
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::vector<TurnCall> calls_;
  std::optional<KernelError> fail_with_;
  // Switched on by the next turn, as enable_tools would.
  std::optional<std::string> enable_tool_;
  TurnEnding ending_ = TurnEnding::done;
};

// A turn that ended without carrying the task to its end fails the run
// with the reason; the turn's ordinary ends succeed.
TEST_F(AgentCommandTest, RunThatDidNotFinishFails) {
  struct Case {
    TurnEnding ending;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {TurnEnding::done, std::nullopt},
      {TurnEnding::open, std::nullopt},
      {TurnEnding::iteration_cap,
       "the run stopped at its limit of 200 model requests without finishing"},
      {TurnEnding::timeout, "the run stopped: no reply from qwen3:8b within 7 s"},
      {TurnEnding::undelivered,
       "the run finished without its deliverable: the task names hello.txt but they do not "
       "exist"},
  };
  for (const Case& item : cases) {
    ending_ = item.ending;
    RunCommand command;
    // The cases share one work folder. Starting anew keeps the checkpoint of the previous case out
    // of this one.
    command.new_session = true;
    // The 7 set here reappears as "within 7 s" in the timeout case.
    const auto done = run(command, {{"AGENT_APITIMEOUT", "7"}});
    if (!item.error) {
      EXPECT_TRUE(done) << done.error().message;
    } else {
      ASSERT_FALSE(done) << *item.error;
      EXPECT_EQ(done.error().message, *item.error);
    }
  }
}

TEST_F(AgentCommandTest, RunStartsFreshThenResumesTheCheckpoint) {
  // A leftover from earlier work, which the fresh run is expected to delete.
  temp_.write("work/todo.json", "[]");
  ASSERT_TRUE(run({}));
  ASSERT_EQ(calls_.size(), 1u);
  ASSERT_EQ(calls_[0].conversation.size(), 2u);
  EXPECT_EQ(calls_[0].conversation[0].role, Role::System);
  EXPECT_EQ(calls_[0].conversation[1].content, "Create hello.txt and finish.");
  EXPECT_EQ(calls_[0].budget, std::nullopt);
  EXPECT_FALSE(fs::exists(temp_ / "work/todo.json"));
  EXPECT_TRUE(out_.str().starts_with("[engine] Ollama")) << out_.str();
  EXPECT_NE(out_.str().find("\nDone.\n===== TASK COMPLETE =====\n"), std::string::npos)
      << out_.str();

  // The first run received two messages, system and task, and the scripted reply made three. A
  // plain second run passes those three on with nothing added.
  ASSERT_TRUE(run({}));
  EXPECT_NE(out_.str().find("[RESUMED checkpoint: 3 msgs]\n"), std::string::npos) << out_.str();
  EXPECT_EQ(calls_[1].conversation.size(), 3u);

  RunCommand fresh;
  fresh.new_session = true;
  // Both flags are set to show that new_session wins over append: the conversation is back to two
  // messages.
  fresh.append = true;
  ASSERT_TRUE(run(fresh));
  EXPECT_EQ(out_.str().find("[RESUMED"), std::string::npos) << out_.str();
  EXPECT_EQ(calls_[2].conversation.size(), 2u);

  RunCommand append;
  append.append = true;
  // The fresh run again left three messages in the checkpoint, and the appended task makes four.
  ASSERT_TRUE(run(append));
  EXPECT_NE(out_.str().find("[RESUMED: 3 msgs + new message appended]\n"), std::string::npos);
  EXPECT_EQ(calls_[3].conversation.size(), 4u);
}

TEST_F(AgentCommandTest, RunResumesANamedSessionWithoutACheckpoint) {
  RunCommand named;
  named.session = "s1";
  ASSERT_TRUE(run(named));
  // With the checkpoint gone, the session file is the remaining source. It holds three messages,
  // and the run adds the text that asks to continue.
  fs::remove(temp_ / "work" / kCheckpointFileName);
  ASSERT_TRUE(run(named));
  EXPECT_NE(out_.str().find("[RESUMED session: s1 (3 msgs)]\n"), std::string::npos) << out_.str();
  EXPECT_EQ(calls_[1].conversation.back().content, kContinueSessionText);
  EXPECT_EQ(calls_[1].session, "s1");
}

TEST_F(AgentCommandTest, RunReportsSettingsErrorsBeforeAnythingElse) {
  const auto failed = run({}, {{"AGENT_CTX", "abc"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "config: AGENT_CTX=abc: invalid digit found in string");
  EXPECT_TRUE(calls_.empty());
  // Not even the engine line was printed, so the settings are read before the engine is looked at.
  EXPECT_EQ(out_.str(), "");

  RunCommand missing;
  missing.taskfile = "missing-task.md";
  EXPECT_EQ(run(missing).error().message, "reading missing-task.md");
}

TEST_F(AgentCommandTest, RunPrintsAndPassesTheChosenBudget) {
  // 5400 seconds are shown as 90 minutes and 1.5 hours, while the turn receives the plain seconds.
  ASSERT_TRUE(run({}, {{"AGENT_TIME_BUDGET_SEC", "5400"}}));
  EXPECT_TRUE(
      out_.str().starts_with("[time-budget] environment time limit 90 min — 90 min (1.5 h)\n"))
      << out_.str();
  EXPECT_EQ(calls_[0].budget, 5400.0);

  RunCommand cli;
  cli.time_budget = "90m";
  // The task now names 40 minutes against the option's 90; the 40 are chosen, and 40 * 60 = 2400
  // seconds reach the turn.
  temp_.write("task.md", "Finish within 40 minutes.");
  ASSERT_TRUE(run(cli));
  EXPECT_NE(out_.str().find("[time-budget] time limit of 40 min found in the prompt — 40 min\n"),
            std::string::npos)
      << out_.str();
  EXPECT_EQ(calls_[1].budget, 2400.0);
}

TEST_F(AgentCommandTest, RunFailsWithTheTurnsError) {
  fail_with_ = KernelError(KernelError::Ollama{"model gone"});
  const auto failed = run({});
  ASSERT_FALSE(failed);
  // The turn's error passes through unchanged, with no prefix added by the command.
  EXPECT_EQ(failed.error().message, KernelError(KernelError::Ollama{"model gone"}).text());
}

TEST_F(AgentCommandTest, ATrippedChildFuseEndsTheProcessWith53) {
  // The fixture's server runs threads: the child must start afresh.
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  fail_with_ = KernelError(KernelError::ChildTerminated{"severe command"});
  // The exit happens in a child process of the test, so the test program itself survives to check
  // the status.
  EXPECT_EXIT((void)run({}, {{"AGENT_CHILD_SANDBOX", "1"}}), ::testing::ExitedWithCode(53), "");
}

TEST_F(AgentCommandTest, ChatRunsOneTurnPerLineAndKeepsTheConversation) {
  // The blank line starts no turn, and "  Exit " ends the chat despite its spaces and capital, so
  // "never" is not read as a message. Two turns remain.
  ASSERT_TRUE(chat("hello\n   \nsecond\n  Exit \nnever\n"));
  ASSERT_EQ(calls_.size(), 2u);
  ASSERT_EQ(calls_[0].conversation.size(), 2u);
  EXPECT_EQ(calls_[0].conversation[0].role, Role::System);
  EXPECT_EQ(calls_[0].conversation[1].content, "hello");
  // The first turn's two messages, its reply and the new line make four.
  EXPECT_EQ(calls_[1].conversation.size(), 4u);
  EXPECT_EQ(calls_[1].session, std::nullopt);
  // The opening prompt ran the session's start hooks: the loop must not run
  // them again when it rebuilds the prompt for a later turn.
  EXPECT_TRUE(calls_[0].session_started);
  EXPECT_TRUE(calls_[1].session_started);
  const std::string printed = out_.str();
  EXPECT_TRUE(printed.starts_with("[engine] Ollama")) << printed;
  // The doubled prompt after the first reply comes from the blank line, which merely prompts
  // again.
  EXPECT_NE(printed.find("\n[chat] type exit to quit.\nyou> Done.\n===== TASK COMPLETE =====\n\n"
                         "you> you> Done."),
            std::string::npos)
      << printed;
}

TEST_F(AgentCommandTest, AChatsLaterTurnsKeepTheToolsItsAgentSwitchedOn) {
  enable_tool_ = "web_fetch";
  ASSERT_TRUE(chat("first\nsecond\nthird\nexit\n"));
  ASSERT_EQ(calls_.size(), 3u);
  // The first turn was recorded before it switched the tool on. The third still has it although it
  // was added only once, so the chat must carry the list from turn to turn.
  EXPECT_EQ(calls_[0].enabled_tools, std::vector<std::string>{});
  EXPECT_EQ(calls_[1].enabled_tools, std::vector<std::string>{"web_fetch"});
  EXPECT_EQ(calls_[2].enabled_tools, std::vector<std::string>{"web_fetch"});
}

TEST_F(AgentCommandTest, ChatLoadsAndSavesANamedSession) {
  ChatCommand named;
  named.session = "talk";
  // There is no exit line: the end of the input also ends a chat successfully.
  ASSERT_TRUE(chat("first\n", named));
  EXPECT_TRUE(fs::exists(temp_ / "kavrik-home/sessions/talk.json"));
  ASSERT_TRUE(chat("again\n", named));
  ASSERT_EQ(calls_.size(), 2u);
  // The second chat loads system, "first" and the reply from the file, and adds "again" as the
  // fourth message.
  EXPECT_EQ(calls_[1].conversation.size(), 4u);
  EXPECT_EQ(calls_[1].conversation[1].content, "first");
  EXPECT_EQ(calls_[1].session, "talk");
}

TEST_F(AgentCommandTest, ChatWithAnEmptyWorkFolderFails) {
  ChatCommand command;
  in_.str("");
  // Calls run_chat directly because the chat helper would fill in a work folder.
  const auto failed = run_chat(command, config(), context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cannot make an empty path absolute");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace kavrik::cli
