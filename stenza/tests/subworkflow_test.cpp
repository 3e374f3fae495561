/*
 * Covers parent runs whose SUBWORKFLOW node starts a child run and parks until that child ends. A
 * link row ties the two together: it is active while the child is awaited and resolved once the
 * end has been handled. The child's end reaches the parent as a separate loop task, or through
 * replay if nobody was listening, so the tests inspect the parked state first and drain the loop
 * afterwards. Further tests cover failure, cancellation, nesting depth and repeated delivery,
 * where a child must be neither started nor reported twice.
 */
#include "stenza/subworkflow_manager.h"

#include <gtest/gtest.h>

#include "stenza/parked_signals.h"
#include "stenza/workflow_rows.h"
#include "support/child_run_fixture.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

class SubworkflowTest : public testing::ChildRunFixture {
 protected:
  // "sum": completes with {"sum": 5, "other": 1}.
  void addSumChild() {
    addFlow(
        "sum", R"("s":{"type":"SET","config":{"fields":{"sum":5,"other":1}}})", "",
        R"([{"name":"sum","from":"${steps.s.sum}"},{"name":"other","from":"${steps.s.other}"}])");
  }
  // A parent whose node "c" runs the child with the given extra config and
  // whose output "got" is that node's output.
  void addParent(const std::string& name, const std::string& config) {
    // The config is pasted into the graph text unchanged, so it must be a complete JSON object.
    addFlow(name, R"("c":{"type":"SUBWORKFLOW","config":)" + config + "}", "",
            R"([{"name":"got","from":"${steps.c}"}])");
  }
};

TEST_F(SubworkflowTest, AChildsOutputsReachItsParentMappedOrWhole) {
  addSumChild();
  addParent("mapped", R"({"workflow":"sum","outputs":{"total":"${steps.result.sum}"}})");
  addParent("whole", R"({"workflow":"sum"})");
  // The correlation key is given to the parent alone; the check further down finds it on the child
  // as well.
  const std::string mapped = run("mapped", Json::object(), "order-7");
  const std::string whole = run("whole");
  // The child ended at once; its end reaches the parent in a task of its own.
  const auto parked = _runtime->getInstance(mapped)->parkedNodes;
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0].kind, "subworkflow");
  const std::vector<WorkflowSubworkflowLink> links = linksOf(mapped);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].status, "active");
  // The mapping is kept on the link row as its template text and is not evaluated at the start,
  // when the child's outputs may not exist yet.
  EXPECT_EQ(links[0].outputsMappingJson,
            std::optional<std::string>(R"({"total":"${steps.result.sum}"})"));
  EXPECT_EQ(_runtime->getInstance(links[0].childInstanceId)->correlationKey,
            std::optional<std::string>("order-7"));

  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(mapped), WorkflowStatus::completed);
  // The mapping sees the child's outputs under steps.result, so ${steps.result.sum} gives 5 under
  // the new name "total", and "other" is dropped. Without a mapping the outputs arrive whole.
  EXPECT_EQ(outputsOf(mapped), (Json{{"got", {{"total", 5}}}}));
  EXPECT_EQ(outputsOf(whole), (Json{{"got", {{"sum", 5}, {"other", 1}}}}));
  EXPECT_EQ(linksOf(mapped)[0].status, "resolved");
  EXPECT_EQ(linksOf(whole)[0].outputsMappingJson, std::nullopt);
}

TEST_F(SubworkflowTest, AChildThatDoesNotCompleteFailsItsNode) {
  addFlow("boom", R"("x":{"type":"STOP_ERROR","config":{"message":"card declined"}})");
  addFlow("waits", R"("w":{"type":"APPROVAL_GATE"})");
  addParent("p1", R"({"workflow":"boom"})");
  addParent("p2", R"({"workflow":"waits"})");
  const std::string failed = run("p1");
  const std::string cancelled = run("p2");
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(failed), WorkflowStatus::failed);
  // The child's own error message becomes the error of the parent, with no added text.
  EXPECT_EQ(errorOf(failed), std::optional<std::string>("card declined"));
  EXPECT_EQ(journaledFailures(failed),
            std::vector<std::string>{"subworkflow_failed|childFailed|card declined"});

  const std::string child = linksOf(cancelled).at(0).childInstanceId;
  // The drain has settled the failing pair, but this parent still waits, as its child is held by
  // an open approval.
  EXPECT_EQ(statusOf(cancelled), WorkflowStatus::running);
  _runtime->engine().dispatch(child, std::make_shared<CancelWorkflow>("by hand"));
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(cancelled), WorkflowStatus::failed);
  // A cancelled child has no error message to pass on, so the text is composed from its id and its
  // status.
  const std::string text = "Child workflow " + child + " terminated with status \"cancelled\"";
  EXPECT_EQ(errorOf(cancelled), std::optional<std::string>(text));
  EXPECT_EQ(journaledFailures(cancelled),
            std::vector<std::string>{"subworkflow_cancelled|childFailed|" + text});
}

TEST_F(SubworkflowTest, ConfigurationIsCheckedWithExactTexts) {
  addSumChild();
  struct Case {
    const char* config;
    const char* error;
  };
  const Case cases[] = {
      {R"({})", "SUBWORKFLOW requires a non-empty \"workflow\" config (name or id)"},
      {R"({"workflow":""})", "SUBWORKFLOW requires a non-empty \"workflow\" config (name or id)"},
      {R"({"workflow":"nope"})", "SUBWORKFLOW: no workflow registered with name or id \"nope\""},
      {R"({"workflow":"sum","inputs":[1]})", "SUBWORKFLOW \"inputs\" must be an object if present"},
      {R"({"workflow":"sum","outputs":{"a":"${steps.result.sum}","b":3}})",
       "SUBWORKFLOW \"outputs.b\" must be a template string"},
      {R"({"workflow":"sum","outputs":"all"})",
       "SUBWORKFLOW \"outputs\" must be an object if present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    NodeDefinition node;
    node.id = "c";
    node.type = "SUBWORKFLOW";
    node.config = Json::parse(c.config);
    // The executor is called directly, without a parent run or an engine around it. The context
    // therefore has to be given the instance and activation ids by hand.
    ExecutorContext context = ExecutorContext::make(node, std::make_shared<WorkflowContext>());
    context.instanceId = testId("parent");
    context.activationId = testId("child");
    const NodeExecutorResult result = _runtime->executors().get("SUBWORKFLOW")->execute(context);
    ASSERT_TRUE(std::holds_alternative<FailedResult>(result));
    EXPECT_EQ(std::get<FailedResult>(result).message, c.error);
  }
  // None of the rejected configurations may leave a link behind, since no child exists that could
  // ever resolve it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_subworkflow_links"), 0);
}

TEST_F(SubworkflowTest, InputsAreResolvedWithTheirTypes) {
  addFlow("echo", R"("s":{"type":"SET","config":{"fields":{"n":"${inputs.n}"}}})", "",
          R"([{"name":"n","from":"${steps.s.n}"}])");
  addFlow(
      "calls",
      R"("c":{"type":"SUBWORKFLOW","config":{"workflow":"echo","inputs":{"n":"${inputs.count}","label":"x${inputs.count}"}}})",
      "", R"([{"name":"got","from":"${steps.c}"}])");
  const std::string parent = run("calls", Json{{"count", 3}});
  const std::string child = linksOf(parent).at(0).childInstanceId;
  auto inputs = _runtime->database().select<std::string>(
      "SELECT inputs FROM workflow_instances WHERE id = ?", {child},
      [](const base::Statement& row) { return row.getText(0); });
  // A template that makes up the whole value keeps the type of what it refers to, so n stays the
  // number 3. One embedded in other text becomes part of a string, giving "x3".
  EXPECT_EQ(inputs.at(0), R"({"n":3,"label":"x3"})");
  _loop.runUntilIdle();
  EXPECT_EQ(outputsOf(parent), (Json{{"got", {{"n", 3}}}}));
}

TEST_F(SubworkflowTest, AWorkflowThatStartsItselfStopsAtTheDepthLimit) {
  addFlow("self", R"("c":{"type":"SUBWORKFLOW","config":{"workflow":"self"}})");
  const std::string root = run("self");
  _loop.runUntilIdle();
  const std::string limit =
      "Refusing to start a child workflow: children are already nested 16 deep, the host's "
      "limit. A workflow that starts itself, directly or through another, runs forever.";
  EXPECT_EQ(statusOf(root), WorkflowStatus::failed);
  EXPECT_EQ(errorOf(root), std::optional<std::string>(limit));
  // The root and sixteen levels of children; the deepest start was refused.
  EXPECT_EQ(instanceCount(), 17);
  // Each of the 17 runs wrote a link, including the deepest, whose child was refused and never got
  // an instance row. That link must be resolved too, or its parent would wait for good. The
  // failure then climbs level by level with the same message up to the root.
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_subworkflow_links"), 17);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_subworkflow_links WHERE status = 'resolved'"), 17);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_instances WHERE status = 'failed'"), 17);
}

TEST_F(SubworkflowTest, AChildsEndIsHandledOnceLiveOrByReplay) {
  addFlow("waits", R"("w":{"type":"APPROVAL_GATE"})");
  addParent("p", R"({"workflow":"waits"})");
  const std::string parent = run("p");
  // This copy is taken while the link is still active and is used again at the end, when the
  // stored row has long been resolved.
  const WorkflowSubworkflowLink link = linksOf(parent).at(0);
  const std::string approval = _runtime->approvals().listPending().at(0).id;
  // The child ends while nobody listens; replay finds its stored end.
  _runtime->subworkflows().shutdown();
  // The approval lets the child complete while the manager is shut down, so the parent hears
  // nothing and is still running after the drain.
  ASSERT_TRUE(_runtime->approvals().approve(approval, "ann"));
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(parent), WorkflowStatus::running);
  // Attaching resumes listening for later ends but does not look back. The replay is what finds
  // the end that was missed, and the parent completes within that call, before the loop runs
  // again.
  _runtime->subworkflows().attach();
  _runtime->subworkflows().replay({parent});
  EXPECT_EQ(statusOf(parent), WorkflowStatus::completed);
  // The same end delivered again, live and by replay, changes nothing.
  WorkflowExecutionEvent event{link.childInstanceId, "completed", Json::object(), std::nullopt,
                               _clock.now()};
  _runtime->subworkflows().handleChildEnd(event);
  _runtime->subworkflows().replay({parent});
  _loop.runUntilIdle();
  EXPECT_EQ(logStatuses(parent),
            (std::vector<std::string>{"started", "node_started", "waiting", "completed"}));
  // The link has been resolved already, so a second attempt reports false, even with the old copy
  // that still says active.
  EXPECT_FALSE(_runtime->subworkflows().resolveLink(
      link, ChildEnd{WorkflowStatus::completed, Json::object(), {}}));
}

TEST_F(SubworkflowTest, RedeliveryResendsAResolvedEndAndTheParkedTokenDecides) {
  addSumChild();
  addParent("p", R"({"workflow":"sum"})");
  const std::string parent = run("p");
  const std::string child = linksOf(parent).at(0).childInstanceId;
  _loop.runUntilIdle();
  ASSERT_EQ(statusOf(parent), WorkflowStatus::completed);
  // An ended parent's node no longer waits: the resent outcome is dropped.
  _runtime->subworkflows().redeliverResolved(child);
  // An id without any link is accepted quietly; the test would fail here if it threw.
  _runtime->subworkflows().redeliverResolved("no-such-child");
  _loop.runUntilIdle();
  EXPECT_EQ(logStatuses(parent),
            (std::vector<std::string>{"started", "node_started", "waiting", "completed"}));
}

TEST_F(SubworkflowTest, ACancelledParentCancelsItsChildAndHearsNothingBack) {
  addFlow("waits", R"("w":{"type":"APPROVAL_GATE"})");
  addParent("p", R"({"workflow":"waits"})");
  const std::string parent = run("p");
  const std::string child = linksOf(parent).at(0).childInstanceId;
  _runtime->engine().dispatch(parent, std::make_shared<CancelWorkflow>("user"));
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(parent), WorkflowStatus::cancelled);
  EXPECT_EQ(statusOf(child), WorkflowStatus::cancelled);
  // The reason stored for the child tells a cancellation passed down by the parent from one asked
  // for by a user.
  EXPECT_EQ(cancelReasons(child), std::vector<std::string>{"parent-cancelled"});
  // The link is closed together with the parent. The child's own cancellation therefore finds
  // nothing to report to, and the parent's log ends with a single "cancelled".
  EXPECT_EQ(linksOf(parent).at(0).status, "resolved");
  EXPECT_EQ(logStatuses(parent),
            (std::vector<std::string>{"started", "node_started", "waiting", "cancelled"}));
}

TEST_F(SubworkflowTest, AnEndThatCannotBeSavedStillReleasesWhatTheRunLeftOpen) {
  addFlow("waits", R"("a":{"type":"APPROVAL_GATE"})");
  // Three branches leave the fan-out: c parks on a child run, w parks on an event, and s fails the
  // run while both are still open.
  addFlow("p",
          R"("f":{"type":"FAN_OUT","config":{"branches":3}},)"
          R"("c":{"type":"SUBWORKFLOW","config":{"workflow":"waits"}},)"
          R"("w":{"type":"WAIT_FOR_EVENT","config":{"eventType":"e","correlationKey":"k"}},)"
          R"("s":{"type":"STOP_ERROR","config":{"message":"stop"}})",
          R"({"from":"f","to":"c","handle":"out_1"},{"from":"f","to":"w","handle":"out_2"},)"
          R"({"from":"f","to":"s","handle":"out_3"})");
  // The failed run's end cannot be written, as on a full disk.
  _runtime->database().connection().exec(
      "CREATE TRIGGER no_failed_end BEFORE UPDATE OF status ON workflow_instances "
      "WHEN NEW.status = 'failed' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_THROW(run("p"), std::exception);
  _loop.runUntilIdle();
  // run threw and returned no id, so the parent has to be found through its definition.
  const std::vector<std::string> parents = _runtime->database().select<std::string>(
      "SELECT id FROM workflow_instances WHERE definition_id = ?", {testId("p")},
      [](const base::Statement& row) { return row.getText(0); });
  ASSERT_EQ(parents.size(), 1u);
  const std::vector<WorkflowSubworkflowLink> links = linksOf(parents[0]);
  ASSERT_EQ(links.size(), 1u);
  // Make sure that both branches had really parked. Otherwise the checks on released rows below
  // would have nothing to prove.
  ASSERT_EQ(count("SELECT COUNT(*) FROM workflow_wait_states"), 1);
  ASSERT_EQ(count("SELECT COUNT(*) FROM workflow_pending_approvals"), 1);

  // The release committed before the failed end: the child run is
  // cancelled, and neither its approval nor the parent's wait can be taken.
  EXPECT_EQ(statusOf(links[0].childInstanceId), WorkflowStatus::cancelled);
  EXPECT_EQ(cancelReasons(links[0].childInstanceId), std::vector<std::string>{"parent-cancelled"});
  const std::string approval = _runtime->database().select<std::string>(
      "SELECT id FROM workflow_pending_approvals", {},
      [](const base::Statement& row) { return row.getText(0); })[0];
  EXPECT_FALSE(_runtime->approvals().approve(approval, "ann"));
  // The event matches the wait in type and key, yet it reaches zero waits because the row is
  // already cancelled.
  EXPECT_EQ(_runtime->waits().deliverEvent(Json::object(), "k", "e"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_wait_states WHERE status = 'cancelled'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_pending_approvals WHERE status = 'cancelled'"), 1);
}

TEST_F(SubworkflowTest, RunningTheNodeAgainUnderItsActivationKeepsTheChild) {
  addFlow("waits", R"("w":{"type":"APPROVAL_GATE"})");
  addParent("p", R"({"workflow":"waits"})");
  const std::string parent = run("p");
  const WorkflowSubworkflowLink link = linksOf(parent).at(0);
  // Repeats the start by hand with the child id of the first one, as happens when the node runs
  // again under the same activation.
  ChildStart again;
  again.definitionId = testId("waits");
  again.childId = link.childInstanceId;
  again.parentInstanceId = parent;
  again.parentNodeId = "c";
  // The existing child's id comes back. The counts below show that no second link or instance was
  // written and that the child did not run its approval node again.
  EXPECT_EQ(_runtime->subworkflows().start(again), link.childInstanceId);
  EXPECT_EQ(linksOf(parent).size(), 1u);
  EXPECT_EQ(instanceCount(), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_pending_approvals"), 1);
}

}  // namespace
}  // namespace stenza
