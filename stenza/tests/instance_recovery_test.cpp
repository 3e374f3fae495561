/*
 * Leaves runs unfinished in different ways, restarts the runtime and checks what recovery makes of
 * them. A test sets up flows and runs, then edits the workflow database, the timer queue or the
 * journal to imitate a stop at an awkward moment. After the next boot, awaitRecovery yields a
 * report of resumed, restarted and failed runs, and driving _loop shows whether those runs really
 * carry on. The queue and journal files are edited directly only between shutdown and boot, while
 * no runtime is using them.
 */
#include "stenza/instance_recovery.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/sqlite.h"
#include "stenza/parked_signals.h"
#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/child_run_fixture.h"
#include "support/scoped_time_zone.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

class InstanceRecoveryTest : public testing::ChildRunFixture {
 protected:
  // Boots without passing executors, so a flow that needs a custom node type has to shut down and
  // boot by hand instead.
  void reboot() {
    _runtime->shutdown();
    boot();
  }
  // Forgets every stored timer, as if each had fired and failed for good.
  void dropTimers() {
    // Opens the queue file on a connection of its own, so call it after shutdown and before boot.
    base::Database queue((runtimeFolder() / "holdra" / "queue.sqlite").string());
    queue.exec("DELETE FROM queue_entries");
  }
  // A run row with a journaled start and nothing driven yet.
  std::string startUndriven(const std::string& workflow, const std::string& runName) {
    const std::string id = testId(runName);
    // The row goes in before the command, so the run is already known to the database when its
    // start is journaled. Going straight to the engine leaves the first node unexecuted.
    _runtime->database().insert(
        tables::workflowInstances(),
        WorkflowInstancesCompanion::insert(id, testId(workflow), _clock.now()).values());
    const auto graph = _runtime->registry().get(testId(workflow))->graph;
    _runtime->engine().enqueue(
        id, std::make_shared<StartWorkflow>(id, testId(workflow), graph, Json::object()));
    return id;
  }
  // Writes only the row and sends no command, so the journal has no start for this run. The inputs
  // are stored as the given text, unchecked, which lets a test plant a secret reference.
  void insertRow(const std::string& id, const std::string& workflow, const std::string& inputs) {
    WorkflowInstancesCompanion row =
        WorkflowInstancesCompanion::insert(id, testId(workflow), _clock.now());
    row.inputs = std::optional<std::string>(inputs);
    _runtime->database().insert(tables::workflowInstances(), row.values());
  }
};

TEST_F(InstanceRecoveryTest, WithNothingUnfinishedTheReportIsEmpty) {
  const RecoveryReport& report = _runtime->awaitRecovery();
  EXPECT_TRUE(report.resumed.empty());
  EXPECT_TRUE(report.restarted.empty());
  EXPECT_TRUE(report.failed.empty());
}

TEST_F(InstanceRecoveryTest, ARowWithoutAJournaledStartIsStartedAgainOrFailed) {
  addFlow("echo", R"("s":{"type":"SET","config":{"fields":{"n":"${inputs.n}"}}})", "",
          R"([{"name":"n","from":"${steps.s.n}"}])");
  addFlow("gone", R"("s":{"type":"NOOP"})");
  addFlow("keyed", R"("s":{"type":"SET","config":{"fields":{"k":"${inputs.key}"}}})", "",
          R"([{"name":"k","from":"${steps.s.k}"}])");
  insertRow(testId("r1"), "echo", R"({"n":7})");
  insertRow(testId("r2"), "gone", "{}");
  insertRow(testId("r3"), "keyed", R"({"key":"${secrets.SMTP}"})");
  // With enforcement off, the definition can be deleted while the row of r2 still refers to it. It
  // is switched back on before the reboot.
  _runtime->database().connection().exec("PRAGMA foreign_keys = OFF");
  _runtime->database().connection().exec("DELETE FROM workflow_definitions WHERE name = 'gone'");
  _runtime->database().connection().exec("PRAGMA foreign_keys = ON");
  // Must exist before the reboot, because recovery writes its message during or after that boot.
  base::LogCapture log;
  reboot();
  const RecoveryReport report = _runtime->awaitRecovery();
  // What recovery swallows goes to the developer log.
  EXPECT_TRUE(log.contains("stenza", "recovery: restart failed: Bad state: definition " +
                                         testId("gone") + " no longer exists"));
  // Restarted means that the start was issued again, not that the run succeeded: r3 is listed here
  // although it ends as failed. Only r2, which could not be started at all, counts as failed.
  EXPECT_EQ(report.restarted, (std::vector<std::string>{testId("r1"), testId("r3")}));
  EXPECT_EQ(report.failed, std::vector<std::string>{testId("r2")});
  EXPECT_TRUE(report.resumed.empty());
  EXPECT_EQ(statusOf(testId("r1")), WorkflowStatus::completed);
  EXPECT_EQ(outputsOf(testId("r1")), (Json{{"n", 7}}));
  EXPECT_EQ(statusOf(testId("r2")), WorkflowStatus::failed);
  EXPECT_EQ(errorOf(testId("r2")),
            std::optional<std::string>("Could not start after restart: Bad state: definition " +
                                       testId("gone") + " no longer exists"));
  // There is no "started" entry, since the run never got that far.
  EXPECT_EQ(logStatuses(testId("r2")), std::vector<std::string>{"failed"});
  // A secret reference in the stored inputs is still refused, never passed
  // on as plain text.
  EXPECT_EQ(statusOf(testId("r3")), WorkflowStatus::failed);
  EXPECT_EQ(errorOf(testId("r3")),
            std::optional<std::string>(
                "${secrets.SMTP} could not be resolved: no SecretResolver is configured"));
}

TEST_F(InstanceRecoveryTest, SignalsConsumedBeforeTheStopResumeTheirNodeOnce) {
  addFlow("gate",
          R"("g":{"type":"APPROVAL_GATE"},"yes":{"type":"SET","config":{"fields":{"ok":true}}})",
          R"({"from":"g","to":"yes","handle":"approved"})");
  addFlow("sum", R"("s":{"type":"SET","config":{"fields":{"sum":5}}})", "",
          R"([{"name":"sum","from":"${steps.s.sum}"}])");
  addFlow("parent", R"("c":{"type":"SUBWORKFLOW","config":{"workflow":"sum"}})", "",
          R"([{"name":"got","from":"${steps.c}"}])");
  addFlow("looped", R"("l":{"type":"LOOP","config":{"body":"sum","items":[1,2],"concurrency":2}})",
          "", R"([{"name":"got","from":"${steps.l}"}])");
  const std::string gate = run("gate");
  const std::string approval = _runtime->approvals().listPending().at(0).id;
  // Each signal is taken (its row claimed) but its run never hears of it.
  _runtime->subworkflows().shutdown();
  const std::string parent = run("parent");
  const std::string looped = run("looped");
  // The row is changed behind the engine's back, so it says approved while the journal still shows
  // the gate as parked.
  _runtime->database().connection().exec(
      "UPDATE workflow_pending_approvals SET status = 'approved', decided_by = 'ann'");
  // A link without a loop_id belongs to the plain SUBWORKFLOW node of "parent"; the next statement
  // takes those made by the LOOP node of "looped".
  _runtime->database().connection().exec(
      "UPDATE workflow_subworkflow_links SET status = 'resolved' WHERE loop_id IS NULL");
  _runtime->database().connection().exec(
      "UPDATE workflow_subworkflow_links SET status = 'resolved' WHERE loop_id IS NOT NULL");
  _runtime->database().connection().exec("UPDATE workflow_loop_states SET status = 'resolved'");
  reboot();
  const RecoveryReport report = _runtime->awaitRecovery();
  // These are gate, parent and looped. The child runs of "sum" had finished by themselves and are
  // not counted.
  EXPECT_EQ(report.resumed.size(), 3u);
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(gate), WorkflowStatus::completed);
  EXPECT_EQ(statusOf(parent), WorkflowStatus::completed);
  EXPECT_EQ(outputsOf(parent), (Json{{"got", {{"sum", 5}}}}));
  EXPECT_EQ(statusOf(looped), WorkflowStatus::completed);
  // The body ignores its item, so the items 1 and 2 each give {"sum":5}, and the results hold two
  // equal entries.
  EXPECT_EQ(outputsOf(looped),
            Json::parse(R"({"got":{"results":[{"sum":5},{"sum":5}],"failures":[]}})"));
  // A second boot finds nothing left to do and sends nothing twice.
  reboot();
  EXPECT_TRUE(_runtime->awaitRecovery().resumed.empty());
  _loop.runUntilIdle();
  for (const std::string& id : {gate, parent, looped}) {
    // A signal delivered again after the second boot could log a second completion, so the count
    // has to be exactly one.
    const auto statuses = logStatuses(id);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "completed"), 1) << id;
  }
  // Resuming the gate must not have opened a second approval beside the decided one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_pending_approvals"), 1);
  (void)approval;
}

TEST_F(InstanceRecoveryTest, LostTimersOfDelaysRetriesAndTimeOutsAreStoredAgain) {
  addFlow("slow", R"("d":{"type":"DELAY","config":{"durationMs":5000}},"b":{"type":"NOOP"})",
          R"({"from":"d","to":"b"})");
  addFlow(
      "waits",
      R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"e","timeoutMs":3000}},"late":{"type":"NOOP"})",
      R"({"from":"w","to":"late","handle":"timeout"})");
  const std::string delayed = run("slow");
  const std::string waiting = run("waits");
  _runtime->shutdown();
  // The order matters: the runtime is down when its timers vanish, so the next boot can take the
  // due times only from what else was stored.
  dropTimers();
  boot();
  EXPECT_EQ(_runtime->awaitRecovery().resumed.size(), 2u);
  // The loop advances in steps of two seconds. At 2 s neither timer is due, at 4 s the 3000 ms
  // timeout has passed but the 5000 ms delay has not, and at 6 s both have.
  _loop.runFor(std::chrono::seconds(2));
  EXPECT_EQ(statusOf(waiting), WorkflowStatus::running);
  _loop.runFor(std::chrono::seconds(2));
  EXPECT_EQ(statusOf(waiting), WorkflowStatus::completed);
  EXPECT_EQ(statusOf(delayed), WorkflowStatus::running);
  _loop.runFor(std::chrono::seconds(2));
  EXPECT_EQ(statusOf(delayed), WorkflowStatus::completed);
}

TEST_F(InstanceRecoveryTest, RetryEntriesAreReadFromTheParkedMap) {
  addFlow("one", R"("a":{"type":"NOOP"})");
  // Parked as retries by hand: attempt 1 without a fire time, and a token
  // that is no attempt number.
  const std::string now = startUndriven("one", "now");
  const std::string odd = startUndriven("one", "odd");
  // The first option is the token, which for a retry holds the attempt number as text. The
  // remaining ones stay empty, so there is no fire time to wait for.
  _runtime->engine().enqueue(
      now, std::make_shared<ParkNode>("a", "retry", ParkNode::Options{"1", {}, {}, {}}));
  _runtime->engine().enqueue(
      odd, std::make_shared<ParkNode>("a", "retry", ParkNode::Options{"x", {}, {}, {}}));
  reboot();
  const RecoveryReport& report = _runtime->awaitRecovery();
  EXPECT_EQ(report.resumed.size(), 2u);
  EXPECT_TRUE(report.failed.empty());
  _loop.runFor(std::chrono::seconds(2));
  // Both runs are reported as resumed, but only the token "1" leads to a new attempt. The token
  // "x" cannot be read as a number, so that run stays parked without being failed.
  EXPECT_EQ(statusOf(now), WorkflowStatus::completed);
  EXPECT_EQ(statusOf(odd), WorkflowStatus::running);
}

TEST_F(InstanceRecoveryTest, ARetryReArmedAfterAZoneChangeKeepsItsInstant) {
  // Fails on each call, so every attempt adds one node_failed row and the tests below can count
  // attempts in the log.
  class Flaky final : public NodeExecutor {
   public:
    std::string nodeType() const override { return "FLAKY"; }
    NodeExecutorResult execute(const ExecutorContext&) override {
      return FailedResult{"down", FailureKind::unavailable};
    }
  };
  std::string id;
  {
    // The zone has to cover the boot, the run and the shutdown, so that everything journaled in
    // this block is written in UTC.
    testing::ScopedTimeZone zone("UTC0");
    _runtime->shutdown();
    boot({std::make_shared<Flaky>()});
    addFlow(
        "flaky",
        R"("a":{"type":"FLAKY","retry":{"maxAttempts":3,"backoff":"constant","initialDelay":10000}})");
    id = run("flaky");
    _runtime->shutdown();
  }
  // The journal holds local times without a zone: read back in another
  // zone they name another instant. The stored timer keeps its own.
  testing::ScopedTimeZone zone("EST5");
  // EST5 lies five hours behind UTC, so a journaled 12:00 would be read back as 17:00 UTC. A retry
  // armed again from that value would come hours late.
  boot({std::make_shared<Flaky>()});
  EXPECT_EQ(_runtime->awaitRecovery().resumed, std::vector<std::string>{id});
  // The retry is due 10 s after the first failure. At 9 s the log still holds one failure, and at
  // 11 s the second has been added.
  _loop.runFor(std::chrono::seconds(9));
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_execution_logs WHERE status = 'node_failed'"), 1);
  _loop.runFor(std::chrono::seconds(2));
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_execution_logs WHERE status = 'node_failed'"), 2);
}

TEST_F(InstanceRecoveryTest, ARunOfAnOldJournalIsResumedWithoutRedelivery) {
  addFlow("gate",
          R"("g":{"type":"APPROVAL_GATE"},"yes":{"type":"SET","config":{"fields":{"ok":true}}})",
          R"({"from":"g","to":"yes","handle":"approved"})");
  // Read while the runtime is still up, because the start event written by hand below has to carry
  // the graph.
  const std::string graph = _runtime->registry().get(testId("gate"))->graph;
  const std::string id = testId("old");
  insertRow(id, "gate", "{}");
  // Parked on an approval that was decided, by an engine that wrote no
  // journal version.
  WorkflowPendingApprovalsCompanion approval = WorkflowPendingApprovalsCompanion::insert(
      testId("ap"), id, "g", "Approval required", std::nullopt, "default", _clock.now(),
      std::nullopt);
  approval.status = std::string("approved");
  _runtime->database().insert(tables::workflowPendingApprovals(), approval.values());
  _runtime->shutdown();
  {
    // The event types are registered before the store is opened with this registry, which it needs
    // to handle them.
    chronikel::EventRegistry registry;
    registerWorkflowEvents(registry);
    auto journal = chronikel::SqliteEventStore::open(runtimeFolder() / chronikel::kJournalFileName,
                                                     registry, _clock);
    // The three events leave the run started, with g begun and then parked on the approval "ap",
    // matching the row inserted above.
    journal->persistEvents(
        "workflow_" + id,
        {std::make_shared<WorkflowStarted>(id, testId("gate"),
                                           std::make_shared<const Json>(Json::object()), "g", graph,
                                           0, std::vector<std::string>{}),
         std::make_shared<NodeStarted>("g"),
         std::make_shared<NodeParked>("g", "approval", testId("ap"), std::nullopt, testId("ap"))},
        0);
    // Closed before the boot, so that the runtime opens the journal with no second writer on it.
    journal->close();
  }
  boot();
  EXPECT_EQ(_runtime->awaitRecovery().resumed, std::vector<std::string>{id});
  _loop.runUntilIdle();
  // The approval is already decided, yet the run stays parked at g. In the earlier test, where the
  // engine itself wrote the journal, the same kind of gate goes on to complete.
  EXPECT_EQ(statusOf(id), WorkflowStatus::running);
  EXPECT_EQ(_runtime->getInstance(id)->parkedNodes.at(0).kind, "approval");
}

}  // namespace
}  // namespace stenza
