/*
 * Checks the separate steps that prepare and judge one run: making the work folder, reading the
 * task file, choosing the time budget, picking the conversation to start from, and deciding
 * whether a finished turn counts as a failed run. The steps are called directly on temporary
 * folders, without a model server. Failing steps return a message and a list of causes, and both
 * are compared. The conversation tests share a fixture that writes checkpoints and sessions to
 * disk and captures the printed notes.
 */
#include "kavrik_agent/agent/run_steps.h"

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <kavrik_conversation/sessions/run_checkpoint.h>
#include <kavrik_conversation/sessions/session_files.h>

#include "support/scripted_backend.h"

#include <sys/stat.h>

#include <sstream>

namespace kavrik {
namespace {

namespace fs = std::filesystem;

TEST(RunStepsTest, WorkFolderIsMadeAbsoluteAndCreated) {
  base::testing::TempDir temp("kavrik-run-steps");
  // Neither a nor a/b exists yet, so this also covers the creation of missing parent folders.
  const auto made = prepare_work_folder(temp / "a/b", true);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(*made));
  const auto empty = prepare_work_folder("", true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "cannot make an empty path absolute");
  temp.write("file", "x");
  // A plain file stands where a parent folder is needed, so creation has to fail. The message
  // names the full path asked for and the system's reason becomes the single cause.
  const auto blocked = prepare_work_folder(temp / "file/below", true);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "creating " + (temp / "file/below").string());
  EXPECT_EQ(blocked.error().causes.size(), 1u);
  // With false as the second argument the same path still yields an error, but one without causes.
  EXPECT_TRUE(prepare_work_folder(temp / "file/below", false).error().causes.empty());
}

TEST(RunStepsTest, TaskFileIsReadWithItsByteOrderMark) {
  base::testing::TempDir temp("kavrik-run-steps");
  // The three leading bytes are the UTF-8 byte order mark, which must not reach the task text. The
  // hex escape ends at M because M is not a hex digit; a text starting with a letter from A to F
  // would be read as part of the escape.
  temp.write("task.md", "\xEF\xBB\xBFMake a file.");
  EXPECT_EQ(read_task_file(temp / "task.md"), "Make a file.");
  const auto missing = read_task_file("no-such-task.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "reading no-such-task.md");
  // An empty path fails while being made absolute, so the message lacks the "reading" prefix that
  // a missing file gets.
  EXPECT_EQ(read_task_file("").error().message, "cannot make an empty path absolute");
}

TEST(RunStepsTest, TaskFileMustBeABoundedRegularFile) {
  base::testing::TempDir temp("kavrik-run-steps");
  // Nothing writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of failing.
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  // The limit is inclusive: a file of 1048576 bytes is read whole and one byte more is refused.
  temp.write("limit.md", std::string(kMaxTaskFileBytes, 'a'));
  temp.write("huge.md", std::string(kMaxTaskFileBytes + 1, 'a'));
  EXPECT_EQ(read_task_file(temp / "limit.md")->size(), kMaxTaskFileBytes);
  struct Case {
    fs::path file;
    std::string cause;
  };
  // /dev/zero has no end, so a reader without a check on the file type or size would not finish. A
  // folder is refused with the same cause as the pipe and the device.
  const std::vector<Case> cases = {
      {temp / "fifo", "the task file is not a regular file"},
      {"/dev/zero", "the task file is not a regular file"},
      {temp.path(), "the task file is not a regular file"},
      {temp / "huge.md", "the task file is larger than 1048576 bytes"},
  };
  for (const Case& item : cases) {
    const auto read = read_task_file(item.file);
    ASSERT_FALSE(read) << item.file;
    EXPECT_EQ(read.error().message, "reading " + item.file.string());
    EXPECT_EQ(read.error().causes, std::vector<std::string>{item.cause}) << item.file;
  }
}

// The order is the limit found in the prompt, then the command line value in minutes, then the
// environment value in seconds.
TEST(RunStepsTest, TimeBudgetChoiceTakesTheFirstThatApplies) {
  const EnvLookup none = fixed_env({});
  const EnvLookup no_parse = fixed_env({{"AGENT_TIME_BUDGET_PARSE", "0"}});
  const std::string task = "Do it within 40 minutes.";
  auto chosen = choose_time_budget(task, 90.0, std::nullopt, none);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(time_budget_line(*chosen),
            "[time-budget] time limit of 40 min found in the prompt — 40 min");
  // Setting AGENT_TIME_BUDGET_PARSE to 0 skips the prompt, so the 40 minutes in the task are
  // passed over and the command line value is taken.
  chosen = choose_time_budget(task, 90.0, std::nullopt, no_parse);
  EXPECT_EQ(time_budget_line(*chosen), "[time-budget] CLI time limit 90 min — 90 min (1.5 h)");
  chosen = choose_time_budget("plain", std::nullopt, 5400.0, none);
  EXPECT_EQ(time_budget_line(*chosen),
            "[time-budget] environment time limit 90 min — 90 min (1.5 h)");
  // The environment value is turned into minutes, 5400 / 60 = 90, and converting back must give
  // the same seconds.
  EXPECT_EQ(chosen->minutes * 60, 5400.0);
  // Zero and negative limits count as no limit, so no budget is chosen at all.
  EXPECT_FALSE(choose_time_budget("plain", 0.0, 0.0, none));
  EXPECT_FALSE(choose_time_budget("plain", std::nullopt, -5.0, none));
}

// Holds a temporary work folder, a sessions folder and the stream for the notes. Nothing is stored
// at first; a test writes the checkpoint or session it needs before it calls choose.
class RunConversationTest : public ::testing::Test {
 protected:
  // Clears the captured notes first, so that printed_ holds the output of the latest call alone. A
  // fresh conversation comes from the callback and has two messages, which is how the tests
  // recognise it by size.
  std::vector<Message> choose(RunConversationChoice choice) {
    printed_.str("");
    return choose_run_conversation(
        choice, sessions_, temp_ / "work", "the task",
        [](const std::string& task) {
          return std::vector<Message>{Message::system("system"), Message::user(task)};
        },
        printed_);
  }
  // The count includes the system message: 3 writes one system and two user messages.
  void write_checkpoint(std::size_t count) {
    std::vector<Message> messages{Message::system("s")};
    for (std::size_t i = 1; i < count; ++i) messages.push_back(Message::user("u"));
    fs::create_directories(temp_ / "work");
    save_agent_state(temp_ / "work" / kCheckpointFileName, messages);
  }
  void write_session(std::size_t count) {
    std::vector<Message> messages{Message::system("s")};
    for (std::size_t i = 1; i < count; ++i) messages.push_back(Message::assistant("a"));
    fs::create_directories(sessions_);
    ASSERT_TRUE(save_messages_file(sessions_ / "named.json", messages));
  }

  base::testing::TempDir temp_{"kavrik-run-steps"};
  // Built from temp_, so it has to stay declared after it.
  fs::path sessions_ = temp_ / "sessions";
  std::ostringstream printed_;
};

TEST_F(RunConversationTest, FreshWithoutCheckpointOrSession) {
  EXPECT_EQ(choose({}).size(), 2u);
  // Asking to append with nothing stored gives the fresh conversation, which already ends with the
  // task, and prints no note.
  EXPECT_EQ(choose({false, true, "named"}).size(), 2u);
  EXPECT_EQ(printed_.str(), "");
}

TEST_F(RunConversationTest, CheckpointIsContinuedUnchanged) {
  write_checkpoint(3);
  write_session(5);
  // The checkpoint wins over the stored session of five messages, and nothing is added to its
  // three.
  const auto messages = choose({false, false, "named"});
  EXPECT_EQ(messages.size(), 3u);
  EXPECT_EQ(printed_.str(), "[RESUMED checkpoint: 3 msgs]\n");
  // A new conversation is asked for here, which overrides both the append choice and the two
  // stored conversations.
  EXPECT_EQ(choose({true, true, "named"}).size(), 2u);
  EXPECT_EQ(printed_.str(), "");
}

TEST_F(RunConversationTest, EmptyCheckpointStartsWithTheTask) {
  // An empty list and a list whose one message has no content are treated alike: neither is worth
  // resuming.
  for (const std::string text : {"[]", "[{\"role\":\"assistant\",\"content\":\"\"}]"}) {
    temp_.write("work/" + std::string(kCheckpointFileName), text);
    const auto messages = choose({});
    ASSERT_EQ(messages.size(), 2u) << text;
    EXPECT_EQ(messages.back().content, "the task");
    EXPECT_EQ(printed_.str(), "[warning] the checkpoint holds no message; it is not resumed\n");
  }
  write_session(4);
  temp_.write("work/" + std::string(kCheckpointFileName), "[]");
  // An empty checkpoint does not block the stored session: its 4 messages are continued with one
  // note added, giving 5.
  EXPECT_EQ(choose({false, false, "named"}).size(), 5u);
}

TEST_F(RunConversationTest, StoredSessionIsContinuedWithANote) {
  write_session(4);
  const auto messages = choose({false, false, "named"});
  ASSERT_EQ(messages.size(), 5u);
  // The added message is the fixed continue text and not the task, since append was not asked for.
  EXPECT_EQ(messages.back().content, kContinueSessionText);
  EXPECT_EQ(printed_.str(), "[RESUMED session: named (4 msgs)]\n");
}

TEST_F(RunConversationTest, AppendPrefersTheSessionThenTheCheckpoint) {
  write_checkpoint(3);
  // Without a session name the checkpoint is used: 3 messages plus the task make 4.
  auto messages = choose({false, true, std::nullopt});
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages.back().content, "the task");
  EXPECT_EQ(printed_.str(), "[RESUMED: 3 msgs + new message appended]\n");
  write_session(6);
  // The checkpoint is still on disk, yet the named session is taken: 6 messages plus the task make
  // 7. This is the reverse of the order without append.
  messages = choose({false, true, "named"});
  EXPECT_EQ(messages.size(), 7u);
  EXPECT_EQ(printed_.str(), "[RESUMED: 6 msgs + new message appended]\n");
}

TEST_F(RunConversationTest, NewRemovesTheCheckpointFiles) {
  write_checkpoint(3);
  temp_.write("work/.agent_state.meta.json", "{}");
  ASSERT_TRUE(remove_checkpoint_files(temp_ / "work"));
  EXPECT_FALSE(fs::exists(temp_ / "work" / kCheckpointFileName));
  EXPECT_FALSE(fs::exists(temp_ / "work/.agent_state.meta.json"));
  // Removing files that are already gone counts as success, so a run in a clean folder is not
  // stopped by it.
  EXPECT_TRUE(remove_checkpoint_files(temp_ / "work"));
}

TEST(RunStepsTest, ATurnThatDidNotCarryTheTaskToItsEndFailsTheRun) {
  base::testing::TempDir temp("kavrik-run-steps");
  AgentEnvSettings settings;
  settings.model = "m:1b";
  settings.workdir = temp.path().string();
  // An unusual value, so the message in the table proves that the limit is taken from the
  // settings. The 45 seconds below do the same for the environment.
  settings.max_iterations = 7;
  Agent agent(std::move(settings), std::make_unique<testing::ScriptedBackend>());
  const EnvLookup env = fixed_env({{"AGENT_APITIMEOUT", "45"}});
  struct Case {
    TurnEnding ending;
    std::string reason;
    // Empty when the ending does not fail the run.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {TurnEnding::done, "", std::nullopt},
      {TurnEnding::open, "", std::nullopt},
      {TurnEnding::iteration_cap, "",
       "the run stopped at its limit of 7 model requests without finishing"},
      {TurnEnding::timeout, "", "the run stopped: no reply from m:1b within 45 s"},
      {TurnEnding::undelivered, "report.md is missing",
       "the run finished without its deliverable: report.md is missing"},
  };
  for (const Case& c : cases) {
    // The ending is set by hand, so no turn has to run and the scripted backend needs no replies.
    agent.last_ending = c.ending;
    agent.last_ending_reason = c.reason;
    const std::optional<StepError> failed = undelivered_run(agent, env);
    // Stops on a mismatch, because the block below dereferences the expected text.
    ASSERT_EQ(failed.has_value(), c.text.has_value()) << static_cast<int>(c.ending);
    if (failed) {
      EXPECT_EQ(failed->message, *c.text);
      EXPECT_TRUE(failed->causes.empty());
    }
  }
}

}  // namespace
}  // namespace kavrik
