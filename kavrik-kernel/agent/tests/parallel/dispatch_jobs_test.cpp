/*
 * Runs execute_parallel_dispatch against pretend children and checks what it leaves behind: files
 * copied into the work folder, items marked in the plan file, emitted events and the summary
 * message added to the conversation. The fixture supplies two items and a matching plan on disk; a
 * test adjusts the setup, the probe result or the child script, calls dispatch(), then reads the
 * collected lines and phases. Those collections grow with each call, so a test that dispatches
 * twice clears the one it reads. Two smaller tests at the end cover the naming of run folders and
 * the default child program.
 */
#include "kavrik_agent/parallel/dispatch_jobs.h"

#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_agent/parallel/plan_file.h"
#include "parallel/fake_children.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using testing::FakeChildScript;
using testing::FakeLauncher;
using testing::file_text;
using ::testing::HasSubstr;
using testing::TempFolder;

// The summary tests compare whole lines, so these three texts must equal the dispatcher's wording
// to the letter. The check line closes the summary; each head appears only when its list has
// items.
constexpr const char* kCheckLine = "Check the artefacts above against your plan, then carry on.";
constexpr const char* kFallbackHead =
    "The following items were not completed by their sub-tasks; do them yourself as originally "
    "planned:";
constexpr const char* kCopiedHead =
    "The following items were completed by parallel sub-tasks; their output files are in the "
    "current working directory (use them as they are, do not redo them):";

class DispatchJobsTest : public ::testing::Test {
 protected:
  DispatchJobsTest() {
    setup_.config.enabled = true;
    setup_.config.child_model = "coder:3b";
    // Kept below the default probe answer of 5, so the cap decides the number of workers unless a
    // test lowers the probe.
    setup_.config.hard_cap = 2;
    setup_.child_program = "/nonexistent/kavrik";
    setup_.cancel = std::make_shared<std::atomic<bool>>(false);
    setup_.launcher = launcher_.hooks();
    // The lambda reads reprobed_ when it is called, not when it is built, so a test can still
    // change the capacity after the fixture is set up. Zero stands for no room at all.
    setup_.probe = [this](std::string_view, const ParallelConfig&) {
      CapacityPlan plan;
      plan.max_parallel = reprobed_;
      return plan;
    };
    // These items must agree with the plan file written below by id: the dispatcher is handed this
    // list, while the tests look for the done marks in the file.
    items_ = {PlanItem{"1", "Convert a.txt to upper case", "", false},
              PlanItem{"2", "Convert b.txt to upper case", "", false}};
    folder_.write("plan/todo.json", R"([{"id":"1","item":"Convert a.txt to upper case"},)"
                                    R"({"id":"2","item":"Convert b.txt to upper case"}])");
  }

  std::vector<Message> dispatch() {
    return execute_parallel_dispatch({Message::system("s"), Message::user("do it")}, items_,
                                     "coder:3b", workdir(), folder_ / "plan", 0, setup_,
                                     [this](DispatchEvent event) {
                                       // An event holds either a text line or a JSON phase record.
                                       // std::get in the other branch would throw if a third kind
                                       // were added.
                                       if (auto* line = std::get_if<std::string>(&event.value)) {
                                         lines_.push_back(*line);
                                       } else {
                                         phases_.push_back(std::get<base::Json>(event.value));
                                       }
                                     });
  }

  // The fixture does not create this folder. Tests that place something in it beforehand create it
  // themselves.
  std::filesystem::path workdir() const { return folder_ / "work"; }

  // Splits the last message into lines without its tag. Fewer than three messages means that
  // nothing was added to the two that dispatch() passes in, and the result is then empty.
  std::vector<std::string> summary_lines(const std::vector<Message>& messages) const {
    std::vector<std::string> lines;
    if (messages.size() < 3) return lines;
    std::string_view text = messages.back().content;
    EXPECT_TRUE(text.starts_with("[parallel-dispatch] "));
    // Twenty is the length of "[parallel-dispatch] ", with its closing space.
    text.remove_prefix(20);
    while (true) {
      const std::size_t end = text.find('\n');
      // Each line is copied out of the view, so the result outlives the messages even when they
      // are a temporary. On the last line end is npos, and substr then takes all that remains.
      lines.emplace_back(text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    return lines;
  }

  TempFolder folder_;
  // Declared before setup_, and so destroyed after it, because the hooks stored in setup_ point
  // back to this launcher.
  FakeLauncher launcher_;
  DispatchSetup setup_;
  std::uint64_t reprobed_ = 5;
  std::vector<PlanItem> items_;
  std::vector<std::string> lines_;
  std::vector<base::Json> phases_;
};

TEST_F(DispatchJobsTest, EveryChildOkCopiesBackAndMarksThePlan) {
  const std::vector<Message> after = dispatch();
  EXPECT_THAT(summary_lines(after),
              ElementsAre(kCopiedHead, "- task01.txt", "- task02.txt", kCheckLine));
  EXPECT_EQ(after.back().role, Role::User);
  EXPECT_EQ(file_text(workdir() / "task01.txt"), "output\n");
  EXPECT_EQ(lines_, std::vector<std::string>{"[parallel] [1] completed and copied back: "
                                             "task01.txt | [2] completed and copied back: "
                                             "task02.txt"});
  const std::vector<PlanItem> plan = read_plan_items(folder_ / "plan/todo.json");
  ASSERT_EQ(plan.size(), 2U);
  EXPECT_TRUE(plan[0].done && plan[1].done);
  EXPECT_THAT(file_text(folder_ / "plan/todo.json"), HasSubstr("\"note\": \"done-by-subagent\""));

  // The expected counts fit one event per started child between start and done: four here with two
  // children, three when only one starts, two when there are no items.
  ASSERT_EQ(phases_.size(), 4U);
  EXPECT_EQ(phases_[0]["phase"], "start");
  EXPECT_EQ(phases_[0]["total"], 2);
  EXPECT_EQ(phases_[0]["model"], "coder:3b");
  EXPECT_EQ(phases_[0]["max_parallel"], 2);
  // Fifteen characters fit a run id of eight digits, an underscore and six digits, the shape used
  // in the folder test below.
  EXPECT_EQ(phases_[0]["run_id"].get<std::string>().size(), 15U);
  EXPECT_EQ(phases_[1]["phase"], "progress");
  const base::Json& done = phases_[3];
  EXPECT_EQ(done["phase"], "done");
  EXPECT_EQ(done["ok"], 2);
  EXPECT_EQ(done["failed"], 0);
  EXPECT_EQ(done["fallback"], 0);
  EXPECT_EQ(done["severe_violations"], 0);
  EXPECT_EQ(done["aborted"], false);
  EXPECT_TRUE(done["elapsed_s"].is_number());
}

TEST_F(DispatchJobsTest, WorkersAreTheSmallerOfHardCapAndTheReprobe) {
  const struct {
    std::uint64_t reprobed;
    // The expected value is min(hard_cap, reprobed): min(2, 5) = 2, then min(2, 1) = 1.
    int workers;
  } cases[] = {{5, 2}, {1, 1}};
  for (const auto& c : cases) {
    reprobed_ = c.reprobed;
    phases_.clear();
    (void)dispatch();
    ASSERT_FALSE(phases_.empty());
    EXPECT_EQ(phases_[0]["max_parallel"], c.workers);
    // Without this the second round would find task01.txt and task02.txt from the first and end in
    // overwrite conflicts.
    std::filesystem::remove_all(workdir());
  }
}

TEST_F(DispatchJobsTest, CapacityLostBeforeSpawnRunsNothing) {
  reprobed_ = 0;
  const std::vector<Message> after = dispatch();
  // The run stops before its start event, so neither a phase nor a launch is recorded, yet each
  // item still reaches the main model through the fallback list.
  EXPECT_TRUE(phases_.empty());
  EXPECT_TRUE(launcher_.launches().empty());
  EXPECT_THAT(summary_lines(after),
              ElementsAre(kFallbackHead,
                          "- (1) Convert a.txt to upper case  [reason: capacity_lost_before_spawn]",
                          "- (2) Convert b.txt to upper case  [reason: capacity_lost_before_spawn]",
                          kCheckLine));
}

TEST_F(DispatchJobsTest, AnExistingTargetIsAConflictUnlessOverwriteIsAllowed) {
  folder_.write("work/task01.txt", "mine\n");
  std::vector<Message> after = dispatch();
  EXPECT_EQ(file_text(workdir() / "task01.txt"), "mine\n");
  // The whole run is reported in one line joined with " | ". Item 1 appears twice, once for the
  // conflict and once as handed over to the main model.
  EXPECT_EQ(lines_,
            std::vector<std::string>{
                "[parallel] [1] some artefacts conflicted and were not overwritten: task01.txt | "
                "[2] completed and copied back: task02.txt | [1] not completed (failed: "
                "overwrite_conflict(the parent directory already has a file of that name; not "
                "overwritten by default)); the main model takes over"});
  EXPECT_FALSE(read_plan_items(folder_ / "plan/todo.json")[0].done);
  EXPECT_THAT(summary_lines(after),
              ElementsAre(kCopiedHead, "- task02.txt", kFallbackHead,
                          "- (1) Convert a.txt to upper case  [reason: overwrite_conflict(the "
                          "parent directory already has a file of that name; not overwritten by "
                          "default)]",
                          kCheckLine));

  // By now task02.txt exists too, copied by the first run, so the second run has to overwrite both
  // files.
  setup_.config.allow_overwrite_existing = true;
  lines_.clear();
  after = dispatch();
  EXPECT_EQ(file_text(workdir() / "task01.txt"), "output\n");
  EXPECT_TRUE(read_plan_items(folder_ / "plan/todo.json")[0].done);
}

TEST_F(DispatchJobsTest, ALinkAtTheTargetIsAlwaysAConflict) {
  setup_.config.allow_overwrite_existing = true;
  std::filesystem::create_directories(workdir());
  // The first link dangles and the second leads to a real file. A copy that followed them would
  // create "nowhere" or change outside.txt, which is what the checks below rule out even with
  // overwriting allowed.
  std::filesystem::create_symlink(folder_ / "nowhere", workdir() / "task01.txt");
  folder_.write("outside.txt", "outside\n");
  std::filesystem::create_symlink(folder_ / "outside.txt", workdir() / "task02.txt");
  (void)dispatch();
  EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere"));
  EXPECT_EQ(file_text(folder_ / "outside.txt"), "outside\n");
  EXPECT_TRUE(std::filesystem::is_symlink(workdir() / "task01.txt"));
  EXPECT_THAT(lines_.at(0), HasSubstr("[1] some artefacts conflicted"));
  EXPECT_THAT(lines_.at(0), HasSubstr("[2] some artefacts conflicted"));
}

TEST_F(DispatchJobsTest, OutputsInSubFoldersAndNeverThroughALinkedFolder) {
  launcher_.script = [](const ChildLaunch& launch) {
    // Naming the file after the partition folder keeps the two outputs apart: task01 yields
    // out/task01.md.
    return testing::finishing_child("out/" + launch.workdir.filename().string() + ".md");
  };
  std::filesystem::create_directories(workdir());
  (void)dispatch();
  EXPECT_EQ(file_text(workdir() / "out/task01.md"), "output\n");
  EXPECT_EQ(file_text(workdir() / "out/task02.md"), "output\n");

  const std::filesystem::path elsewhere = folder_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // The real folder has to go first, since a link cannot be created under a name that is taken.
  std::filesystem::remove_all(workdir() / "out");
  std::filesystem::create_directory_symlink(elsewhere, workdir() / "out");
  EXPECT_FALSE(copy_output_file(folder_ / "outside.txt", workdir(), "out/task01.md"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(DispatchJobsTest, LoadFailureCancelsTheDispatchOnly) {
  // One worker makes the launch count certain: the first child fails before a second can start.
  // With two workers another child might already be running.
  setup_.config.hard_cap = 1;
  items_.push_back(PlanItem{"3", "Convert c.txt to upper case", "", false});
  launcher_.script = [](const ChildLaunch& launch) {
    testing::write_file(launch.workdir / "agent.log", "Error: model not found\n");
    FakeChildScript script;
    script.exit_code = 1;
    return script;
  };
  const std::vector<Message> after = dispatch();
  EXPECT_EQ(launcher_.launches().size(), 1U);
  // The caller's flag must stay false. The dispatch ends itself without cancelling whatever else
  // watches that flag.
  EXPECT_FALSE(setup_.cancel->load());
  const std::vector<std::string> lines = summary_lines(after);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Parallel dispatch was cancelled.");
  EXPECT_THAT(lines, ::testing::Contains("- (2) Convert b.txt to upper case  [reason: "
                                         "aborted_by_user]"));
  ASSERT_EQ(phases_.size(), 3U);
  EXPECT_EQ(phases_.back()["aborted"], true);
  // All three items count as failed, including the two that never started and are listed as
  // aborted_by_user.
  EXPECT_EQ(phases_.back()["failed"], 3);
}

TEST_F(DispatchJobsTest, ItemTextsAreCutInTheSummary) {
  // No capacity is the shortest way to a summary that lists the item, as no child has to run.
  reprobed_ = 0;
  items_ = {PlanItem{"9", std::string(130, 'x'), "", false}};
  const std::vector<std::string> lines = summary_lines(dispatch());
  ASSERT_EQ(lines.size(), 3U);
  // Of the 130 characters the first 120 remain, with no mark where the text was cut.
  EXPECT_EQ(lines[1], "- (9) " + std::string(120, 'x') + "  [reason: capacity_lost_before_spawn]");
}

TEST_F(DispatchJobsTest, NoItemsStillRunsButAddsNoMessage) {
  items_.clear();
  const std::vector<Message> after = dispatch();
  // Only the two original messages come back, although the run still emits start and done and
  // creates its folder.
  EXPECT_EQ(after.size(), 2U);
  ASSERT_EQ(phases_.size(), 2U);
  EXPECT_EQ(phases_[0]["total"], 0);
  EXPECT_EQ(phases_[1]["total"], 0);
  EXPECT_TRUE(std::filesystem::is_directory(workdir() / "_dispatch"));
}

TEST(DispatchFolderTest, TwoRunsInOneSecondGetTheirOwnFolders) {
  TempFolder folder;
  auto first = make_dispatch_folder(folder / "w", "_dispatch", "20250301_142233");
  auto second = make_dispatch_folder(folder / "w", "_dispatch", "20250301_142233");
  auto third = make_dispatch_folder(folder / "w", "_dispatch", "20250301_142233");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->filename(), "20250301_142233");
  // The first run takes the plain name and later ones count up from _2, so no run shares a folder
  // with another.
  EXPECT_EQ(second->filename(), "20250301_142233_2");
  EXPECT_EQ(third->filename(), "20250301_142233_3");
  // A regular file stands where the parent folder should be. The failure comes back as an empty
  // optional, not as an exception.
  folder.write("file", "");
  EXPECT_FALSE(make_dispatch_folder(folder / "file", "_dispatch", "x").has_value());
}

TEST(DefaultChildProgramTest, ATestProgramNeverStartsItself) {
  // The running executable is the test binary here; starting it as a child would run the tests
  // again, so the bare program name is expected.
  EXPECT_EQ(default_child_program(), "kavrik");
}

}  // namespace
}  // namespace kavrik
