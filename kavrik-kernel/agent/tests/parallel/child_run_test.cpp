/*
 * Checks how one item of a plan is run as a child process: its folder, command and environment,
 * the polling with time limit and audits, the grading of the result, the retries and the closing
 * event. A fake launcher supplies the hooks and records launches, sleeps, kills and events, so
 * long time limits need no waiting. run_child reads its limits from the context and writes its
 * result into the outcome it is given, which is why tests with several rounds reset both. The last
 * test drives the worker that takes items from a queue.
 */
#include "kavrik_agent/parallel/child_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parallel/fake_children.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using testing::FakeChildScript;
using testing::FakeLauncher;
using testing::file_text;
using testing::TempFolder;

// A child that keeps running until it is killed.
FakeChildScript endless_child() {
  FakeChildScript script;
  // A negative count means the child never exits by itself, so a test that uses it ends only if
  // the code under test kills the child.
  script.polls_before_exit = -1;
  return script;
}

// A child that exits with code 1 and leaves a file, so the grading calls it
// failed rather than a model that would not load.
FakeChildScript failing_child() {
  FakeChildScript script = testing::finishing_child("half.txt");
  script.exit_code = 1;
  return script;
}

class ChildRunTest : public ::testing::Test {
 protected:
  ChildRunTest() {
    context_.child_program = "/opt/kavrik/kavrik";
    context_.hooks = launcher_.hooks();
    // Made here because tests raise and read the flag through this pointer.
    context_.cancel = std::make_shared<std::atomic<bool>>(false);
    // Off by default, so that a test sees a single launch unless it asks for more.
    context_.config.max_retries = 0;
    outcome_.item = PlanItem{"7", "Convert a.txt to upper case", "", false};
  }

  void run(std::uint64_t depth = 0) {
    // The closing 3 is the number of items in the dispatch and comes back as "total" in the
    // events; the item itself has index 0.
    run_child(context_, outcome_, dispatch_, "coder:3b", depth, 3);
  }

  TempFolder folder_;
  // The last part of this path is used in the session ids, so the expected ids below contain it.
  // Needs folder_ to be built first.
  const std::filesystem::path dispatch_ = folder_ / "work/_dispatch/20250301_142233";
  FakeLauncher launcher_;
  DispatchContext context_;
  ChildOutcome outcome_;
};

TEST_F(ChildRunTest, StartsKavrikRunInItsPartitionWithASandboxedEnvironment) {
  // The child gets a chosen environment, not a copy: PATH passes, the stream and time budget
  // settings are dropped, AGENT_PARALLEL is turned from 1 to 0, and AGENT_CTX is replaced by the
  // child_ctx set below.
  context_.env = {
      {"PATH", "/usr/bin"},    {"AGENT_STREAM", "1"},   {"AGENT_TIME_BUDGET_SEC", "600"},
      {"OSTRAVEL_DEPTH", "2"}, {"AGENT_PARALLEL", "1"}, {"AGENT_CTX", "32768"}};
  context_.config.child_ctx = 4096;
  run();

  ASSERT_EQ(launcher_.launches().size(), 1U);
  const ChildLaunch launch = launcher_.launches()[0];
  const std::filesystem::path partition = dispatch_ / "task01";
  // The match is exact in order and number, so a new argument has to be added here too.
  EXPECT_THAT(launch.command,
              ElementsAre("/opt/kavrik/kavrik", "run", "coder:3b", (partition / "task.md").string(),
                          partition.string(), "--session", "disp_20250301_142233_01", "--new"));
  EXPECT_EQ(launch.env, (std::map<std::string, std::string>{{"AGENT_CHILD_SANDBOX", "1"},
                                                            {"AGENT_CTX", "4096"},
                                                            {"AGENT_PARALLEL", "0"},
                                                            {"PATH", "/usr/bin"},
                                                            {"PELLIMAR_DEPTH", "1"}}));
  EXPECT_EQ(launch.workdir, partition);
  EXPECT_EQ(launch.log_path, partition / "agent.log");
  EXPECT_EQ(file_text(partition / "task.md"),
            "[simple] Convert a.txt to upper case\n"
            "\n"
            "Constraints:\n"
            "- Create the output file in THIS directory only (relative path, no drive letters, "
            "no ..).\n"
            "- One input/output scope, no cross-file dependencies, do not delete or overwrite "
            "anything.\n"
            "- If you cannot complete it deterministically, call finish(summary=\"FAILED: "
            "reason\").\n");
  EXPECT_EQ(outcome_.status, ChildStatus::ok);
  EXPECT_EQ(outcome_.files, std::vector<std::string>{"task01.txt"});
  EXPECT_EQ(outcome_.exit_code, 0);
  EXPECT_EQ(outcome_.partition_dir, partition);
  // There is one event only: the child ended before an audit was due. Its index counts from 0,
  // while the folder task01 counts from 1.
  EXPECT_THAT(launcher_.events(), ElementsAre(base::Json{{"phase", "progress"},
                                                         {"index", 0},
                                                         {"total", 3},
                                                         {"task", "Convert a.txt to upper case"},
                                                         {"status", "ok"},
                                                         {"denies", 0},
                                                         {"severes", 0}}));
}

TEST_F(ChildRunTest, PartitionAndSessionNames) {
  // The number is the index plus one, padded to two digits but never cut: 0 gives 01 and 99 gives
  // 100. A first attempt adds no suffix; later ones add their number, so a retry never shares a
  // folder or session with the attempt before it.
  EXPECT_EQ(partition_folder(dispatch_, 0, 0), dispatch_ / "task01");
  EXPECT_EQ(partition_folder(dispatch_, 0, 1), dispatch_ / "task01_retry1");
  EXPECT_EQ(partition_folder(dispatch_, 99, 0), dispatch_ / "task100");
  EXPECT_EQ(child_session_id(dispatch_, 0, 0), "disp_20250301_142233_01");
  EXPECT_EQ(child_session_id(dispatch_, 0, 1), "disp_20250301_142233_01_r1");
  EXPECT_EQ(child_session_id(dispatch_, 99, 0), "disp_20250301_142233_100");
  // The path now ends in a separator and so has an empty file name; the id must still use the name
  // of the folder.
  EXPECT_EQ(child_session_id(dispatch_ / "", 2, 0), "disp_20250301_142233_03");
}

TEST_F(ChildRunTest, HardTimeOutKillsTheChild) {
  const struct {
    double seconds;
    const char* reason;
  } cases[] = {{90.5, "hard_timeout(90.5s)"}, {900, "hard_timeout(900s)"}};
  for (const auto& c : cases) {
    FakeLauncher launcher;
    launcher.script = [](const ChildLaunch&) { return endless_child(); };
    // Each round has its own launcher so that its records start empty; the hooks in the context
    // have to follow it.
    context_.hooks = launcher.hooks();
    context_.config.per_task_timeout_s = c.seconds;
    context_.config.poll_interval_s = 0.5;
    outcome_ = ChildOutcome{};
    run();
    EXPECT_EQ(outcome_.status, ChildStatus::timeout) << c.reason;
    EXPECT_EQ(outcome_.reason, c.reason);
    // A killed child has no exit code, which differs from an exit with 0.
    EXPECT_FALSE(outcome_.exit_code.has_value());
    EXPECT_EQ(launcher.kills(), 1);
    // The deadline passes on the first poll after it.
    EXPECT_EQ(launcher.sleeps().size(), static_cast<std::size_t>(c.seconds / 0.5) + 1) << c.reason;
    EXPECT_EQ(launcher.events().back()["reason"], c.reason);
  }
  // Even a huge limit is written as plain digits, without an exponent.
  EXPECT_EQ(hard_timeout_reason(1e20), "hard_timeout(100000000000000000000s)");
}

TEST_F(ChildRunTest, PollIntervalAndAuditPeriod) {
  const struct {
    double poll;
    double audit;
    // Out of 250 cycles: one in 100 gives 2 events, every one gives 250, and one in 10 gives 25.
    std::size_t running_events;
  } cases[] = {
      // 0 s polls sleep 1 ms; the audit runs every 5 / 0.05 = 100 cycles.
      {0, 5, 2},
      // Audits in every cycle.
      {0, 0, 250},
      // The defaults: every 10th cycle.
      {0.5, 5, 25},
  };
  for (const auto& c : cases) {
    FakeLauncher launcher;
    launcher.script = [](const ChildLaunch&) {
      FakeChildScript script = testing::finishing_child("out.txt");
      // Fixes the number of cycles, so the events depend on the two intervals alone.
      script.polls_before_exit = 250;
      return script;
    };
    context_.hooks = launcher.hooks();
    context_.config.poll_interval_s = c.poll;
    context_.config.audit_poll_interval_s = c.audit;
    outcome_ = ChildOutcome{};
    outcome_.item.text = "t";
    run();
    EXPECT_EQ(outcome_.status, ChildStatus::ok);
    const std::vector<double> sleeps = launcher.sleeps();
    ASSERT_EQ(sleeps.size(), 250U);
    EXPECT_EQ(sleeps[0], c.poll == 0 ? 0.001 : c.poll);
    const std::vector<base::Json> events = launcher.events();
    // The extra one is the closing event.
    ASSERT_EQ(events.size(), c.running_events + 1) << c.poll << " " << c.audit;
    EXPECT_EQ(events[0]["status"], "running");
  }
}

TEST_F(ChildRunTest, SevereAuditStopsTheChildAndIsRetriedOnlyWhenAllowed) {
  for (const bool retry_on_severe : {false, true}) {
    FakeLauncher launcher;
    launcher.script = [](const ChildLaunch& launch) {
      // Written at launch, so the first audit already finds one denied and one severe entry.
      testing::write_file(launch.workdir / "audit.log",
                          R"({"verdict":"deny","target":"ls"})"
                          "\n"
                          R"({"verdict":"severe","target":"rm -rf /","severity":"severe"})"
                          "\n");
      // The child would go on for ever, so only the audit can end this run.
      return endless_child();
    };
    context_.hooks = launcher.hooks();
    // A retry is allowed by number in both rounds; retry_on_severe alone decides whether it
    // happens.
    context_.config.max_retries = 1;
    context_.config.retry_on_severe = retry_on_severe;
    outcome_ = ChildOutcome{};
    run();
    EXPECT_EQ(outcome_.status, ChildStatus::severe);
    EXPECT_EQ(outcome_.reason, "severe_violation(audit found dangerous behaviour)");
    EXPECT_EQ(outcome_.audit.severe, 1U);
    EXPECT_EQ(launcher.launches().size(), retry_on_severe ? 2U : 1U);
    EXPECT_EQ(launcher.kills(), retry_on_severe ? 2 : 1);
    // Counts belong to the last attempt and are not added up: after two attempts with one severe
    // entry each this is still 1.
    EXPECT_EQ(launcher.events().back()["severes"], 1);
    EXPECT_EQ(launcher.events().back()["denies"], 1);
  }
}

TEST_F(ChildRunTest, FailedChildIsRetriedUpToMaxRetries) {
  for (const std::uint64_t retries : {0, 1}) {
    FakeLauncher launcher;
    launcher.script = [](const ChildLaunch&) { return failing_child(); };
    context_.hooks = launcher.hooks();
    context_.config.max_retries = retries;
    outcome_ = ChildOutcome{};
    run();
    EXPECT_EQ(outcome_.status, ChildStatus::failed);
    EXPECT_EQ(outcome_.reason, "child_exit_1");
    EXPECT_EQ(outcome_.exit_code, 1);
    // Attempts count from 0, so the last one equals the number of retries, and there is one launch
    // more than that.
    EXPECT_EQ(outcome_.attempt, retries);
    ASSERT_EQ(launcher.launches().size(), retries + 1);
    if (retries == 1) {
      EXPECT_EQ(launcher.launches()[1].workdir, dispatch_ / "task01_retry1");
      // Position 6 is the value after "--session". The retry needs its own id as well as its own
      // folder.
      EXPECT_EQ(launcher.launches()[1].command[6], "disp_20250301_142233_01_r1");
      EXPECT_EQ(outcome_.partition_dir, dispatch_ / "task01_retry1");
    }
    // One final event, however many attempts.
    EXPECT_EQ(launcher.events().size(), 1U);
  }
}

TEST_F(ChildRunTest, LoadFailureStopsTheDispatchButNotTheAgent) {
  launcher_.script = [](const ChildLaunch& launch) {
    // This log text, together with exit code 1 and no output file, is graded as a load failure
    // instead of a plain failed child.
    testing::write_file(launch.workdir / "agent.log", "Error: model not found\n");
    FakeChildScript script;
    script.exit_code = 1;
    return script;
  };
  context_.config.max_retries = 3;
  run();
  EXPECT_EQ(outcome_.status, ChildStatus::load_failure);
  EXPECT_EQ(outcome_.reason, "child_model_load_failure(exit 1)");
  // Three retries were allowed, but a load failure uses none of them.
  EXPECT_EQ(launcher_.launches().size(), 1U);
  // Two separate flags: abort ends this dispatch, cancel belongs to the agent above it and must
  // stay down. stopped() is true although only abort is raised.
  EXPECT_TRUE(context_.abort->load());
  EXPECT_FALSE(context_.cancel->load());
  EXPECT_TRUE(context_.stopped());
}

TEST_F(ChildRunTest, CancelKillsARunningChild) {
  launcher_.script = [this](const ChildLaunch&) {
    // Raised during the launch, so the run has passed its check at the start and has to notice the
    // flag while the child is running.
    context_.cancel->store(true);
    return endless_child();
  };
  context_.config.max_retries = 1;
  run();
  EXPECT_EQ(outcome_.status, ChildStatus::aborted);
  EXPECT_EQ(outcome_.reason, "aborted_by_user");
  EXPECT_EQ(launcher_.kills(), 1);
  EXPECT_EQ(launcher_.launches().size(), 1U);
  // The retry's start sees the flag and ends the run without a final event.
  EXPECT_TRUE(launcher_.events().empty());
}

TEST_F(ChildRunTest, StartFailuresAreFinal) {
  context_.config.max_retries = 2;
  ChildHooks hooks = launcher_.hooks();
  // Only the spawn hook is replaced, so this launcher records no launch in the first half.
  hooks.spawn = [](const ChildLaunch&) -> tl::expected<SubagentChild, std::string> {
    return tl::unexpected(std::string("No such file or directory"));
  };
  context_.hooks = hooks;
  run();
  EXPECT_EQ(outcome_.status, ChildStatus::failed);
  EXPECT_EQ(outcome_.reason, "spawn_error(No such file or directory)");

  // A partition folder that cannot be made: a file stands in its way.
  std::filesystem::remove_all(dispatch_ / "task01");
  // The first half made this folder, so it had to be removed before a file could take its name.
  testing::write_file(dispatch_ / "task01", "");
  outcome_ = ChildOutcome{};
  context_.hooks = launcher_.hooks();
  run();
  EXPECT_EQ(outcome_.status, ChildStatus::failed);
  // Only the start is compared, because the rest depends on the system's own error text.
  EXPECT_THAT(outcome_.reason, ::testing::StartsWith("child_error("));
  // The second half fails before it reaches the spawn hook, so the list is still empty.
  EXPECT_TRUE(launcher_.launches().empty());
}

TEST_F(ChildRunTest, EventTaskIsCutAtSixtyCharacters) {
  // The text has 61 characters in 63 bytes, as each of the last two takes two bytes. The cut keeps
  // 60 characters, which is 61 bytes; counting bytes instead would split a character.
  outcome_.item.text = std::string(59, 'a') + "\xC3\xA9\xC3\xA9";
  run();
  EXPECT_EQ(launcher_.events().back()["task"], std::string(59, 'a') + "\xC3\xA9");
}

TEST(ChildWorkerTest, APanickingRunFailsItsItemAndTheWorkerGoesOn) {
  TempFolder folder;
  FakeLauncher launcher;
  DispatchContext context;
  context.hooks = launcher.hooks();
  // The wrapper needs its own copy of the hooks: if it called through the context, it would reach
  // itself again.
  ChildHooks hooks = context.hooks;
  context.hooks.spawn = [hooks](const ChildLaunch& launch) {
    // Throws instead of returning an error, and only for the first item, whose index 0 gives the
    // folder task01.
    if (launch.workdir.filename() == "task01") throw std::runtime_error("boom");
    return hooks.spawn(launch);
  };
  ChildOutcomes queue;
  ChildOutcomes results;
  for (std::uint64_t i = 0; i < 2; ++i) {
    ChildOutcome outcome;
    outcome.item = PlanItem{std::to_string(i + 1), "item", "", false};
    // The index decides the folder name, so it has to differ between the items.
    outcome.index = i;
    queue.push(std::move(outcome));
  }
  // Runs on this thread and returns when the queue is empty, so the results are complete and in
  // queue order.
  run_child_worker(context, queue, folder / "d", "m", 0, 2, results);
  const std::vector<ChildOutcome> done = results.take_all();
  ASSERT_EQ(done.size(), 2U);
  EXPECT_EQ(done[0].status, ChildStatus::failed);
  // The text of the exception is not passed on; the reason is a fixed one.
  EXPECT_EQ(done[0].reason, "child_error(panic in dispatcher)");
  EXPECT_EQ(done[1].status, ChildStatus::ok);
}

}  // namespace
}  // namespace kavrik
