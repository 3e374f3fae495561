// One task run over an agent session, as kavrik run carries it: the set-up
// steps in their order, the choices of the conversation, and the step that a
// failure names.
#include "kavrik_agent/agent/task_run.h"

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include <fstream>
#include <sstream>

#include <kavrik_conversation/sessions/run_checkpoint.h>
#include <kavrik_conversation/sessions/session_files.h>

#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_tools/tools/todo_plan.h"
#include "support/fake_model_server.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelServer;
using testing::FakeReply;

// Runs whole task sessions against a fake model server and a temporary home. The server answers
// just the two requests set up here; the turn itself is a callback that stands in for the model.
// Tests build a request, change the part under test and pass it to run.
class TaskRunTest : public ::testing::Test {
 protected:
  TaskRunTest() {
    server_.on("GET", "/api/tags", FakeReply::json(R"({"models":[{"name":"m:1b","size":1}]})"));
    server_.on("GET", "/api/version", FakeReply::json(R"({"version":"0.9.0"})"));
    config_.no_start_engine = true;
  }

  // Both home folders lie inside temp_, so sessions and settings of the person running the tests
  // are neither read nor changed.
  EnvLookup env() const {
    return fixed_env({{"HOME", (temp_ / "home").string()},
                      {"KAVRIK_HOME", home_.string()},
                      {"OLLAMA_HOST", server_.base_url()},
                      {"PATH", "/usr/bin:/bin"}});
  }

  // A run of `task`, written to a task file, in the work folder whose turn
  // appends "done" and records the conversation it was given.
  TaskRunRequest request(const std::string& task) {
    // Overwrites the task of an earlier call. The stream is a temporary and closes at the end of
    // the statement, so the file is complete before the run reads it.
    std::ofstream(temp_ / "task.txt", std::ios::binary | std::ios::trunc) << task;
    TaskRunRequest request;
    request.workdir = work_;
    request.taskfile = temp_ / "task.txt";
    // Called with the work folder the run has prepared, which is why the settings take their
    // workdir from the argument and not from work_.
    request.read_settings = [](const fs::path& work_folder) {
      AgentEnvSettings settings;
      settings.model = "m:1b";
      settings.workdir = work_folder.string();
      settings.policy = turn_policy_for("general");
      settings.policy.skills.clear();
      settings.sleep_scale = 0.0F;
      return tl::expected<AgentEnvSettings, KernelError>(std::move(settings));
    };
    request.session.opening.name = "named";
    // The same name as the file that seed_leftovers writes, so a run finds that stored session.
    request.conversation.session = "named";
    // Records the conversation and budget before it adds its own message, so given_ shows exactly
    // what the set-up steps produced. It captures the fixture, which outlives the run.
    request.session.opening.run_turn =
        [this](Agent&, std::vector<Message> conversation, const std::optional<std::string>&,
               std::optional<double> budget) -> tl::expected<std::vector<Message>, KernelError> {
      given_ = conversation;
      budget_ = budget;
      conversation.push_back(Message::assistant("done"));
      return conversation;
    };
    return request;
  }

  TaskRun run(TaskRunRequest request) {
    return run_task_session(std::move(request), config_, env(), logs_);
  }

  // An old task's leftovers: a checkpoint of three messages, its elapsed
  // time, a plan, and a stored session of `stored` messages.
  void seed_leftovers(std::size_t stored) {
    // The run has not created the work folder yet, and the files below need it.
    fs::create_directories(work_);
    save_agent_state(work_ / kCheckpointFileName,
                     {Message::system("s"), Message::user("old"), Message::assistant("a")});
    std::ofstream(work_ / ".agent_state.meta.json") << R"({"elapsed_sec":900})";
    ASSERT_TRUE(save_todo(work_, {TodoItem{"old step", false}}));
    // The stored session holds assistant messages alone, so its size equals the argument with no
    // system message on top.
    std::vector<Message> messages;
    for (std::size_t i = 0; i < stored; ++i) messages.push_back(Message::assistant("stored"));
    fs::create_directories(home_ / "sessions");
    ASSERT_TRUE(save_messages_file(home_ / "sessions/named.json", messages));
  }

  FakeModelServer server_;
  base::testing::TempDir temp_{"kavrik-task-run"};
  fs::path work_ = temp_ / "work";
  fs::path home_ = temp_ / "kavrik-home";
  Config config_ = Config::defaults();
  const base::SystemClock clock_;
  // Refers to clock_, which has to be declared before it; work_ and home_ depend on temp_ in the
  // same way.
  SessionLogRegistry logs_{clock_};
  std::vector<Message> given_;
  std::optional<double> budget_;
};

TEST_F(TaskRunTest, TheChoicesOfEachFrontEndPickTheConversationAndTheNotes) {
  struct Case {
    const char* label;
    RunConversationChoice choice;
    // Messages of the stored session.
    std::size_t stored;
    // Messages the turn was given, the last one's text, the notes.
    std::size_t given;
    std::string last;
    std::string notes;
    // Covers the checkpoint and its elapsed-time file, which are kept or removed together.
    bool checkpoint_kept;
  };
  const std::string budget_line = "[time-budget] time limit of 5 min found in the prompt — 5 min";
  // A new run gets the 2 fresh messages and loses the checkpoint. Resuming gives the checkpoint's
  // 3 messages as they are, so the last text is "a" and not the task. Appending takes the 4 stored
  // messages plus the task, 5 in all, even though a checkpoint exists.
  const std::vector<Case> cases = {
      {"run, new", {true, false, "named"}, 4, 2, "do it in 5 min", budget_line + "\n", false},
      {"run, resumes the checkpoint",
       {false, false, "named"},
       4,
       3,
       "a",
       budget_line + "\n[RESUMED checkpoint: 3 msgs]\n",
       true},
      {"run, appends to the session",
       {false, true, "named"},
       4,
       5,
       "do it in 5 min",
       budget_line + "\n[RESUMED: 4 msgs + new message appended]\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Seeded again for each case, because a new run deletes the leftovers that the next case
    // relies on.
    seed_leftovers(c.stored);
    TaskRunRequest opening = request("do it in 5 min");
    opening.conversation = c.choice;
    std::ostringstream notes;
    opening.notes = &notes;
    const TaskRun ran = run(std::move(opening));
    ASSERT_FALSE(ran.failure) << ran.failure->text();
    ASSERT_NE(ran.session, nullptr);
    // Stops on a wrong size, so that back() is not called on an empty conversation.
    ASSERT_EQ(given_.size(), c.given);
    EXPECT_EQ(given_.back().content, c.last);
    // 5 minutes are 300 seconds. The 900 seconds stored by the old run are not taken off, not even
    // when its checkpoint is resumed.
    EXPECT_EQ(budget_, 300.0);
    // The budget line comes first, which fixes the order of the steps: the budget is chosen before
    // the conversation.
    EXPECT_EQ(notes.str(), c.notes);
    EXPECT_EQ(fs::exists(work_ / kCheckpointFileName), c.checkpoint_kept);
    EXPECT_EQ(fs::exists(work_ / ".agent_state.meta.json"), c.checkpoint_kept);
    // A fresh conversation drops the old plan; a resumed one keeps it.
    EXPECT_EQ(load_todo(work_).size(), c.given == 2 ? 0u : 1u);
    // The session keeps what the turn returned, not the conversation it was given.
    EXPECT_EQ(ran.session->conversation().back().content, "done");
  }
}

TEST_F(TaskRunTest, WithoutANotesStreamNoLineIsWrittenAndTheOptionsBudgetApplies) {
  TaskRunRequest opening = request("plain");
  // The task names no time, so the option is used: 90 minutes are 5400 seconds.
  opening.time_budget = "90m";
  const TaskRun ran = run(std::move(opening));
  ASSERT_FALSE(ran.failure) << ran.failure->text();
  EXPECT_EQ(budget_, 5400.0);
  EXPECT_EQ(given_.size(), 2u);
}

TEST_F(TaskRunTest, AFailureNamesItsStepAndStopsTheRunThere) {
  // A plain file where a parent folder is needed, so the work folder below it cannot be created.
  std::ofstream(temp_ / "blocker") << "a file";
  const fs::path blocked = temp_ / "blocker/work";
  const auto settings_fail = [](const fs::path&) -> tl::expected<AgentEnvSettings, KernelError> {
    return tl::unexpected(KernelError::Config{"AGENT_CTX=12k: invalid digit"});
  };
  const auto turn_fail =
      [](Agent&, std::vector<Message>, const std::optional<std::string>&,
         std::optional<double>) -> tl::expected<std::vector<Message>, KernelError> {
    return tl::unexpected(KernelError::Ollama{"the model is gone"});
  };
  struct Case {
    const char* label;
    // Applied after the defaults are set, so it breaks one step and leaves the others able to
    // succeed.
    std::function<void(TaskRunRequest&)> change;
    TaskRunStep step;
    std::string text;
    std::vector<std::string> causes;
    // Whether the session was created, and with it whether on_open was called.
    bool opened;
    // Whether the fresh task's checkpoint and plan are gone.
    bool cleaned;
  };
  // The rows follow the order of the steps: work folder, task file, settings, turn. A failure in
  // the first three leaves the old checkpoint and plan untouched although a new conversation was
  // asked for; they are gone once the turn has been reached, so wrong settings do not cost the
  // user the old state.
  const std::vector<Case> cases = {
      {"work folder made absolute",
       [&](TaskRunRequest& r) { r.workdir = blocked; },
       TaskRunStep::work_folder,
       "creating " + blocked.string(),
       {"Not a directory"},
       false,
       false},
      {"task file",
       [&](TaskRunRequest& r) { r.taskfile = temp_ / "missing.txt"; },
       TaskRunStep::task,
       "reading " + (temp_ / "missing.txt").string(),
       {"No such file or directory"},
       false,
       false},
      {"settings, leftovers kept",
       [&](TaskRunRequest& r) { r.read_settings = settings_fail; },
       TaskRunStep::settings,
       "config: AGENT_CTX=12k: invalid digit",
       {},
       false,
       false},
      {"turn",
       [&](TaskRunRequest& r) { r.session.opening.run_turn = turn_fail; },
       TaskRunStep::turn,
       "model server: the model is gone",
       {},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    seed_leftovers(1);
    TaskRunRequest opening = request("the task");
    opening.conversation.new_session = true;
    bool on_open = false;
    opening.session.on_open = [&on_open](AgentSession&) { on_open = true; };
    c.change(opening);
    const TaskRun ran = run(std::move(opening));
    ASSERT_TRUE(ran.failure);
    EXPECT_EQ(ran.failure->step, c.step);
    EXPECT_EQ(ran.failure->text(), c.text);
    // Settings and turn failures may hold a KernelError, which has no list of causes, so the
    // causes are compared just for a StepError.
    if (const auto* step_error = std::get_if<StepError>(&ran.failure->error)) {
      EXPECT_EQ(step_error->causes, c.causes);
    }
    // A failed turn still hands back its session, because the session was open by then.
    EXPECT_EQ(ran.session != nullptr, c.opened);
    EXPECT_EQ(on_open, c.opened);
    EXPECT_EQ(!fs::exists(work_ / kCheckpointFileName), c.cleaned);
    EXPECT_EQ(load_todo(work_).empty(), c.cleaned);
  }
}

TEST_F(TaskRunTest, AChatOpensOverItsStoredConversationWithTheOptionsBudget) {
  seed_leftovers(3);
  ChatRequest chat;
  chat.workdir = work_;
  // Borrows the settings callback from a run request; the empty task file written on the way plays
  // no part in a chat.
  chat.read_settings = request("").read_settings;
  chat.time_budget = "1.5h";
  chat.session.opening.name = "named";
  bool on_open = false;
  chat.session.on_open = [&on_open](AgentSession&) { on_open = true; };
  std::ostringstream notes;
  chat.notes = &notes;
  auto opened = open_chat_session(std::move(chat), config_, env(), logs_);
  ASSERT_TRUE(opened) << opened.error().text();
  // 1.5 hours are 5400 seconds. The chat hands the budget back to its caller, as no turn runs
  // while it is opened.
  EXPECT_EQ(opened->budget_secs, 5400.0);
  EXPECT_EQ(notes.str(), "[time-budget] CLI limit 90 min (1.5 h)\n");
  EXPECT_TRUE(on_open);
  // The three stored messages are loaded as they are, with neither a task nor a continue note
  // added.
  EXPECT_EQ(opened->session->conversation().size(), 3u);
  // A chat leaves the run checkpoint and the plan alone.
  EXPECT_TRUE(fs::exists(work_ / kCheckpointFileName));
  EXPECT_EQ(load_todo(work_).size(), 1u);

  std::ofstream(temp_ / "blocker") << "a file";
  ChatRequest blocked;
  blocked.workdir = temp_ / "blocker/work";
  blocked.read_settings = request("").read_settings;
  const auto failed = open_chat_session(std::move(blocked), config_, env(), logs_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, TaskRunStep::work_folder);
  // For a chat the text is the system's reason alone, where a task run reports "creating" and the
  // path and lists this reason as a cause.
  EXPECT_EQ(failed.error().text(), "Not a directory");
}

}  // namespace
}  // namespace kavrik
