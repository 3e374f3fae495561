#include "stenza/parked_node_index.h"

#include <gtest/gtest.h>

#include "stenza/coordination_rows.h"
#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/runtime_fixture.h"

namespace stenza {
namespace {

using base::Json;
using testing::testId;

class ParkedNodeIndexTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override { boot(); }

  std::vector<WorkflowParkedNode> rows() {
    return _runtime->database().select<WorkflowParkedNode>(
        "SELECT * FROM workflow_parked_nodes ORDER BY instance_id, node_id", {},
        [](const base::Statement& row) { return WorkflowParkedNode::fromRow(row); });
  }
};

TEST_F(ParkedNodeIndexTest, ADelayedRunShowsItsParkedNodeUntilItResumes) {
  add("flow", R"("d":{"type":"DELAY","config":{"durationMs":5000}},"b":{"type":"NOOP"})",
      R"({"from":"d","to":"b"})");
  const base::WallTime started = _clock.now();
  const std::string id =
      _runtime->runWorkflow("flow", std::nullopt, std::nullopt, Json{}).instanceId;
  std::vector<ParkedNode> parked = _runtime->getInstance(id)->parkedNodes;
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0].nodeId, "d");
  EXPECT_EQ(parked[0].nodeType, "DELAY");
  EXPECT_EQ(parked[0].kind, "delay");
  EXPECT_EQ(toStoredSeconds(parked[0].since), toStoredSeconds(started));
  ASSERT_TRUE(parked[0].until.has_value());
  EXPECT_EQ(toStoredSeconds(*parked[0].until), toStoredSeconds(started) + 5);
  _loop.runFor(std::chrono::seconds(6));
  EXPECT_EQ(_runtime->getInstance(id)->status, WorkflowStatus::completed);
  EXPECT_TRUE(rows().empty());
}

TEST_F(ParkedNodeIndexTest, EntriesBecomeRowsWithTheirDefaults) {
  WorkflowParkedNodeIndex& index = _runtime->parkedIndex();
  const std::string run = testId("run");
  add("def", R"("a":{"type":"NOOP"})");
  WorkflowInstancesCompanion row =
      WorkflowInstancesCompanion::insert(run, testId("def"), _clock.now());
  _runtime->database().insert(tables::workflowInstances(), row.values());
  const ParkedNodes before{{"gone", Json{{"kind", "event"}}}};
  const ParkedNodes after{
      {"x", Json{{"token", "t"}, {"since", "garbage"}, {"fireAt", "2026-01-02T03:04:05.000Z"}}},
      {"y", Json{{"kind", "approval"},
                 {"ref", "A-1"},
                 {"since", "2026-01-01T00:00:00.000Z"},
                 {"until", "2026-01-03T00:00:00.000Z"},
                 {"fireAt", "2027-01-01T00:00:00Z"}}}};
  index.rewrite(run, nullptr, before);
  ASSERT_EQ(rows().size(), 1u);
  index.update(run, nullptr, before, after);
  const std::vector<WorkflowParkedNode> written = rows();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], (WorkflowParkedNode{run, "x", "UNKNOWN", "external", std::nullopt,
                                            fromStoredSeconds(toStoredSeconds(_clock.now())),
                                            base::parseIsoUtc("2026-01-02T03:04:05Z")}));
  EXPECT_EQ(written[1], (WorkflowParkedNode{run, "y", "UNKNOWN", "approval", std::string("A-1"),
                                            *base::parseIsoUtc("2026-01-01T00:00:00Z"),
                                            base::parseIsoUtc("2026-01-03T00:00:00Z")}));
  // A failing write is swallowed: the run is gone, the foreign key refuses.
  index.update(testId("none"), nullptr, {}, after);
  index.clear(run);
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace stenza
