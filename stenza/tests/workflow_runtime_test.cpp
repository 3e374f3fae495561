/*
 * Boots a workflow runtime on a temporary folder and checks what its caller can observe: the
 * folder lock, the files made, which executors answer, and how runs end. Time comes from a manual
 * clock behind a run loop, so a delay, a back-off or an idle period passes when a test moves it
 * and needs no real waiting. The run tests insert rows into the runtime's database, dispatch a
 * start message to its engine, then read the outcome back as an instance summary. Shutdown comes
 * before another boot on the same folder, because it is what releases it.
 */
#include "stenza/workflow_runtime.h"

#include <fstream>

#include <gtest/gtest.h>

#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/run_ids.h"
#include "support/temp_folder.h"

namespace stenza {
namespace {

using base::Json;

using testing::kDef;
using testing::kRun;

// Takes its node type from the constructor, so a test can register it under a built-in type's name
// and then tell by dynamic_cast whose executor the registry hands out.
class RuntimeExecutor final : public NodeExecutor {
 public:
  explicit RuntimeExecutor(std::string type) : _type(std::move(type)) {}
  std::string nodeType() const override { return _type; }
  NodeExecutorResult execute(const ExecutorContext&) override {
    return CompletedResult{Json{{"by", "host"}}};
  }

 private:
  std::string _type;
};

class WorkflowRuntimeTest : public ::testing::Test {
 protected:
  testing::TempFolder _folder;
  base::ManualClock _clock;
  // Built from the clock, so it has to be declared after it: members are initialised in
  // declaration order.
  base::RunLoop _loop{_clock};
  // The fixture creates neither of these two levels, so a first boot has to cope with a folder
  // that does not exist yet.
  std::filesystem::path runtimeFolder() const { return _folder.path() / "app" / "workflow"; }

  std::string bootFailure() {
    try {
      // A boot that succeeds is shut down at once. Otherwise the probe itself would keep the
      // folder locked and make the next boot fail.
      WorkflowRuntime::boot(runtimeFolder(), {}, _loop)->shutdown();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "<booted>";
  }
};

TEST_F(WorkflowRuntimeTest, OneRuntimePerFolder) {
  auto first = WorkflowRuntime::boot(runtimeFolder(), {}, _loop);
  for (const char* file :
       {"runtime.lock", "workflow.sqlite", "journal.sqlite", "holdra/queue.sqlite"}) {
    EXPECT_TRUE(std::filesystem::exists(runtimeFolder() / file)) << file;
  }
  EXPECT_EQ(bootFailure(), "RuntimeDirectoryInUse: another runtime has " +
                               runtimeFolder().string() +
                               " open. Shut it down first, or give this one its own folder.");
  // The helper reduces an exception to its text, so the type needs a check of its own.
  EXPECT_THROW(WorkflowRuntime::boot(runtimeFolder(), {}, _loop), RuntimeDirectoryInUse);
  // The runtime object is still alive after this call, so the next boot shows that shutdown, not
  // destruction, frees the folder.
  first->shutdown();
  EXPECT_EQ(bootFailure(), "<booted>");
}

TEST_F(WorkflowRuntimeTest, AForeignJournalStopsTheBootAndReleasesTheFolder) {
  std::filesystem::create_directories(runtimeFolder() / "chronikel");
  // An empty journal folder is no obstacle; the refusal below starts once a file lies in it.
  EXPECT_EQ(bootFailure(), "<booted>");
  // The unnamed stream is destroyed at the end of this statement, which closes the file and
  // flushes its byte before the next boot looks.
  std::ofstream(runtimeFolder() / "chronikel" / "000001.log") << "x";
  EXPECT_THROW(WorkflowRuntime::boot(runtimeFolder(), {}, _loop), RuntimeJournalMismatch);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // message begins with this prefix.
  EXPECT_EQ(bootFailure().rfind("RuntimeJournalMismatch: " + runtimeFolder().string(), 0), 0u);
  // Nothing of the failed boots holds the folder.
  std::filesystem::remove_all(runtimeFolder() / "chronikel");
  EXPECT_EQ(bootFailure(), "<booted>");
}

TEST_F(WorkflowRuntimeTest, HostExecutorsAndBuiltInOnes) {
  auto runtime = WorkflowRuntime::boot(
      runtimeFolder(),
      {std::make_shared<RuntimeExecutor>("DELAY"), std::make_shared<RuntimeExecutor>("SET"),
       std::make_shared<RuntimeExecutor>("BRANCH"),
       std::make_shared<RuntimeExecutor>("RECORD_CHECK")},
      _loop);
  NodeExecutorRegistry& executors = runtime->executors();
  EXPECT_NE(dynamic_cast<RuntimeExecutor*>(executors.get("DELAY").get()), nullptr);
  EXPECT_NE(dynamic_cast<RuntimeExecutor*>(executors.get("BRANCH").get()), nullptr);
  EXPECT_NE(dynamic_cast<RuntimeExecutor*>(executors.get("RECORD_CHECK").get()), nullptr);
  // SET is the exception among the four: the host supplied an executor for it too, but the
  // registry does not hand that one out.
  EXPECT_EQ(dynamic_cast<RuntimeExecutor*>(executors.get("SET").get()), nullptr);
  for (const char* type : {"NOOP", "JOIN", "FAN_OUT", "SWITCH", "FILTER"}) {
    EXPECT_TRUE(executors.has(type)) << type;
  }
  runtime->shutdown();
}

TEST_F(WorkflowRuntimeTest, RunsAWorkflowAndSummarisesIt) {
  auto runtime =
      WorkflowRuntime::boot(runtimeFolder(), {std::make_shared<RuntimeExecutor>("HOST")}, _loop);
  WorkflowDatabase& db = runtime->database();
  // The stored graph stays an empty object because the graph that runs travels inside the start
  // message below.
  db.insert(tables::workflowDefinitions(), {{"id", kDef},
                                            {"name", std::string("f")},
                                            {"graph", std::string("{}")},
                                            {"status", std::string("active")},
                                            {"created_at", std::int64_t{1}},
                                            {"updated_at", std::int64_t{1}}});
  db.insert(tables::workflowInstances(),
            WorkflowInstancesCompanion::insert(kRun, kDef, _clock.now()).values());
  // A freshly inserted instance already counts as running, before anything has been dispatched.
  EXPECT_EQ(runtime->getInstance(kRun)->status, WorkflowStatus::running);
  runtime->engine().dispatch(
      kRun,
      std::make_shared<StartWorkflow>(
          kRun, kDef,
          R"({"name":"f","nodes":{"a":{"type":"HOST"},"b":{"type":"NOOP"}},"edges":[{"from":"a","to":"b"}]})",
          Json::object()));
  // No loop turn is needed first: neither node waits for a timer, so the run is finished when
  // dispatch returns.
  std::optional<WorkflowInstanceSummary> summary = runtime->getInstance(kRun);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->status, WorkflowStatus::completed);
  EXPECT_TRUE(summary->completedAt.has_value());
  EXPECT_FALSE(runtime->getInstance("00000000-0000-4000-8000-0000000000ff").has_value());
  runtime->shutdown();
}

// Prepares the definition and instance rows that a dispatched start refers to. Both ids are fixed,
// so it is meant for one call per database.
void addRun(WorkflowDatabase& db, base::Clock& clock) {
  db.insert(tables::workflowDefinitions(), {{"id", kDef},
                                            {"name", std::string("f")},
                                            {"graph", std::string("{}")},
                                            {"status", std::string("active")},
                                            {"created_at", std::int64_t{1}},
                                            {"updated_at", std::int64_t{1}}});
  db.insert(tables::workflowInstances(),
            WorkflowInstancesCompanion::insert(kRun, kDef, clock.now()).values());
}

TEST_F(WorkflowRuntimeTest, ADelaySurvivesAShutdownAndFiresAfterTheNextBoot) {
  const char* graph =
      R"({"name":"f","nodes":{"d":{"type":"DELAY","config":{"durationMs":5000}},"b":{"type":"NOOP"}},)"
      R"("edges":[{"from":"d","to":"b"}]})";
  {
    auto runtime = WorkflowRuntime::boot(runtimeFolder(), {}, _loop);
    addRun(runtime->database(), _clock);
    runtime->engine().dispatch(kRun,
                               std::make_shared<StartWorkflow>(kRun, kDef, graph, Json::object()));
    EXPECT_EQ(runtime->getInstance(kRun)->status, WorkflowStatus::running);
    runtime->shutdown();
  }
  // The clock moves while no runtime is up. The 5 s delay is then 5 s overdue at the next boot.
  _clock.advance(std::chrono::seconds(10));
  auto runtime = WorkflowRuntime::boot(runtimeFolder(), {}, _loop);
  // One second is shorter than the delay itself, so a boot that began the 5 s wait afresh would
  // leave the run unfinished here.
  _loop.runFor(std::chrono::seconds(1));
  EXPECT_EQ(runtime->getInstance(kRun)->status, WorkflowStatus::completed);
  runtime->shutdown();
}

TEST_F(WorkflowRuntimeTest, RetriesBackOffThroughTimerEntries) {
  // Declared before the runtime, whose executor keeps a reference to it and must not outlive it.
  int calls = 0;
  class Flaky final : public NodeExecutor {
   public:
    explicit Flaky(int& calls) : _calls(calls) {}
    std::string nodeType() const override { return "FLAKY"; }
    NodeExecutorResult execute(const ExecutorContext&) override {
      // The count goes up before the comparison, so calls 1 and 2 fail and call 3 completes, just
      // within the three attempts the graph allows.
      if (++_calls < 3) return FailedResult{"down", FailureKind::unavailable};
      return CompletedResult{};
    }

   private:
    int& _calls;
  };
  auto runtime = WorkflowRuntime::boot(runtimeFolder(), {std::make_shared<Flaky>(calls)}, _loop);
  addRun(runtime->database(), _clock);
  runtime->engine().dispatch(
      kRun,
      std::make_shared<StartWorkflow>(
          kRun, kDef,
          R"({"name":"f","nodes":{"a":{"type":"FLAKY","retry":{"maxAttempts":3}}},"edges":[]})",
          Json::object()));
  EXPECT_EQ(calls, 1);
  // Back-off 1 s, then 2 s.
  _loop.runFor(std::chrono::milliseconds(1100));
  EXPECT_EQ(calls, 2);
  // The second attempt fell due at 1 s and failed, so the third is due at 3 s. The loop now runs
  // from 1.1 s to 3.2 s and passes it.
  _loop.runFor(std::chrono::milliseconds(2100));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(runtime->getInstance(kRun)->status, WorkflowStatus::completed);
  runtime->shutdown();
}

TEST_F(WorkflowRuntimeTest, MaintenanceDropsIdleRunActors) {
  auto runtime = WorkflowRuntime::boot(runtimeFolder(), {}, _loop);
  runtime->actors().get("idle");
  // The first pass, 300 s on, finds it unused for exactly 300 s: kept.
  _loop.runFor(std::chrono::seconds(300));
  EXPECT_NE(runtime->actors().live("idle"), nullptr);
  // At 600 s the actor has been idle for longer than 300 s and goes. Looking it up with live() at
  // 300 s did not count as use, or it would again be exactly at the limit and stay.
  _loop.runFor(std::chrono::seconds(300));
  EXPECT_EQ(runtime->actors().live("idle"), nullptr);
  runtime->shutdown();
}

}  // namespace
}  // namespace stenza
