/*
 * Checks that trigger nodes are armed and disarmed as their workflows come and go. The manager
 * tests use a recording activator and compare its list of calls in order, driving the run loop
 * after registry changes so that they are delivered. The cross-workflow tests use real activators
 * without the manager: they log the end of a run, drive the loop and look at the start requests a
 * fake starter collected. Registering, booting and driving the loop in a different order changes
 * what a test observes.
 */
#include "stenza/trigger_lifecycle_manager.h"

#include <gtest/gtest.h>

#include "stenza/connector_poll_trigger_activator.h"
#include "stenza/cross_workflow_trigger_activator.h"
#include "stenza/workflow_rows.h"
#include "support/fake_run_starter.h"
#include "support/temp_folder.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

// Records activations; throws for nodes whose config says so.
class RecordingActivator : public TriggerActivator {
 public:
  explicit RecordingActivator(std::string type) : _type(std::move(type)) {}
  std::string nodeType() const override { return _type; }
  void activate(const Json& config, const std::string& node, const std::string& workflow) override {
    // Throws before anything is recorded, so a node that could not be armed leaves no trace in the
    // calls.
    if (config.value("fail", false)) throw StateError("cannot arm " + node);
    calls.push_back("activate " + workflow + "|" + node);
  }
  void deactivate(const std::string& node, const std::string& workflow) override {
    calls.push_back("deactivate " + workflow + "|" + node);
  }
  void shutdown() override { calls.push_back("shutdown"); }

  // One list for every kind of call, so tests can check the order of arming and disarming and not
  // just their number.
  std::vector<std::string> calls;

 private:
  std::string _type;
};

// Places the given nodes in a graph without edges, which is enough because these tests look at
// trigger nodes and do not run the workflows.
std::string graph(const std::string& nodes) {
  return R"({"schemaVersion":"1.0","name":"g","nodes":{)" + nodes + R"(},"edges":[]})";
}

class TriggerLifecycleTest : public ::testing::Test {
 protected:
  testing::TempFolder _folder;
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  std::unique_ptr<WorkflowDatabase> _db = WorkflowDatabase::file(_folder.path());
  WorkflowRegistry _registry{*_db, _clock, _loop};
  TriggerLifecycleManager _manager{_registry, _loop};
  // Shared with the manager once registered, so the test can still read the calls afterwards.
  std::shared_ptr<RecordingActivator> _schedule =
      std::make_shared<RecordingActivator>("SCHEDULE_TRIGGER");

  // The id comes from the name, so adding the same name again updates that workflow instead of
  // creating a second one.
  RegisteredWorkflow add(const std::string& name, const std::string& nodes,
                         const std::string& status = "active") {
    WorkflowRegistration r;
    r.name = name;
    r.workflowId = testId(name);
    r.graph = graph(nodes);
    r.status = status;
    return _registry.registerWorkflow(r);
  }
};

TEST_F(TriggerLifecycleTest, BootActivatesActiveWorkflowsAndRecordsEachNode) {
  _manager.registerActivator(_schedule);
  _manager.registerActivator(std::make_shared<ConnectorPollTriggerActivator>());
  add("plain", R"("a":{"type":"NOOP"})");
  // One workflow with each outcome: "s" can be armed, "bad" makes the activator throw, "poll" has
  // an activator that fails, "odd" is a trigger type without an activator, and "n" is no trigger
  // at all.
  add("mixed", R"("s":{"type":"SCHEDULE_TRIGGER","config":{"cron":"* * * * *"}},)"
               R"("bad":{"type":"SCHEDULE_TRIGGER","config":{"fail":true}},)"
               R"("poll":{"type":"CONNECTOR_POLL_TRIGGER","config":{"connectorId":"crm"}},)"
               R"("odd":{"type":"MYSTERY_TRIGGER"},"n":{"type":"NOOP"})");
  add("retired", R"("s":{"type":"SCHEDULE_TRIGGER"})", "retired");
  // Delivers the registrations before the manager boots, so the activations seen below come from
  // boot and not from following changes.
  _loop.runUntilIdle();
  _manager.boot();
  // A workflow without trigger nodes and one that is not active both have no statuses, rather than
  // an empty list.
  EXPECT_EQ(_manager.statuses(testId("plain")), std::nullopt);
  EXPECT_EQ(_manager.statuses(testId("retired")), std::nullopt);
  // Failed nodes are recorded as inactive in the order of the graph. The failure of "bad" does not
  // keep the nodes after it from being handled.
  EXPECT_EQ(_manager.statuses(testId("mixed")),
            (std::vector<TriggerActivationStatus>{{"s", "SCHEDULE_TRIGGER", true},
                                                  {"bad", "SCHEDULE_TRIGGER", false},
                                                  {"poll", "CONNECTOR_POLL_TRIGGER", false},
                                                  {"odd", "MYSTERY_TRIGGER", false}}));
  EXPECT_EQ(_schedule->calls, (std::vector<std::string>{"activate " + testId("mixed") + "|s"}));
  EXPECT_EQ(_manager.activatorTypes(),
            (std::vector<std::string>{"SCHEDULE_TRIGGER", "CONNECTOR_POLL_TRIGGER"}));
  // Of the two registered activators, just the polling one also supplies a rule for its nodes.
  ASSERT_EQ(_manager.nodeRules().size(), 1u);
  EXPECT_EQ(_manager.nodeRules()[0]->nodeType(), "CONNECTOR_POLL_TRIGGER");
}

TEST_F(TriggerLifecycleTest, FollowsRegistrationsUpdatesAndRetirement) {
  _manager.registerActivator(_schedule);
  _manager.boot();
  std::vector<std::string> announced;
  auto subscription =
      _manager.changes().subscribe([&](const std::string& id) { announced.push_back(id); });
  add("wf", R"("s":{"type":"SCHEDULE_TRIGGER"})");
  _loop.runUntilIdle();
  // Updating a workflow disarms its old nodes before arming the new ones. Node "s" is in both
  // versions and is still taken down and armed again.
  add("wf", R"("s":{"type":"SCHEDULE_TRIGGER"},"s2":{"type":"SCHEDULE_TRIGGER"})");
  _loop.runUntilIdle();
  _registry.setStatus(testId("wf"), "retired");
  _loop.runUntilIdle();
  EXPECT_EQ(_schedule->calls,
            (std::vector<std::string>{
                "activate " + testId("wf") + "|s", "deactivate " + testId("wf") + "|s",
                "activate " + testId("wf") + "|s", "activate " + testId("wf") + "|s2",
                "deactivate " + testId("wf") + "|s", "deactivate " + testId("wf") + "|s2"}));
  EXPECT_EQ(_manager.statuses(testId("wf")), std::nullopt);
  // Three registry changes give four announcements, each with the same workflow id.
  EXPECT_EQ(announced, (std::vector<std::string>(4, testId("wf"))));
}

TEST_F(TriggerLifecycleTest, ShutdownDeactivatesEverythingAndStopsFollowing) {
  _manager.registerActivator(_schedule);
  add("one", R"("s":{"type":"SCHEDULE_TRIGGER"})");
  add("two", R"("s":{"type":"SCHEDULE_TRIGGER"})");
  _loop.runUntilIdle();
  _manager.boot();
  // Disarms each armed node in the order of arming. The activator's own shutdown is not called, or
  // "shutdown" would appear in the list. "three" is registered after this and must not be armed.
  _manager.shutdown();
  add("three", R"("s":{"type":"SCHEDULE_TRIGGER"})");
  _loop.runUntilIdle();
  EXPECT_EQ(_schedule->calls,
            (std::vector<std::string>{
                "activate " + testId("one") + "|s", "activate " + testId("two") + "|s",
                "deactivate " + testId("one") + "|s", "deactivate " + testId("two") + "|s"}));
}

// The two failures differ in type: a config with a connector id fails because no source is
// registered for it, and one without an id is a configuration error.
TEST(ConnectorPollTriggerTest, ActivationAlwaysFails) {
  ConnectorPollTriggerActivator activator;
  try {
    activator.activate(Json{{"connectorId", "crm"}}, "p", "wf");
    FAIL() << "no error";
  } catch (const StateError& error) {
    EXPECT_STREQ(
        error.what(),
        "CONNECTOR_POLL_TRIGGER: no PollableSource registered for connectorId \"crm\". Did "
        "the connector get added before the workflow activated?");
  }
  EXPECT_THROW(activator.activate(Json::object(), "p", "wf"), TriggerConfigError);
}

// Builds on the manager's fixture for its database and registry, but creates activators directly
// and feeds them through the logger.
class CrossWorkflowTriggerTest : public TriggerLifecycleTest {
 protected:
  WorkflowExecutionLogger _logger{*_db, _clock, _loop};
  testing::FakeRunStarter _starter;
  CrossWorkflowTriggerActivator::Services services() {
    return {*_db, _logger, _registry, _starter, _clock};
  }

  // A run row of the workflow, ended with the status.
  void endRun(const std::string& id, const std::string& workflow, const std::string& status,
              const Json& inputs = Json::object(),
              std::optional<std::string> error = std::nullopt) {
    // The row is stored before the end is logged because the fired event carries outputs and a
    // start time, which are in the row and not in the log entry.
    auto row = WorkflowInstancesCompanion::insert(id, workflow, _clock.now());
    row.inputs = std::optional<std::string>(base::dumpCompact(inputs));
    row.outputs = std::optional<std::string>(R"({"total":5})");
    row.status = status;
    _db->insert(tables::workflowInstances(), row.values());
    LogEntry entry;
    // The error text is given in the log entry alone. It is what the code pattern is matched
    // against and what the event reports.
    entry.errorMessage = error;
    _logger.log(id, status, entry);
  }
};

TEST_F(CrossWorkflowTriggerTest, ActivationErrors) {
  add("wf", R"("t":{"type":"ERROR_TRIGGER"})");
  auto activator = CrossWorkflowTriggerActivator::error(services());
  // Three ways to fail: no target given, a target that cannot be found, and a target given by name
  // that turns out to be the trigger's own workflow.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(),
       "ERROR_TRIGGER requires a non-empty \"workflowName\" config string (workflow name, id, or "
       "\"*\" for any)."},
      {Json{{"workflowName", "ghost"}},
       "ERROR_TRIGGER: target workflow \"ghost\" not found (tried by name and by id)."},
      {Json{{"workflowName", "wf"}}, "trigger.self-reference: ERROR_TRIGGER in workflow " +
                                         testId("wf") + " cannot target itself."},
  };
  for (const auto& [config, message] : cases) {
    try {
      activator->activate(config, "t", testId("wf"));
      ADD_FAILURE() << "no error for " << config.dump();
    } catch (const StenzaError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

TEST_F(CrossWorkflowTriggerTest, FiresOnOtherWorkflowsEndsWithTheirFilters) {
  add("watcher", R"("t":{"type":"ERROR_TRIGGER"})");
  add("other", R"("a":{"type":"NOOP"})");
  add("done", R"("t":{"type":"WORKFLOW_DONE_TRIGGER"})");
  auto errors = CrossWorkflowTriggerActivator::error(services());
  // The star stands for any workflow other than the watcher itself, and the pattern narrows this
  // to failures whose message contains "timeout".
  errors->activate(Json{{"workflowName", "*"}, {"codePattern", "timeout"}}, "t", testId("watcher"));
  auto done = CrossWorkflowTriggerActivator::workflowDone(services());
  done->activate(Json{{"workflowName", "other"}, {"status", "cancelled"}}, "t", testId("done"));
  _loop.runUntilIdle();

  // Of the five ends below, two fire. r1 matches the pattern; r2 has another message; r3 matches
  // but belongs to the watcher itself; r4 has the status the second trigger asks for; r5 is
  // completed and matches neither.
  endRun(testId("r1"), testId("other"), "failed", Json::object(), "step timeout after 5 s");
  endRun(testId("r2"), testId("other"), "failed", Json::object(), "bad input");
  endRun(testId("r3"), testId("watcher"), "failed", Json::object(), "timeout");
  endRun(testId("r4"), testId("other"), "cancelled");
  endRun(testId("r5"), testId("other"), "completed");
  _loop.runUntilIdle();

  ASSERT_EQ(_starter.requests.size(), 2u);
  EXPECT_EQ(_starter.requests[0].definitionId, testId("watcher"));
  auto first = _starter.requests[0].inputs["trigger"];
  EXPECT_EQ(first["type"], "workflow_error");
  // The ended run had no trigger among its inputs, so the run it starts is the first link of a
  // chain.
  EXPECT_EQ(first["chainDepth"], 1);
  EXPECT_EQ(base::dumpCompact(first["event"]), R"({"workflowName":"other","instanceId":")" +
                                                   testId("r1") +
                                                   R"(","errorMessage":"step timeout after 5 s",)"
                                                   R"("startedAt":"2026-01-01T00:00:00.000"})");
  EXPECT_EQ(_starter.requests[1].definitionId, testId("done"));
  auto second = _starter.requests[1].inputs["trigger"];
  EXPECT_EQ(second["type"], "workflow_done");
  EXPECT_EQ(base::dumpCompact(second["event"]),
            R"({"workflowName":"other","instanceId":")" + testId("r4") +
                R"(","outputs":{"total":5},)"
                R"("startedAt":"2026-01-01T00:00:00.000","completedAt":null})");

  // Two ways to stop: disarming one node, and shutting down a whole activator. The failure logged
  // next would have matched the error trigger, so the count staying at 2 shows it is gone.
  errors->deactivate("t", testId("watcher"));
  done->shutdown();
  endRun(testId("r6"), testId("other"), "failed", Json::object(), "timeout");
  _loop.runUntilIdle();
  EXPECT_EQ(_starter.requests.size(), 2u);
}

TEST_F(CrossWorkflowTriggerTest, TwoWorkflowsTriggeringEachOtherStopAtTheChainLimit) {
  add("ping", R"("t":{"type":"WORKFLOW_DONE_TRIGGER"})");
  add("pong", R"("t":{"type":"WORKFLOW_DONE_TRIGGER"})");
  auto activator = CrossWorkflowTriggerActivator::workflowDone(services());
  // Each workflow watches the other, so one finished run would otherwise start runs without end.
  activator->activate(Json{{"workflowName", "pong"}}, "t", testId("ping"));
  activator->activate(Json{{"workflowName", "ping"}}, "t", testId("pong"));
  // Every started run completes at once.
  _starter.onStart = [&](const std::string& id, const RunStartRequest& request) {
    // Ending the run with the inputs it was started with matters: they hold the chain depth, from
    // which the next one is counted. With empty inputs each start would be at depth 1 and the
    // limit would not be reached.
    endRun(id, request.definitionId, "completed", request.inputs);
  };
  endRun(testId("first"), testId("ping"), "completed");
  _loop.runUntilIdle();
  // The end of "first" starts pong at depth 1, whose end starts ping at depth 2, and so on. Even
  // depths are ping, so the 16th request is for ping, and the end of that run starts nothing more.
  ASSERT_EQ(_starter.requests.size(), 16u);
  EXPECT_EQ(_starter.requests.back().inputs["trigger"]["chainDepth"], 16);
  EXPECT_EQ(_starter.requests.back().definitionId, testId("ping"));
}

}  // namespace
}  // namespace stenza
