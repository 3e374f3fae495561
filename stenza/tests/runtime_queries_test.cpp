/*
 * Checks what callers can read from a booted runtime: watched instance lists, lookups by id,
 * validation findings and the set of trigger activators. The fixture boots the runtime before each
 * test, and the list tests then write instance rows straight into the database, which fixes start
 * times, statuses and correlation keys exactly. A watch hands over its first list before
 * watchInstances returns and later lists as rows change, so the callbacks copy into locals that
 * the assertions read without running the loop. The last test goes the other way and lets real
 * runs move through the loop.
 */
#include <gtest/gtest.h>

#include "stenza/coordination_rows.h"
#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/runtime_fixture.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

class RuntimeQueriesTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override { boot(); }

  // Writes an instance row without starting a run, so nothing executes and the status stays
  // whatever text is given, even one that names no status. The row points at the definition id of
  // "flow".
  void addRow(const std::string& id, std::int64_t startedSeconds,
              const std::string& status = "running",
              std::optional<std::string> correlation = std::nullopt) {
    WorkflowInstancesCompanion row =
        WorkflowInstancesCompanion::insert(id, testId("flow"), fromStoredSeconds(startedSeconds));
    row.status = status;
    row.correlationKey = std::move(correlation);
    _runtime->database().insert(tables::workflowInstances(), row.values());
  }

  static std::vector<std::string> ids(const std::vector<WorkflowInstanceSummary>& list) {
    std::vector<std::string> out;
    for (const auto& summary : list) out.push_back(summary.id);
    return out;
  }
};

TEST_F(RuntimeQueriesTest, WatchListsTheNewestHundredAndEmitsOnlyChanges) {
  add("flow", R"("a":{"type":"NOOP"})");
  // Adding 100 keeps the numbers at three digits, r100 to r204, with start seconds 1000 to 1104. A
  // higher number therefore means a newer run.
  for (int i = 0; i < 105; ++i) addRow(testId("r" + std::to_string(100 + i)), 1000 + i);
  std::vector<std::vector<WorkflowInstanceSummary>> emitted;
  WatchHandle watch = _runtime->watchInstances(
      {}, [&](const std::vector<WorkflowInstanceSummary>& list) { emitted.push_back(list); });
  // One list has arrived although the loop has not run: the watch emits its current result while
  // it is being set up.
  ASSERT_EQ(emitted.size(), 1u);
  ASSERT_EQ(emitted[0].size(), 100u);
  // Of 105 rows the hundred newest remain, newest first: r204 down to r105, while r100 to r104
  // fall below the cut.
  EXPECT_EQ(emitted[0].front().id, testId("r204"));
  EXPECT_EQ(emitted[0].back().id, testId("r105"));

  // A parked node of a listed run changes the list.
  _runtime->database().insert(
      tables::workflowParkedNodes(),
      WorkflowParkedNodesCompanion::insert(testId("r204"), "w", "WAIT_FOR_EVENT", "event",
                                           std::nullopt, fromStoredSeconds(2000), std::nullopt)
          .values());
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[1].front().parkedNodes,
            (std::vector<ParkedNode>{
                {"w", "WAIT_FOR_EVENT", "event", fromStoredSeconds(2000), std::nullopt}}));
  // A change to a run outside the list emits nothing.
  WorkflowInstancesCompanion change;
  // The row r100 started at second 1000, before the oldest listed run at 1005, so its new status
  // leaves the listed hundred as they were and the count stays at two.
  change.status = std::string("failed");
  _runtime->database().update(tables::workflowInstances(), change.values(),
                              Where::equals("id", testId("r100")));
  EXPECT_EQ(emitted.size(), 2u);
  watch.cancel();
}

TEST_F(RuntimeQueriesTest, FiltersOrderAndUnknownStatusTexts) {
  add("flow", R"("a":{"type":"NOOP"})");
  addRow(testId("a"), 50, "waiting", "order-1");
  // "someday" is no known status word; it is stored to see how reading copes with it.
  addRow(testId("b"), 50, "someday", "order-1");
  addRow(testId("c"), 40, "completed", "order-2");
  std::vector<WorkflowInstanceSummary> last;
  InstanceFilter byKey;
  byKey.correlationKey = "order-1";
  WatchHandle first = _runtime->watchInstances(
      byKey, [&](const std::vector<WorkflowInstanceSummary>& list) { last = list; });
  // Same second: id descending.
  EXPECT_EQ(ids(last), (std::vector<std::string>{testId("b"), testId("a")}));
  // The unknown text "someday" reads as running instead of raising an error, both in a list and in
  // getInstance below.
  EXPECT_EQ(last[0].status, WorkflowStatus::running);
  EXPECT_EQ(last[1].status, WorkflowStatus::waiting);
  InstanceFilter byStatus;
  // Both fields of the filter must match. All three rows share the definition, so the status alone
  // narrows the list to c.
  byStatus.status = WorkflowStatus::completed;
  byStatus.definitionId = testId("flow");
  WatchHandle second = _runtime->watchInstances(
      byStatus, [&](const std::vector<WorkflowInstanceSummary>& list) { last = list; });
  EXPECT_EQ(ids(last), std::vector<std::string>{testId("c")});
  EXPECT_EQ(_runtime->getInstance(testId("b"))->status, WorkflowStatus::running);
  EXPECT_FALSE(_runtime->getInstance(testId("zz")).has_value());
}

TEST_F(RuntimeQueriesTest, ValidatingTextsMapsAndRegisteredWorkflows) {
  // The leading spaces matter: this text is still taken as a graph and yields findings, whereas a
  // text taken as a name that nobody registered throws, as the end of this test shows.
  EXPECT_FALSE(_runtime->validateDefinition("  {}").empty());
  add("flow", R"("a":{"type":"NOOP"})");
  // A node of an unknown type does not prevent registration here; the problem shows up as a
  // finding when the definition is validated.
  add("broken", R"("a":{"type":"GHOST"})");
  EXPECT_TRUE(_runtime->validateDefinition("flow").empty());
  EXPECT_TRUE(_runtime->validateDefinition(testId("flow")).empty());
  ValidationFindings findings = _runtime->validateDefinition("broken");
  ASSERT_FALSE(findings.empty());
  EXPECT_NE(findings[0].message.find("GHOST"), std::string::npos) << findings[0].message;
  EXPECT_TRUE(
      _runtime
          ->validateDefinitionJson(Json::parse(testing::flowGraph("m", R"("a":{"type":"NOOP"})")))
          .empty());
  try {
    _runtime->validateDefinition("nothing");
    FAIL();
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(), "Unknown workflow: nothing");
  }
}

TEST_F(RuntimeQueriesTest, TriggerActivatorsAreRegisteredAndKnownToTheValidator) {
  // Comparing whole vectors pins the order of the types as well as their presence, so a newly
  // registered activator has to be added here in its place.
  EXPECT_EQ(
      _runtime->triggers().activatorTypes(),
      (std::vector<std::string>{"SCHEDULE_TRIGGER", "FILE_WATCH_TRIGGER", "WORKFLOW_DONE_TRIGGER",
                                "ERROR_TRIGGER", "CONNECTOR_POLL_TRIGGER"}));
  EXPECT_TRUE(_runtime
                  ->validateDefinition(testing::flowGraph(
                      "t",
                      R"("t":{"type":"SCHEDULE_TRIGGER","config":{"cron":"0 8 * * *"}},)"
                      R"("a":{"type":"NOOP"})",
                      R"({"from":"t","to":"a"})"))
                  .empty());
  // The trigger's own rules apply.
  EXPECT_FALSE(_runtime
                   ->validateDefinition(testing::flowGraph(
                       "t",
                       R"("t":{"type":"SCHEDULE_TRIGGER","config":{"cron":"bad"}},)"
                       R"("a":{"type":"NOOP"})",
                       R"({"from":"t","to":"a"})"))
                   .empty());
}

TEST_F(RuntimeQueriesTest, AWorkflowDoneTriggerStartsARunThroughTheStarter) {
  add("first", R"("a":{"type":"NOOP"})");
  add("second",
      R"("t":{"type":"WORKFLOW_DONE_TRIGGER","config":{"workflowName":"first"}},"a":{"type":"NOOP"})",
      R"({"from":"t","to":"a"})");
  // Let the loop drain before looking at the trigger, so that work queued by the registration is
  // done when its status is read.
  _loop.runUntilIdle();
  ASSERT_TRUE(_runtime->triggers().statuses(testId("second")).has_value());
  EXPECT_TRUE(_runtime->triggers().statuses(testId("second"))->front().active);
  _runtime->runWorkflow("first", std::nullopt, std::nullopt, Json{});
  // The end of "first" sets off the run of "second". Draining the loop before the watch is opened
  // means its first list already holds the finished run.
  _loop.runUntilIdle();
  InstanceFilter filter;
  filter.definitionId = testId("second");
  std::vector<WorkflowInstanceSummary> runs;
  WatchHandle watch = _runtime->watchInstances(
      filter, [&](const std::vector<WorkflowInstanceSummary>& list) { runs = list; });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, WorkflowStatus::completed);
}

}  // namespace
}  // namespace stenza
