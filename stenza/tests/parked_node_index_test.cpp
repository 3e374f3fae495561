/*
 * Checks the table of parked nodes against what runs are waiting on, once through a real DELAY run
 * and then by handing hand-built entries to the index. The fixture boots a runtime for each test,
 * and the tests read the whole table back in a fixed order to compare it with the expected rows.
 * The tests that call the index directly insert a workflow instance first, because a foreign key
 * ties parked rows to their run.
 */
#include "stenza/parked_node_index.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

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

  // Sorting by both key columns gives the rows fixed positions, so a test can name them by index:
  // "x" comes before "y" within one run.
  std::vector<WorkflowParkedNode> rows() {
    return _runtime->database().select<WorkflowParkedNode>(
        "SELECT * FROM workflow_parked_nodes ORDER BY instance_id, node_id", {},
        [](const base::Statement& row) { return WorkflowParkedNode::fromRow(row); });
  }
};

TEST_F(ParkedNodeIndexTest, ADelayedRunShowsItsParkedNodeUntilItResumes) {
  add("flow", R"("d":{"type":"DELAY","config":{"durationMs":5000}},"b":{"type":"NOOP"})",
      R"({"from":"d","to":"b"})");
  // Taken before the run starts, as the expected "since" of the node that parks during
  // runWorkflow.
  const base::WallTime started = _clock.now();
  const std::string id =
      _runtime->runWorkflow("flow", std::nullopt, std::nullopt, Json{}).instanceId;
  std::vector<ParkedNode> parked = _runtime->getInstance(id)->parkedNodes;
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0].nodeId, "d");
  EXPECT_EQ(parked[0].nodeType, "DELAY");
  EXPECT_EQ(parked[0].kind, "delay");
  // Compared in whole seconds, the precision the rows keep. With durationMs 5000 the end of the
  // wait is the start plus 5.
  EXPECT_EQ(toStoredSeconds(parked[0].since), toStoredSeconds(started));
  ASSERT_TRUE(parked[0].until.has_value());
  EXPECT_EQ(toStoredSeconds(*parked[0].until), toStoredSeconds(started) + 5);
  // Six seconds take the loop past the 5 second delay, so "d" resumes, "b" runs and the run ends.
  // The parked row must be gone by then.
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
  // "gone" is missing from the later entries, so the update has to delete its row as well as write
  // the new ones.
  const ParkedNodes before{{"gone", Json{{"kind", "event"}}}};
  // "x" leaves fields out or gives bad ones: no kind becomes "external", an unreadable "since"
  // becomes the current time in whole seconds, and "fireAt" stands in for the absent "until". "y"
  // has both times, and its "until" of 2026 wins over its "fireAt" of 2027.
  const ParkedNodes after{
      {"x", Json{{"token", "t"}, {"since", "garbage"}, {"fireAt", "2026-01-02T03:04:05.000Z"}}},
      {"y", Json{{"kind", "approval"},
                 {"ref", "A-1"},
                 {"since", "2026-01-01T00:00:00.000Z"},
                 {"until", "2026-01-03T00:00:00.000Z"},
                 {"fireAt", "2027-01-01T00:00:00Z"}}}};
  index.rewrite(run, nullptr, before);
  ASSERT_EQ(rows().size(), 1u);
  // One row goes and two come, so the table ends with two rows. The null second argument leaves
  // both with the node type "UNKNOWN".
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
  // Getting here shows that the refused write threw nothing. The empty table afterwards also shows
  // that it left no row behind for the run that does not exist.
  index.clear(run);
  EXPECT_TRUE(rows().empty());
}

TEST_F(ParkedNodeIndexTest, RewritingManyRunsWritesOnlyTheRunsWhoseRowsDiffer) {
  WorkflowParkedNodeIndex& index = _runtime->parkedIndex();
  add("def", R"("a":{"type":"NOOP"})");
  const std::string same = testId("same");
  const std::string stale = testId("stale");
  const std::string empty = testId("empty");
  for (const std::string& run : {same, stale, empty}) {
    _runtime->database().insert(
        tables::workflowInstances(),
        WorkflowInstancesCompanion::insert(run, testId("def"), _clock.now()).values());
  }
  // The fractions .400 and .900 are deliberate. The stored row holds 00:00:00 for both times, so
  // comparing it with these entries at full precision would call it different and rewrite it for
  // nothing.
  const ParkedNodes held{{"w", Json{{"kind", "event"},
                                    {"ref", "k"},
                                    {"since", "2026-01-01T00:00:00.400Z"},
                                    {"until", "2026-01-02T00:00:00.900Z"}}}};
  // The node id differs from the one held before, so the "w" row of this run must be removed and
  // not just overwritten.
  const ParkedNodes moved{{"v", Json{{"kind", "delay"}, {"since", "2026-01-01T00:00:00Z"}}}};
  // Rows are kept in key order, with no rowid to tell a rewritten row by:
  // each write of a row is counted instead.
  _runtime->database().connection().exec(
      "CREATE TEMP TABLE parked_writes (key TEXT NOT NULL);"
      "CREATE TEMP TRIGGER parked_inserted AFTER INSERT ON main.workflow_parked_nodes BEGIN "
      "INSERT INTO parked_writes VALUES (new.instance_id || '/' || new.node_id); END;"
      "CREATE TEMP TRIGGER parked_updated AFTER UPDATE ON main.workflow_parked_nodes BEGIN "
      "INSERT INTO parked_writes VALUES (new.instance_id || '/' || new.node_id); END");
  // The triggers are already in place, so these first writes are counted too and every key starts
  // with a count to compare against.
  index.rewrite(same, nullptr, held);
  index.rewrite(stale, nullptr, held);
  index.rewrite(empty, nullptr, held);
  const ParkedNodes none;
  // Maps "instance/node" to the number of times that row was written. The map is filled from
  // inside the row callback, and the 0 it returns is just a filler for the result list.
  auto rowIds = [&] {
    std::map<std::string, std::int64_t> ids;
    _runtime->database().select<int>(
        "SELECT instance_id || '/' || node_id, (SELECT count(*) FROM parked_writes WHERE key = "
        "instance_id || '/' || node_id) FROM workflow_parked_nodes",
        {}, [&](const base::Statement& row) {
          ids[row.getText(0)] = row.getInt(1);
          return 0;
        });
    return ids;
  };
  const std::map<std::string, std::int64_t> before = rowIds();
  // The entries are passed by pointer, so the three maps must outlive the call. That is why even
  // the empty one is a named variable.
  index.rewriteAll({{same, nullptr, &held}, {stale, nullptr, &moved}, {empty, nullptr, &none}});
  const std::map<std::string, std::int64_t> after = rowIds();
  // What remains is "w" of the unchanged run and "v" of the stale one. The run with an empty map
  // loses its row.
  ASSERT_EQ(after.size(), 2u);
  // Rows that already held the entries (times kept in whole seconds) are
  // left as they were; the others are replaced.
  ASSERT_TRUE(after.contains(same + "/w"));
  // An equal count means that neither an insert nor an update touched the row. Deleting it and
  // inserting the same values again would raise the count by one.
  EXPECT_EQ(after.at(same + "/w"), before.at(same + "/w"));
  EXPECT_TRUE(after.contains(stale + "/v"));
  for (const WorkflowParkedNode& row : rows()) {
    if (row.instanceId != stale) continue;
    EXPECT_EQ(row, (WorkflowParkedNode{stale, "v", "UNKNOWN", "delay", std::nullopt,
                                       *base::parseIsoUtc("2026-01-01T00:00:00Z"), std::nullopt}));
  }
}

}  // namespace
}  // namespace stenza
