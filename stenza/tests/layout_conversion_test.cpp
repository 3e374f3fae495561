// A workflow database written by an engine of schema version 8 is converted
// on open, keeps every row and id, and the runs in it carry on as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <map>
#include <thread>

#include "base/sqlite.h"
#include "entity/schema_migration.h"
#include "stenza/instance_recovery.h"
#include "stenza/parked_signals.h"
#include "stenza/schema.h"
#include "stenza/workflow_rows.h"
#include "support/child_run_fixture.h"
#include "support/legacy_schema.h"

namespace stenza {
namespace {

using base::Json;

using TableRows = std::map<std::string, std::vector<std::string>>;

// Every row of every table as JSON arrays of its columns, sorted.
TableRows rowsOfEveryTable(base::Database& db) {
  TableRows rows;
  for (const TableSpec* table : allTables()) {
    std::string columns;
    for (const ColumnSpec& column : table->columns) {
      columns += (columns.empty() ? "" : ", ") + base::quoteIdentifier(column.name);
    }
    auto statement = db.prepare("SELECT json_array(" + columns + ") FROM " +
                                base::quoteIdentifier(table->name) + " ORDER BY 1");
    std::vector<std::string>& kept = rows[std::string(table->name)];
    while (statement.step()) kept.push_back(statement.getText(0));
  }
  return rows;
}

// type, name, table and SQL of every schema entry, sorted.
std::vector<std::string> schemaOf(base::Database& db) {
  std::vector<std::string> entries;
  // The converted file keeps an empty sqlite_sequence, which cannot be dropped.
  auto statement = db.prepare(
      "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '') FROM sqlite_master "
      "WHERE name <> 'sqlite_sequence' ORDER BY 1");
  while (statement.step()) entries.push_back(statement.getText(0));
  return entries;
}

class LayoutConversionTest : public testing::ChildRunFixture {
 protected:
  std::filesystem::path databaseFile() const { return runtimeFolder() / "workflow.sqlite"; }

  // Stops the runtime and lays its workflow database out again as an engine
  // of schema version 8 left it, with the same rows and ids.
  void stopAndWriteVersion8File() {
    _runtime->shutdown();
    _runtime.reset();
    const std::filesystem::path older = runtimeFolder() / "older.sqlite";
    {
      base::Database db(older.string());
      testing::writeVersion8Layout(db);
      auto attach = db.prepare("ATTACH DATABASE ? AS current");
      attach.bind(1, databaseFile().string());
      attach.exec();
      for (const TableSpec* table : allTables()) {
        const std::string name = base::quoteIdentifier(table->name);
        db.exec("INSERT INTO main." + name + " SELECT * FROM current." + name);
      }
      db.exec("DETACH DATABASE current");
      db.exec("PRAGMA user_version = 8");
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(databaseFile().string() + suffix);
    }
    std::filesystem::rename(older, databaseFile());
  }
};

TEST_F(LayoutConversionTest, RunsOfAVersion8FileCarryOnAfterTheConversion) {
  addFlow("waiter",
          R"("w":{"type":"WAIT_FOR_EVENT",)"
          R"("config":{"eventType":"order.paid","correlationKey":"${inputs.key}"}})",
          "", R"([{"name":"got","from":"${steps.w}"}])");
  addFlow("gate", R"("g":{"type":"APPROVAL_GATE","config":{"title":"Pay?"}},"yes":{"type":"NOOP"})",
          R"({"from":"g","to":"yes","handle":"approved"})");
  addFlow("hook",
          R"("r":{"type":"REGISTER_CALLBACK"},"w":{"type":"WAIT_FOR_EVENT",)"
          R"("config":{"eventType":"callback","correlationKey":"${steps.r.callbackId}"}})",
          R"({"from":"r","to":"w"})", R"([{"name":"got","from":"${steps.w}"}])");
  addFlow("quick", R"("s":{"type":"SET","config":{"fields":{"n":1}}})");
  const std::string waiting = run("waiter", Json{{"key", "k-1"}});
  const std::string claimed = run("waiter", Json{{"key", "k-2"}});
  const std::string gate = run("gate");
  const std::string hook = run("hook");
  const std::string quick = run("quick");
  ASSERT_EQ(statusOf(quick), WorkflowStatus::completed);
  // The wait of `claimed` was taken, but the process stopped before its run
  // heard of it.
  _runtime->database().connection().exec(
      "UPDATE workflow_wait_states SET status = 'resolved', resolved_at = 1, "
      "body = '{\"paid\":2}' WHERE correlation_key = 'k-2'");
  stopAndWriteVersion8File();

  TableRows before;
  std::int64_t lastLogId = 0;
  {
    base::Database older(databaseFile().string());
    before = rowsOfEveryTable(older);
    lastLogId = older.scalarInt("SELECT max(id) FROM workflow_execution_logs");
    EXPECT_EQ(older.scalarInt("SELECT seq FROM sqlite_sequence"), lastLogId);
  }
  EXPECT_EQ(before.at("workflow_wait_states").size(), 3u);
  EXPECT_EQ(before.at("workflow_pending_approvals").size(), 1u);
  EXPECT_EQ(before.at("workflow_callback_states").size(), 1u);
  EXPECT_EQ(before.at("workflow_parked_nodes").size(), 4u);

  boot();
  base::Database& db = _runtime->database().connection();
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 9);
  {
    testing::TempFolder fresh;
    auto made = WorkflowDatabase::file(fresh.path());
    EXPECT_EQ(schemaOf(db), schemaOf(made->connection()));
  }
  EXPECT_EQ(rowsOfEveryTable(db), before);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_sequence"), 0);
  EXPECT_EQ(_runtime->getInstance(waiting)->parkedNodes.size(), 1u);

  // Recovery resumes the four unfinished runs; the one whose wait was taken
  // before the stop goes on at once.
  const RecoveryReport report = _runtime->awaitRecovery();
  EXPECT_EQ(report.resumed.size(), 4u);
  EXPECT_TRUE(report.restarted.empty());
  EXPECT_TRUE(report.failed.empty());
  _loop.runUntilIdle();
  EXPECT_EQ(statusOf(claimed), WorkflowStatus::completed);
  EXPECT_EQ(outputsOf(claimed), (Json{{"got", {{"event", {{"paid", 2}}}}}}));

  EXPECT_EQ(_runtime->waits().deliverEvent(Json{{"paid", 1}}, "k-1", "order.paid"), 1);
  EXPECT_EQ(_runtime->waits().deliverEvent(Json{{"paid", 1}}, "k-1", "order.paid"), 0);
  EXPECT_EQ(statusOf(waiting), WorkflowStatus::completed);
  EXPECT_EQ(outputsOf(waiting), (Json{{"got", {{"event", {{"paid", 1}}}}}}));
  EXPECT_TRUE(_runtime->getInstance(waiting)->parkedNodes.empty());

  const std::vector<WorkflowPendingApproval> pending = _runtime->approvals().listPending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].instanceId, gate);
  EXPECT_TRUE(_runtime->approvals().approve(pending[0].id, "ann"));
  EXPECT_FALSE(_runtime->approvals().approve(pending[0].id, "ann"));
  EXPECT_EQ(statusOf(gate), WorkflowStatus::completed);

  const std::string token =
      _runtime->database()
          .select<std::string>("SELECT callback_token FROM workflow_callback_states", {},
                               [](const base::Statement& row) { return row.getText(0); })
          .at(0);
  EXPECT_TRUE(_runtime->callbacks().deliver(token, Json{{"ok", true}}));
  EXPECT_EQ(statusOf(hook), WorkflowStatus::completed);
  EXPECT_EQ(outputsOf(hook), (Json{{"got", {{"event", {{"ok", true}}}}}}));

  // The old log rows are all there, and the new ones come after them.
  EXPECT_EQ(count("SELECT count(*) FROM workflow_execution_logs WHERE id <= " +
                  std::to_string(lastLogId)),
            static_cast<int>(before.at("workflow_execution_logs").size()));
  EXPECT_GT(count("SELECT count(*) FROM workflow_execution_logs"),
            static_cast<int>(before.at("workflow_execution_logs").size()));
  for (const std::string& id : {waiting, claimed, gate, hook, quick}) {
    const std::vector<std::string> statuses = logStatuses(id);
    EXPECT_EQ(statuses.front(), "started") << id;
    EXPECT_EQ(statuses.back(), "completed") << id;
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "completed"), 1) << id;
  }
  EXPECT_EQ(count("SELECT count(*) FROM workflow_parked_nodes"), 0);
}

TEST_F(LayoutConversionTest, AFailedConversionLeavesTheVersion8File) {
  stopAndWriteVersion8File();
  {
    // A column the rebuilt log table copies is missing, so the step fails
    // rather than fill it with its own name.
    base::Database older(databaseFile().string());
    older.exec("ALTER TABLE workflow_execution_logs DROP COLUMN duration_ms");
  }
  auto db = WorkflowDatabase::file(runtimeFolder());
  try {
    db->connection();
    FAIL();
  } catch (const WorkflowDatabaseError& error) {
    EXPECT_STREQ(error.what(),
                 "The table workflow_execution_logs has no column duration_ms to copy");
  }
  db.reset();
  base::Database older(databaseFile().string());
  EXPECT_EQ(older.scalarInt("PRAGMA user_version"), 8);
  EXPECT_EQ(older.scalarInt("SELECT count(*) FROM sqlite_master WHERE name = "
                            "'idx_logs_instance_node'"),
            1);
  EXPECT_EQ(older.scalarInt("SELECT count(*) FROM sqlite_master WHERE name = "
                            "'sqlite_autoindex_workflow_parked_nodes_1'"),
            1);
}

// Two processes open a version-8 file at once: the one that read the old
// version while the other held the write lock and converted the file finds
// it converted, instead of converting it a second time.
TEST_F(LayoutConversionTest, AnOpenerThatReadTheOldVersionFindsTheFileConverted) {
  stopAndWriteVersion8File();
  base::Database converter(databaseFile().string());
  converter.exec("PRAGMA journal_mode = WAL");
  converter.exec("PRAGMA foreign_keys = OFF");
  converter.exec("BEGIN IMMEDIATE");
  auto db = WorkflowDatabase::file(runtimeFolder());
  std::exception_ptr failure;
  std::thread opener([&] {
    try {
      db->connection();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // The opener reads version 8 at once, then waits for the write lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  detail::upgradeSchema(converter, 8);
  converter.exec("PRAGMA user_version = 9");
  converter.exec("COMMIT");
  opener.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
  }
  base::Database& opened = db->connection();
  EXPECT_EQ(opened.scalarInt("PRAGMA user_version"), 9);
  EXPECT_EQ(opened.scalarInt("SELECT count(*) FROM sqlite_master WHERE name = "
                             "'idx_instances_definition'"),
            1);
}

// The statements that find rows on the paths of a run, as the engine and
// the automation process word them, each searched through an index.
TEST_F(LayoutConversionTest, LookupsSearchAnIndex) {
  const char* const queries[] = {
      "SELECT id FROM workflow_instances WHERE status IN ('running', 'waiting', 'compensating')",
      "SELECT id FROM workflow_instances WHERE 1 AND definition_id = ? ORDER BY started_at DESC, "
      "id DESC LIMIT ?",
      "SELECT id FROM workflow_instances WHERE 1 AND status = ? ORDER BY started_at DESC, id DESC "
      "LIMIT ?",
      "SELECT id FROM workflow_instances WHERE 1 AND definition_id = ? AND status = ? ORDER BY "
      "started_at DESC, id DESC LIMIT ?",
      "SELECT id FROM workflow_instances WHERE 1 AND correlation_key = ? ORDER BY started_at DESC, "
      "id DESC LIMIT ?",
      "SELECT status FROM workflow_execution_logs WHERE instance_id = ? ORDER BY id",
      "SELECT wait_started_at, id, instance_id, node_id FROM workflow_wait_states WHERE "
      "event_type = ? AND correlation_key = ? AND status = 'pending'",
      "SELECT 1 FROM workflow_wait_states WHERE event_type = ? AND correlation_key = ? AND "
      "status = ? LIMIT 1",
      "SELECT EXISTS (SELECT 1 FROM workflow_wait_states WHERE instance_id = ?1 AND status = ?2) "
      "OR EXISTS (SELECT 1 FROM workflow_pending_approvals WHERE instance_id = ?1 AND "
      "+status = ?3) "
      "OR EXISTS (SELECT 1 FROM workflow_callback_states WHERE instance_id = ?1 AND status = ?4)",
      "UPDATE workflow_wait_states SET status = 'cancelled' WHERE instance_id = ? AND status = ? "
      "AND node_id NOT IN (?)",
      "SELECT id, timeout_at FROM workflow_callback_states WHERE instance_id = ? AND status = ? "
      "AND timeout_at IS NOT NULL",
      "SELECT * FROM workflow_pending_approvals WHERE status = 'pending' ORDER BY requested_at "
      "DESC, id DESC",
      "SELECT id FROM workflow_callback_states WHERE callback_token = ?",
      "UPDATE workflow_wait_states SET status = 'resolved' WHERE id = ? AND status = 'pending'",
      "DELETE FROM workflow_parked_nodes WHERE instance_id = ? AND node_id IN (?)",
      "SELECT i.id, p.node_id FROM workflow_instances i LEFT OUTER JOIN workflow_parked_nodes p "
      "ON p.instance_id = i.id WHERE i.id IN (?, ?)",
  };
  base::Database& db = _runtime->database().connection();
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    auto plan = db.prepare(std::string("EXPLAIN QUERY PLAN ") + query);
    int searches = 0;
    while (plan.step()) {
      const std::string detail = plan.getText(3);
      EXPECT_FALSE(detail.starts_with("SCAN ") && detail != "SCAN CONSTANT ROW") << detail;
      if (detail.starts_with("SEARCH ")) ++searches;
    }
    EXPECT_GT(searches, 0);
  }
}

// A run's end asks whether it left anything open; each table is searched by
// the run's id, not by a status every open row of every run shares.
TEST_F(LayoutConversionTest, TheOpenRowsOfARunAreFoundByTheRunsId) {
  base::Database& db = _runtime->database().connection();
  auto plan = db.prepare(
      "EXPLAIN QUERY PLAN SELECT EXISTS (SELECT 1 FROM workflow_wait_states WHERE instance_id = "
      "?1 AND status = ?2) OR EXISTS (SELECT 1 FROM workflow_pending_approvals WHERE instance_id "
      "= ?1 AND +status = ?3) OR EXISTS (SELECT 1 FROM workflow_callback_states WHERE "
      "instance_id = ?1 AND status = ?4)");
  std::vector<std::string> searches;
  while (plan.step()) {
    const std::string detail = plan.getText(3);
    if (detail.starts_with("SEARCH ")) searches.push_back(detail);
  }
  EXPECT_THAT(searches,
              ::testing::ElementsAre(
                  "SEARCH workflow_wait_states USING INDEX idx_waits_instance (instance_id=?)",
                  "SEARCH workflow_pending_approvals USING INDEX idx_approvals_instance "
                  "(instance_id=?)",
                  "SEARCH workflow_callback_states USING INDEX idx_callbacks_instance "
                  "(instance_id=?)"));
}

}  // namespace
}  // namespace stenza
