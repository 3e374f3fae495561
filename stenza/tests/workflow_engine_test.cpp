/*
 * Drives the workflow engine from start to finish with scripted node executors, and reads the
 * outcome from the run's row, its log and its live state. A command dispatched to a run is carried
 * through all the steps it leads to before dispatch returns, so the tests check results on the
 * next line without waiting. A node may complete, fail, wait or be deferred; the last two, and a
 * failure to be retried, park it until another command or call resumes it. No real timers run, so
 * each test plays the part of the timer or the outside answer itself.
 */
#include "stenza/workflow_engine.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/run_loop.h"
#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/actor_harness.h"
#include "support/run_ids.h"

namespace stenza {
namespace {

using base::Json;

using testing::kDef;
using testing::kRun;

// Plays a node type with a function supplied by the test. The body decides the result, so one
// executor can fail on its first run and succeed on a later one.
class FakeExecutor final : public NodeExecutor {
 public:
  using Body = std::function<NodeExecutorResult(const ExecutorContext&)>;
  FakeExecutor(std::string type, Body body) : _type(std::move(type)), _body(std::move(body)) {}
  std::string nodeType() const override { return _type; }
  NodeExecutorResult execute(const ExecutorContext& context) override {
    ++calls;
    return _body(context);
  }
  int calls = 0;

 private:
  std::string _type;
  Body _body;
};

// Notes each request as instance/node/attempt and starts no timer. A retry happens only when the
// test sends the command itself, which keeps the order of events fixed.
class RecordingRetries final : public RetryTimers {
 public:
  void scheduleRetry(const std::string& instanceId, const std::string& nodeId, std::int64_t attempt,
                     base::WallTime) override {
    scheduled.push_back(instanceId + "/" + nodeId + "/" + std::to_string(attempt));
  }
  std::vector<std::string> scheduled;
};

// Wires an engine to a real store holding one definition and one run. Members are built in the
// order declared and destroyed in reverse, so the engine must stay below the parts it is
// constructed from.
class WorkflowEngineTest : public ::testing::Test {
 protected:
  testing::ActorHarness _harness;
  base::RunLoop _loop{_harness.clock};
  std::unique_ptr<WorkflowDatabase> _db = WorkflowDatabase::file(_harness.folder.path());
  WorkflowExecutionLogger _logger{*_db, _harness.clock, _loop};
  NodeExecutorRegistry _executors;
  WorkflowLimits _limits = [] {
    WorkflowLimits limits;
    // Low enough for the loop test to reach in a few steps; the other tests visit each node once
    // and stay below it.
    limits.maxNodeVisits = 3;
    return limits;
  }();
  WorkflowEngine _engine{*_harness.manager, _executors, _logger, *_db, _harness.clock, _limits};
  RecordingRetries _retries;

  void SetUp() override {
    // Only the retry bridge is supplied. It must be bound before a run starts, since a failing or
    // deferred node hands its request to it.
    _engine.bindBridges({&_retries, nullptr, nullptr, nullptr});
    // The definition goes in before the run, because the run's foreign key points to it.
    _db->insert(tables::workflowDefinitions(), {{"id", kDef},
                                                {"name", std::string("f")},
                                                {"graph", std::string("{}")},
                                                {"status", std::string("active")},
                                                {"created_at", std::int64_t{1}},
                                                {"updated_at", std::int64_t{1}}});
    _db->insert(tables::workflowInstances(),
                WorkflowInstancesCompanion::insert(kRun, kDef, _harness.clock.now()).values());
  }

  std::shared_ptr<FakeExecutor> add(std::string type, FakeExecutor::Body body) {
    auto executor = std::make_shared<FakeExecutor>(std::move(type), std::move(body));
    _executors.registerExecutor(executor);
    return executor;
  }
  // Runs the graph as far as it can go without outside help. On return the run is either finished
  // or parked on some node.
  void start(const std::string& graph, Json inputs = Json::object()) {
    _engine.dispatch(kRun, std::make_shared<StartWorkflow>(kRun, kDef, graph, inputs));
  }
  // Turns each log row into one line, such as "node_failed a: flaky", or plain "completed" when
  // the row has no node or message. The coalesce calls are needed because joining NULL to a string
  // in SQL gives NULL.
  std::vector<std::string> logged() {
    return _db->select<std::string>(
        "SELECT status || coalesce(' ' || node_id, '') || coalesce(': ' || error_message, '') "
        "FROM workflow_execution_logs ORDER BY id",
        {}, [](auto& row) { return row.getText(0); });
  }
  // Takes the first row, so it suits tests that keep to the single run from SetUp.
  WorkflowInstance row() {
    return _db->select<WorkflowInstance>("SELECT * FROM workflow_instances", {},
                                         [](auto& r) { return WorkflowInstance::fromRow(r); })[0];
  }
  // Meant for runs that are still under way. A finished run is dropped from memory, so its outcome
  // is read from row() instead.
  WorkflowStatePtr state() { return _harness.manager->getStarted(kRun)->currentState(); }
};

// Two steps in a row, with the run's output taken from the second. With echo as the body, b
// returns "b!", which becomes {"result":"b!"}.
constexpr const char* kStepChain =
    R"({"name":"w","nodes":{"a":{"type":"STEP"},"b":{"type":"STEP"}},"edges":[{"from":"a","to":"b"}],)"
    R"("outputs":[{"name":"result","from":"${steps.b.value}"}]})";

CompletedResult echo(const ExecutorContext& context) {
  return CompletedResult{Json{{"value", context.node.id + "!"}}};
}

TEST_F(WorkflowEngineTest, RunsAGraphToCompletionAndFinalizesIt) {
  add("STEP", echo);
  start(kStepChain);
  // Node b starts only after a has completed, and the run's own line comes last, once no node is
  // left to run.
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"node_started a", "node_completed a", "node_started b",
                                      "node_completed b", "completed"}));
  const WorkflowInstance instance = row();
  EXPECT_EQ(instance.status, "completed");
  EXPECT_EQ(instance.outputs, R"({"result":"b!"})");
  EXPECT_FALSE(instance.errorMessage.has_value());
  EXPECT_TRUE(instance.completedAt.has_value());
  // A finished run leaves nothing in memory.
  EXPECT_FALSE(_engine.tracks(kRun));
  EXPECT_EQ(_harness.manager->live(kRun), nullptr);
}

// A node whose type has no executor normally fails the run. A trigger type is the exception: it
// completes with the run's "trigger" input as its output, so steps.t.at yields "noon".
TEST_F(WorkflowEngineTest, NodesWithoutExecutorsFailOrCompleteAsTriggers) {
  struct Case {
    const char* graph;
    Json inputs;
    const char* status;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {R"({"name":"w","nodes":{"a":{"type":"FOO"}},"edges":[]})",
       Json::object(),
       "failed",
       {"failed: No executor registered for type FOO"}},
      {R"({"name":"w","nodes":{"t":{"type":"SCHEDULE_TRIGGER"}},"edges":[],"outputs":[{"name":"at","from":"${steps.t.at}"}]})",
       Json{{"trigger", {{"at", "noon"}}}},
       "completed",
       {"completed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.graph);
    // Both cases use the same run row, so the status and end time left by the first case are put
    // back and its log is cleared.
    _db->update(
        tables::workflowInstances(),
        {{"status", std::string("running")}, {"completed_at", base::SqlValue(base::Null{})}},
        Where::equals("id", kRun));
    _db->remove(tables::workflowExecutionLogs(), Where::all());
    // A new harness brings an empty event store. The run id would otherwise still carry the events
    // of the previous case.
    testing::ActorHarness fresh;
    WorkflowEngine engine(*fresh.manager, _executors, _logger, *_db, fresh.clock);
    engine.dispatch(kRun, std::make_shared<StartWorkflow>(kRun, kDef, c.graph, c.inputs));
    EXPECT_EQ(row().status, c.status);
    EXPECT_EQ(logged(), c.log);
  }
  EXPECT_EQ(row().outputs, R"({"at":"noon"})");
}

// Node a has an edge back to itself and would loop forever. The limit of 3 counts visits per node,
// so the single visit of s does not use up any of a's.
TEST_F(WorkflowEngineTest, VisitsBeyondTheLimitFailTheNode) {
  int runs = 0;
  add("STEP", [&](const ExecutorContext&) {
    ++runs;
    // The second value picks the outgoing edges by their handle. Both edges carry "again", so s
    // leads to a and a leads back to itself.
    return CompletedResult{Json::object(), "again"};
  });
  start(
      R"({"name":"w","nodes":{"s":{"type":"STEP"},"a":{"type":"STEP"}},)"
      R"("edges":[{"from":"s","to":"a","handle":"again"},{"from":"a","to":"a","handle":"again"}]})");
  // s once, a at visits 1 to 3; the fourth visit is refused.
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(row().status, "failed");
  EXPECT_EQ(row().errorMessage, "Loop threshold exceeded for node a (visits=4)");
}

TEST_F(WorkflowEngineTest, RetriesAreScheduledThenRunUnderTheNextAttempt) {
  int calls = 0;
  add("STEP", [&](const ExecutorContext& context) -> NodeExecutorResult {
    // An unavailable failure is a kind that may be retried, and the policy allows three attempts,
    // so the node is parked and the run goes on.
    if (++calls == 1) return FailedResult{"flaky", FailureKind::unavailable};
    return CompletedResult{Json{{"activation", context.activationId}}};
  });
  start(R"({"name":"w","nodes":{"a":{"type":"STEP","retry":{"maxAttempts":3}}},"edges":[]})");
  // The retry carries attempt number 1, matching the one failure counted so far. The command sent
  // below repeats that number.
  EXPECT_EQ(_retries.scheduled, std::vector<std::string>{kRun + "/a/1"});
  EXPECT_EQ(state()->attemptsOf("a"), 1);
  EXPECT_TRUE(state()->parkedNodes().contains("a"));
  // A run waiting for a retry is not busy: no command is in progress, and the engine can take the
  // next one.
  EXPECT_FALSE(_engine.isBusy(kRun));
  _engine.dispatch(kRun, std::make_shared<RetryNodeFired>("a", 1));
  EXPECT_EQ(row().status, "completed");
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"node_started a", "node_failed a: flaky", "node_started a",
                                      "node_completed a", "completed"}));
}

TEST_F(WorkflowEngineTest, ADeferredNodeCountsNoAttemptAndRunsAgainWhenTheHostSays) {
  bool held = true;
  int calls = 0;
  add("STEP", [&](const ExecutorContext& context) -> NodeExecutorResult {
    ++calls;
    if (held) return DeferredResult{"the store is busy", std::chrono::seconds(60)};
    return echo(context);
  });
  // Even a node whose policy allows no retry waits: a deferral is no failure.
  start(kStepChain);
  // A deferral uses the same timers as a retry but with attempt 0, because nothing has been
  // counted against the node.
  EXPECT_EQ(_retries.scheduled, std::vector<std::string>{kRun + "/a/0"});
  EXPECT_EQ(state()->attemptsOf("a"), 0);
  EXPECT_TRUE(state()->parkedNodes().contains("a"));
  EXPECT_EQ(row().status, "running");
  EXPECT_TRUE(_engine.hasDeferred());
  // Still held: deferred again, at the same attempt.
  _engine.runDeferred();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(state()->attemptsOf("a"), 0);

  held = false;
  _engine.runDeferred();
  EXPECT_FALSE(_engine.hasDeferred());
  EXPECT_EQ(row().status, "completed");
  EXPECT_EQ(row().outputs, R"({"result":"b!"})");
  // Node a ran three times, twice while held and once after, and b ran once.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "node_started a", "node_deferred a: the store is busy", "node_started a",
                          "node_deferred a: the store is busy", "node_started a",
                          "node_completed a", "node_started b", "node_completed b", "completed"}));
}

// Three ways to have no retry: the only attempt is used up, the kind of failure does not allow
// one, or the node has no policy at all.
TEST_F(WorkflowEngineTest, FailuresThatCannotBeRetriedEndTheNode) {
  struct Case {
    const char* retry;
    FailureKind kind;
    const char* log;
  };
  const Case cases[] = {
      {R"(,"retry":{"maxAttempts":1})", FailureKind::unavailable, "node_failed a: no"},
      {R"(,"retry":{"maxAttempts":3})", FailureKind::invalidInput, "node_failed a: no"},
      {"", FailureKind::unavailable, "node_failed a: no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry);
    testing::ActorHarness fresh;
    NodeExecutorRegistry executors;
    executors.registerExecutor(std::make_shared<FakeExecutor>("STEP", [&](const ExecutorContext&) {
      return FailedResult{"no", c.kind};
    }));
    WorkflowEngine engine(*fresh.manager, executors, _logger, *_db, fresh.clock);
    RecordingRetries retries;
    engine.bindBridges({&retries, nullptr, nullptr, nullptr});
    // The fragment is placed right after the node's type, so it must begin with a comma or be
    // empty for the JSON to stay valid.
    const std::string graph =
        std::string(R"({"name":"w","nodes":{"a":{"type":"STEP")") + c.retry + "}},\"edges\":[]}";
    // Adds the case's index, 0 to 2, to 35 fixed characters. This gives each case its own run with
    // an id of the required 36.
    const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(&c - cases);
    _db->insert(tables::workflowInstances(),
                WorkflowInstancesCompanion::insert(id, kDef, fresh.clock.now()).values());
    engine.dispatch(id, std::make_shared<StartWorkflow>(id, kDef, graph, Json::object()));
    EXPECT_TRUE(retries.scheduled.empty());
    const auto events = fresh.store->getEvents("workflow_" + id, 0);
    std::vector<std::string> types;
    for (const auto& event : events) types.push_back(event->typeName());
    const bool withPolicy = std::string(c.retry).size() > 0;
    std::vector<std::string> expected{"WorkflowStarted", "NodeStarted"};
    // The exhausted event appears whenever the node has a policy, even when the kind of failure
    // ruled out a retry with attempts left. Without a policy the node fails directly.
    if (withPolicy) expected.push_back("NodeRetryExhausted");
    expected.insert(expected.end(), {"NodeFailedEvent", "WorkflowFailed"});
    EXPECT_EQ(types, expected);
  }
}

TEST_F(WorkflowEngineTest, DuringRecoveryANodeWaitsForItsExecutor) {
  // While runs are being recovered, executors may not be registered yet. The node stays active and
  // nothing is logged, where the same gap outside recovery fails the run.
  _engine.duringRecovery([&] { start(kStepChain); });
  EXPECT_EQ(state()->activeNodes(), NodeList{"a"});
  EXPECT_TRUE(logged().empty());
  // A later registration of the type resumes the run.
  add("STEP", echo);
  EXPECT_EQ(row().status, "completed");
}

TEST_F(WorkflowEngineTest, AFailedCommandDoesNotHoldUpTheNextOne) {
  add("STEP", [](const ExecutorContext&) {
    // The node parks itself, and the approvalId given here becomes the "ref" kept with the parked
    // entry.
    return WaitingResult{Json{{"kind", "approval"}, {"approvalId", "ap1"}}};
  });
  start(kStepChain);
  EXPECT_EQ(state()->parkedNodes().find("a")->at("ref"), "ap1");
  // The command names a different run than the one it is sent to, so it is refused with an
  // exception. The run must stay as it was and still accept the approval below.
  EXPECT_THROW(_engine.dispatch(kRun, std::make_shared<StartWorkflow>("other", kDef, kStepChain,
                                                                      Json::object())),
               std::exception);
  // The token names this particular activation of the node. It is read while the node is parked
  // and sent back with the answer, which ties the answer to that activation.
  const std::string token = state()->activationIdOf("a");
  _engine.dispatch(
      kRun, std::make_shared<ApprovalResolved>("a", "approved", std::nullopt, std::nullopt, token));
  // a completed on "approved" (no edge): b never starts and the run completes.
  EXPECT_EQ(row().status, "completed");
  EXPECT_EQ(logged().back(), "completed");
}

}  // namespace
}  // namespace stenza
