/*
 * Checks the rows that hold a run's waiting points (waits, approvals, callbacks, parked nodes,
 * loop states and child links) against a real database in a temporary folder. Companion builders
 * turn arguments into column values, the database writes them, and the rows are read back through
 * fromRow. The fixture first stores one definition and one run, to which the coordination rows
 * refer. The tests cover default statuses, length limits, cascading deletes, conditional updates,
 * replacement and null handling. The last test needs no database and pins the text and JSON forms
 * of rows.
 */
#include "stenza/coordination_rows.h"

#include <gtest/gtest.h>

#include "stenza/workflow_database.h"
#include "stenza/workflow_rows.h"
#include "support/run_ids.h"
#include "support/scoped_time_zone.h"
#include "support/temp_folder.h"

namespace stenza {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using testing::kDef;
using testing::kRun;
// Has the 36 characters an instance id needs, but no test stores a run under it; it is used as the
// child in link rows.
const std::string kChild = "00000000-0000-4000-8000-0000000000a2";
const std::string kAct = "00000000-0000-4000-8000-0000000000d1";
using testing::kNoon;

class CoordinationRowsTest : public ::testing::Test {
 protected:
  // Declared before the database because members are built in order and destroyed in reverse: the
  // folder exists when the database opens and outlasts it.
  testing::TempFolder _folder;
  std::unique_ptr<WorkflowDatabase> _db = WorkflowDatabase::file(_folder.path());

  // The definition goes in before the run that names it. The run has to exist before its waits,
  // approvals, callbacks and parked nodes, which are tied to it and are deleted with it.
  void SetUp() override {
    _db->insert(tables::workflowDefinitions(), {{"id", kDef},
                                                {"name", std::string("f")},
                                                {"graph", std::string("{}")},
                                                {"status", std::string("active")},
                                                {"created_at", std::int64_t{1}},
                                                {"updated_at", std::int64_t{1}}});
    _db->insert(tables::workflowInstances(),
                WorkflowInstancesCompanion::insert(kRun, kDef, kNoon).values());
  }

  // Reads a whole table into rows. The table name is joined into the SQL, so pass fixed names.
  // There is no ORDER BY, so an index such as [0] means something definite just when the table
  // holds one row.
  template <typename Row>
  std::vector<Row> all(const char* table) {
    return _db->select<Row>(std::string("SELECT * FROM ") + table, {},
                            [](auto& row) { return Row::fromRow(row); });
  }

  std::int64_t count(const char* table) {
    return _db->connection().scalarInt(std::string("SELECT count(*) FROM ") + table);
  }
};

// None of the calls passes a status, so the ones read back come from the builders: "pending" for
// waits and approvals, "registered" for callbacks.
TEST_F(CoordinationRowsTest, InsertBuildersSetTheOpenStatus) {
  _db->insert(tables::workflowWaitStates(),
              WorkflowWaitStatesCompanion::insert(kAct, kRun, "wait", "order.paid", "",
                                                  kNoon + milliseconds(900), std::nullopt)
                  .values());
  _db->insert(
      tables::workflowPendingApprovals(),
      WorkflowPendingApprovalsCompanion::insert(kAct, kRun, "gate", std::string(200, 't'),
                                                std::nullopt, "default", kNoon, kNoon + seconds(60))
          .values());
  _db->insert(tables::workflowCallbackStates(),
              WorkflowCallbackStatesCompanion::insert(kAct, kRun, "cb", std::string(32, 'f'), kNoon,
                                                      kNoon + seconds(86400))
                  .values());
  auto waits = all<WorkflowWaitState>("workflow_wait_states");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].status, "pending");
  // An empty correlation key comes back as empty text, not as null.
  EXPECT_EQ(waits[0].correlationKey, "");
  // The wait was written with kNoon plus 900 ms. Times are stored in whole seconds and the rest is
  // dropped, not rounded up, so kNoon comes back.
  EXPECT_EQ(waits[0].waitStartedAt, kNoon);
  EXPECT_EQ(waits[0].timeoutAt, std::nullopt);
  EXPECT_EQ(all<WorkflowPendingApproval>("workflow_pending_approvals")[0].status, "pending");
  EXPECT_EQ(all<WorkflowCallbackState>("workflow_callback_states")[0].status, "registered");
}

TEST_F(CoordinationRowsTest, LengthLimits) {
  struct Case {
    std::string name;
    WriteValues values;
    const TableSpec* table;
    bool accepted;
  };
  auto approval = [](std::string title) {
    return WorkflowPendingApprovalsCompanion::insert(kAct, kRun, "gate", std::move(title),
                                                     std::nullopt, "default", kNoon, std::nullopt)
        .values();
  };
  // The instance defaults to the stored run, so the node id cases can fail on the node id alone.
  auto parked = [](std::string node, std::string instance = kRun) {
    return WorkflowParkedNodesCompanion::insert(std::move(instance), std::move(node), "WAIT",
                                                "wait", std::nullopt, kNoon, std::nullopt)
        .values();
  };
  // Each limit is tried on both sides: 200 and 201 characters for a title, 100 and 101 for a node
  // id. An instance id must have exactly 36, so 35 and 37 are both refused. The accepted title
  // reuses the id of the refused one, which works because a refused write leaves no row.
  const Case cases[] = {
      {"title 201", approval(std::string(201, 't')), &tables::workflowPendingApprovals(), false},
      {"node id 101", parked(std::string(101, 'n')), &tables::workflowParkedNodes(), false},
      {"instance id 35", parked("n", kRun.substr(1)), &tables::workflowParkedNodes(), false},
      {"instance id 37", parked("n", kRun + "x"), &tables::workflowParkedNodes(), false},
      {"node id 100", parked(std::string(100, 'n')), &tables::workflowParkedNodes(), true},
      {"title 200", approval(std::string(200, 't')), &tables::workflowPendingApprovals(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      EXPECT_NO_THROW(_db->insert(*c.table, c.values));
    } else {
      // The exception type matters: the two wrong instance ids also name no stored run, and
      // WriteCheckError shows that the length check caught them first.
      EXPECT_THROW(_db->insert(*c.table, c.values), WriteCheckError);
    }
  }
}

TEST_F(CoordinationRowsTest, DeletingARunCascadesToItsParkingRows) {
  _db->insert(tables::workflowWaitStates(),
              WorkflowWaitStatesCompanion::insert(kAct, kRun, "wait", "e", "k", kNoon, std::nullopt)
                  .values());
  _db->insert(tables::workflowPendingApprovals(), WorkflowPendingApprovalsCompanion::insert(
                                                      kAct, kRun, "gate", "Approval required",
                                                      std::nullopt, "default", kNoon, std::nullopt)
                                                      .values());
  _db->insert(tables::workflowCallbackStates(),
              WorkflowCallbackStatesCompanion::insert(kAct, kRun, "cb", "tok", kNoon, std::nullopt)
                  .values());
  _db->insert(
      tables::workflowParkedNodes(),
      WorkflowParkedNodesCompanion::insert(kRun, "wait", "WAIT", "wait", kAct, kNoon, std::nullopt)
          .values());
  // Loop states and child links are written with insertOrIgnore, so writing the same row again
  // does no harm.
  _db->insertOrIgnore(
      tables::workflowLoopStates(),
      WorkflowLoopStatesCompanion::insert(kAct, kRun, "loop", kDef, "[]", 1, "continue", kNoon)
          .values());
  _db->insertOrIgnore(
      tables::workflowSubworkflowLinks(),
      WorkflowSubworkflowLinksCompanion::insert(kChild, kRun, "sub", kNoon, std::nullopt, kAct, 0)
          .values());
  // Deletes just the run; the counts below show which tables follow it.
  _db->remove(tables::workflowInstances(), Where::equals("id", kRun));
  EXPECT_EQ(count("workflow_wait_states"), 0);
  EXPECT_EQ(count("workflow_pending_approvals"), 0);
  EXPECT_EQ(count("workflow_callback_states"), 0);
  EXPECT_EQ(count("workflow_parked_nodes"), 0);
  // Loop states and links stay behind when their run is deleted, unlike the four tables above, so
  // code that removes runs can't count on the cascade for these two.
  EXPECT_EQ(count("workflow_loop_states"), 1);
  EXPECT_EQ(count("workflow_subworkflow_links"), 1);
}

TEST_F(CoordinationRowsTest, OpenStatusIsLeftOnce) {
  _db->insert(tables::workflowWaitStates(),
              WorkflowWaitStatesCompanion::insert(kAct, kRun, "wait", "e", "k", kNoon, std::nullopt)
                  .values());
  // Closes the wait on condition that it is still pending and returns the number of rows changed.
  // That number tells a caller whether it was the one to close it.
  auto resolve = [&](const char* status) {
    WorkflowWaitStatesCompanion change;
    change.status = std::string(status);
    change.resolvedAt = OptionalTime(kNoon);
    auto where = Where::equals("id", kAct);
    where.andEquals("status", std::string("pending"));
    return _db->update(tables::workflowWaitStates(), change.values(), where);
  };
  // The first call finds "pending" and changes one row. The second finds "resolved", matches
  // nothing and returns 0, so a late expiry can't overwrite the outcome.
  EXPECT_EQ(resolve("resolved"), 1);
  EXPECT_EQ(resolve("expired"), 0);
  EXPECT_EQ(all<WorkflowWaitState>("workflow_wait_states")[0].status, "resolved");

  auto link = WorkflowSubworkflowLinksCompanion::insert(kChild, kRun, "sub", kNoon, std::nullopt,
                                                        std::nullopt, std::nullopt);
  EXPECT_EQ(_db->insertOrIgnore(tables::workflowSubworkflowLinks(), link.values()), 1);
  WorkflowSubworkflowLinksCompanion done;
  done.status = std::string("resolved");
  _db->update(tables::workflowSubworkflowLinks(), done.values(),
              Where::equals("child_instance_id", kChild));
  // Inserting the same link again is ignored and returns 0. A replacing insert would lose the
  // "resolved" status, which the next check reads back.
  EXPECT_EQ(_db->insertOrIgnore(tables::workflowSubworkflowLinks(), link.values()), 0);
  EXPECT_EQ(all<WorkflowSubworkflowLink>("workflow_subworkflow_links")[0].status, "resolved");
}

TEST_F(CoordinationRowsTest, ParkedEntriesAreReplacedAndJoinedWithTheirRuns) {
  auto first =
      WorkflowParkedNodesCompanion::insert(kRun, "n", "WAIT", "wait", kAct, kNoon, std::nullopt);
  // Same run and node as the first entry, with the other fields changed. The missing ref has to
  // clear the stored kAct, so the upsert must write nulls too.
  auto second = WorkflowParkedNodesCompanion::insert(kRun, "n", "UNKNOWN", "external", std::nullopt,
                                                     kNoon + seconds(5), kNoon + seconds(60));
  _db->transaction([&] {
    _db->upsert(tables::workflowParkedNodes(), first.values());
    _db->upsert(tables::workflowParkedNodes(), second.values());
  });
  auto rows = all<WorkflowParkedNode>("workflow_parked_nodes");
  ASSERT_EQ(rows.size(), 1u);
  // Compares the whole row, so a field left over from the first entry, such as its ref, fails the
  // test.
  EXPECT_EQ(rows[0], (WorkflowParkedNode{kRun, "n", "UNKNOWN", "external", std::nullopt,
                                         kNoon + seconds(5), kNoon + seconds(60)}));

  // The parked part is optional because the left join also returns runs without a parked node. A
  // run with several parked nodes would give one summary for each.
  struct Summary {
    WorkflowInstance run;
    std::optional<WorkflowParkedNode> parked;
  };
  // Each column is named with its table's prefix, since both tables are read from one row and
  // fromRow finds its columns by the prefix "i" or "p".
  auto summaries = _db->select<Summary>(
      R"(SELECT i.id AS "i.id", i.definition_id AS "i.definition_id", i.status AS "i.status",
                i.inputs AS "i.inputs", i.context AS "i.context", i.outputs AS "i.outputs",
                i.error_message AS "i.error_message", i.started_at AS "i.started_at",
                i.completed_at AS "i.completed_at", i.correlation_key AS "i.correlation_key",
                i.idempotency_key AS "i.idempotency_key",
                p.instance_id AS "p.instance_id", p.node_id AS "p.node_id", p.node_type AS "p.node_type",
                p.kind AS "p.kind", p.ref AS "p.ref", p.since AS "p.since", p.until AS "p.until"
         FROM workflow_instances i LEFT OUTER JOIN workflow_parked_nodes p ON p.instance_id = i.id
         ORDER BY i.started_at DESC, i.id DESC, p.since ASC, p.node_id ASC)",
      {}, [](const base::Statement& row) {
        Summary summary{WorkflowInstance::fromRow(row, "i"), std::nullopt};
        // Column 11 is p.instance_id, right after the eleven run columns 0 to 10. It is the join
        // key, so it is null just when no parked node matched. Adding or removing a run column in
        // the query shifts this index.
        if (!row.isNull(11)) summary.parked = WorkflowParkedNode::fromRow(row, "p");
        return summary;
      });
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].run.id, kRun);
  ASSERT_TRUE(summaries[0].parked);
  EXPECT_EQ(summaries[0].parked->kind, "external");
}

TEST_F(CoordinationRowsTest, NullInARequiredColumnIsAnErrorOnRead) {
  // Written as plain SQL, with values in column order: key, claimed_at, expires_at. The 2 is read
  // back below as stored seconds.
  _db->connection().exec("INSERT INTO idempotency_claims VALUES ('k', 1, 2)");
  auto claims = all<IdempotencyClaim>("idempotency_claims");
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].expiresAt, fromStoredSeconds(2));
  auto read = [&] {
    // A query of constants yields a row with a null claimed_at without having to store one.
    return _db->select<IdempotencyClaim>("SELECT 'k' AS key, NULL AS claimed_at, 2 AS expires_at",
                                         {},
                                         [](auto& row) { return IdempotencyClaim::fromRow(row); });
  };
  // The null must raise an error; reading it as zero would pass for a real, very old claim time.
  EXPECT_THROW(read(), StenzaError);
}

}  // namespace
}  // namespace stenza

namespace stenza {
namespace {

TEST(RowFormsTest, TextAndJson) {
  ::stenza::testing::ScopedTimeZone zone("UTC0");
  WorkflowTrigger trigger{"t1",         "d1", "order.paid",
                          std::nullopt, true, base::fromUnixMillis(1781000000000)};
  // The text form shows the time in the local zone, which is why the zone is fixed to UTC above;
  // 1781000000000 ms then reads 10:13:20. An absent filter is printed as null.
  EXPECT_EQ(trigger.toString(),
            "WorkflowTrigger(id: t1, definitionId: d1, eventType: order.paid, filterJson: null, "
            "enabled: true, createdAt: 2026-06-09 10:13:20.000)");
  // JSON keeps the time as the millisecond number, independent of the zone, and writes the absent
  // filter as null instead of leaving the key out.
  EXPECT_EQ(
      trigger.toJson().dump(),
      R"({"id":"t1","definitionId":"d1","eventType":"order.paid","filterJson":null,"enabled":true,"createdAt":1781000000000})");
  // One optional field is set and the other empty, so both printed forms are covered: the bare
  // value and null.
  WorkflowTriggerState state{"w", "n", std::string("c"), std::nullopt};
  EXPECT_EQ(state.toString(),
            "WorkflowTriggerState(workflowId: w, triggerNodeId: n, cursor: c, lastPolledAt: null)");
}

}  // namespace
}  // namespace stenza
