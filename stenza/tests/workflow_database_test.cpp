/*
 * Runs the workflow store against real SQLite files in a temporary folder and checks its schema,
 * upgrades, write rules, queries and change notices. The store opens its file on the first
 * connection or accepted write, so tests can inspect the path, plant an older file or spoil one
 * before that moment. Upgrade tests write a legacy file, let the store open it, and compare the
 * result with the table declarations that new files are also held to. Row tests go through
 * companions, whose filled slots become column values, then through the write checks, and last
 * through SQLite's own constraints. WriteCheckError, SqliteError and WorkflowDatabaseError tell
 * which of these layers refused.
 */
#include "stenza/workflow_database.h"

#include <gtest/gtest.h>

#include "stenza/workflow_rows.h"
#include "support/legacy_schema.h"
#include "support/run_ids.h"
#include "support/temp_folder.h"

namespace stenza {
namespace {

using base::SqlValue;
using std::chrono::seconds;

using testing::kDef;
using testing::kNoon;
using testing::kRun;

// Lists the schema objects of one kind. Names starting with sqlite_ are left out because SQLite
// makes those itself, such as the automatic indexes behind primary keys, so index counts cover
// declared indexes only.
std::set<std::string> namesOf(base::Database& db, const char* type) {
  std::set<std::string> names;
  auto statement =
      db.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'");
  statement.bind(1, type);
  while (statement.step()) names.insert(statement.getText(0));
  return names;
}

std::vector<std::string> columnsOf(base::Database& db, const std::string& table) {
  std::vector<std::string> names;
  auto statement = db.prepare("SELECT name FROM pragma_table_info(?)");
  statement.bind(1, table);
  while (statement.step()) names.push_back(statement.getText(0));
  return names;
}

// Fills the slots a definition insert needs, so a test can spoil one of them and know that this
// one caused the refusal. The id must have 36 characters to pass the write checks.
WorkflowDefinitionsCompanion definition(const std::string& id, const std::string& name = "flow") {
  WorkflowDefinitionsCompanion row;
  row.id = id;
  row.name = name;
  row.graph = std::string("{}");
  row.status = std::string("active");
  row.createdAt = kNoon;
  row.updatedAt = kNoon;
  return row;
}

// Gives each test its own folder and a store that has not opened its file yet. The folder is
// declared first, so it is destroyed last, after the store has let go of the file inside it.
class WorkflowDatabaseTest : public ::testing::Test {
 protected:
  testing::TempFolder _folder;
  std::unique_ptr<WorkflowDatabase> _db = WorkflowDatabase::file(_folder.path() / "runtime");

  // Inserts a run of kDef. The definition row must already exist, or the foreign key refuses the
  // run. Without a key the column is NULL, and runs with NULL keys do not collide.
  void addRun(const std::string& id, std::optional<std::string> idempotencyKey = std::nullopt) {
    auto run = WorkflowInstancesCompanion::insert(id, kDef, kNoon);
    run.idempotencyKey = idempotencyKey;
    _db->insert(tables::workflowInstances(), run.values());
  }
};

TEST_F(WorkflowDatabaseTest, NewFileGetsTheWholeSchema) {
  // Building the store creates no file; the connection() call below does. This check must
  // therefore come before it.
  EXPECT_FALSE(std::filesystem::exists(_db->path()));
  auto& db = _db->connection();
  EXPECT_EQ(_db->path(), _folder.path() / "runtime" / "workflow.sqlite");
  std::set<std::string> tables;
  for (const auto* table : allTables()) tables.insert(std::string(table->name));
  // Comparing whole sets catches an undeclared table in the file as well as a declared one that
  // was not created.
  EXPECT_EQ(namesOf(db, "table"), tables);
  // The counts are written out here, so adding or dropping an index means changing this number and
  // the ones in the upgrade test.
  EXPECT_EQ(namesOf(db, "index").size(), 20u);
  EXPECT_EQ(allSchemaEntities().size(), 34u);
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 9);
  EXPECT_EQ(std::get<std::string>(*db.scalar("PRAGMA journal_mode")), "wal");
  // SQLite keeps the WAL mode in the file, but foreign key enforcement and the busy timeout belong
  // to a connection and must be set each time one is opened.
  EXPECT_EQ(db.scalarInt("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.scalarInt("PRAGMA busy_timeout"), 5000);
}

// Pins the generated SQL text, since a changed declaration reaches new files through it while
// existing files need an upgrade step to match.
TEST_F(WorkflowDatabaseTest, TableDeclarations) {
  EXPECT_EQ(tables::workflowSchedules().createSql(),
            "CREATE TABLE IF NOT EXISTS \"workflow_schedules\" (\"id\" TEXT NOT NULL, "
            "\"definition_id\" TEXT NOT NULL REFERENCES workflow_definitions (id) ON DELETE "
            "CASCADE, \"cron_expression\" TEXT NOT NULL, \"enabled\" INTEGER NOT NULL DEFAULT 1 "
            "CHECK (\"enabled\" IN (0, 1)), \"created_at\" INTEGER NOT NULL, \"last_fired_at\" "
            "INTEGER NULL, PRIMARY KEY (\"id\"));");
  // The first 89 characters end right after the first column. An inline INTEGER PRIMARY KEY makes
  // id an alias of the rowid, so SQLite numbers log rows when an insert leaves the id out.
  EXPECT_EQ(tables::workflowExecutionLogs().createSql().substr(0, 89),
            "CREATE TABLE IF NOT EXISTS \"workflow_execution_logs\" (\"id\" INTEGER NOT NULL "
            "PRIMARY KEY, ");
  // WITHOUT ROWID stores the rows in the primary key's own tree, so there is no rowid and the pair
  // of instance and node is the only row identity.
  EXPECT_TRUE(tables::workflowParkedNodes().createSql().ends_with(
      "PRIMARY KEY (\"instance_id\", \"node_id\")) WITHOUT ROWID;"));
  EXPECT_EQ(tables::workflowTriggerStates().createSql(),
            "CREATE TABLE IF NOT EXISTS \"workflow_trigger_states\" (\"workflow_id\" TEXT NOT "
            "NULL, \"trigger_node_id\" TEXT NOT NULL, \"cursor\" TEXT NULL, \"last_polled_at\" "
            "INTEGER NULL, PRIMARY KEY (\"workflow_id\", \"trigger_node_id\"));");
  // The default lets an insert omit this NOT NULL column, and gives existing rows a value when the
  // column is added to an older table.
  EXPECT_EQ(tables::workflowLoopStates().columnDeclaration(
                *tables::workflowLoopStates().column("secret_inputs_json")),
            "\"secret_inputs_json\" TEXT NOT NULL DEFAULT '[]'");
}

TEST_F(WorkflowDatabaseTest, CurrentFileGetsNoSchemaStatement) {
  // SQLite raises schema_version with every change to the schema, so an equal number after
  // reopening shows that opening a current file altered nothing.
  auto before = _db->connection().scalarInt("PRAGMA schema_version");
  _db->close();
  auto again = WorkflowDatabase::file(_folder.path() / "runtime");
  EXPECT_EQ(again->connection().scalarInt("PRAGMA schema_version"), before);
}

// Upgrades a file from each version, 1 to 8, straight to 9, so every step runs both as the first
// step of a path and after earlier ones.
TEST_F(WorkflowDatabaseTest, UpgradesFromEveryEarlierVersion) {
  for (int version = 1; version <= 8; ++version) {
    SCOPED_TRACE(version);
    testing::TempFolder folder;
    testing::writeLegacyFile(folder.path() / "workflow.sqlite", version);
    auto db = WorkflowDatabase::file(folder.path());
    auto& connection = db->connection();
    EXPECT_EQ(connection.scalarInt("PRAGMA user_version"), 9);
    EXPECT_EQ(namesOf(connection, "index").size(), 20u);
    for (const auto* table : allTables()) {
      std::vector<std::string> expected;
      for (const auto& column : table->columns) expected.emplace_back(column.name);
      auto actual = columnsOf(connection, std::string(table->name));
      // Column order may differ between an upgraded and a new file, because ALTER TABLE adds
      // columns at the end. Only the names are compared, so both lists are sorted first.
      std::sort(expected.begin(), expected.end());
      std::sort(actual.begin(), actual.end());
      EXPECT_EQ(actual, expected) << table->name;
    }
    // A table with this prefix left in the file would mean a table copy was started and never
    // renamed or dropped.
    for (const auto& name : namesOf(connection, "table"))
      EXPECT_FALSE(name.starts_with("tmp_for_copy_"));
  }
}

// SQLite cannot add a foreign key to a table's existing column, so gaining one means moving the
// rows to a new table. This test checks that the rows and their ids survive the move and that the
// new constraint works.
TEST_F(WorkflowDatabaseTest, RebuildKeepsRowsAndAddsConstraints) {
  auto file = _folder.path() / "old" / "workflow.sqlite";
  testing::writeLegacyFile(file, 6);
  {
    // The inner block closes this connection before the store opens the same file, so the upgrade
    // meets no second connection.
    base::Database raw(file.string());
    // There is no column list, so the values must match the version 6 table in number and order.
    // Changing the legacy version above can break this statement.
    raw.exec("INSERT INTO workflow_definitions VALUES ('" + kDef +
             "', 'f', NULL, '{}', 'active', NULL, NULL, 1, 1)");
    raw.exec("INSERT INTO workflow_instances (id, definition_id, status, started_at) VALUES ('" +
             kRun + "', '" + kDef + "', 'running', 1)");
    // The ids are left out, so SQLite assigns 1 and 2 in an empty table. The checks below rely on
    // those two numbers.
    raw.exec("INSERT INTO workflow_execution_logs (instance_id, status, created_at) VALUES ('" +
             kRun + "', 'started', 1), ('" + kRun + "', 'completed', 2)");
    raw.exec("INSERT INTO workflow_schedules VALUES ('" + kDef + "', '" + kDef +
             "', '0 8 * * *', 1, 1, NULL)");
  }
  auto db = WorkflowDatabase::file(file.parent_path());
  auto& connection = db->connection();
  EXPECT_EQ(connection.scalarInt("SELECT count(*) FROM workflow_execution_logs"), 2);
  EXPECT_EQ(connection.scalarInt("SELECT count(*) FROM workflow_schedules"), 1);
  // Log rows keep their ids, and new ones follow them.
  WorkflowExecutionLogsCompanion log;
  log.instanceId = kRun;
  log.status = std::string("node_started");
  log.createdAt = kNoon;
  // An insert returns the new row's id. It is 3 because the copied rows hold 1 and 2; had the copy
  // lost rows or renumbered them, the number could differ.
  EXPECT_EQ(db->insert(tables::workflowExecutionLogs(), log.values()), 3);
  // The row created at 2 was inserted second, so finding id 2 shows that ids stayed with their own
  // rows and were not merely dealt out again.
  EXPECT_EQ(connection.scalarInt("SELECT id FROM workflow_execution_logs WHERE created_at = 2"), 2);
  // The rebuilt log table now cascades with its run.
  db->remove(tables::workflowInstances(), Where::equals("id", kRun));
  EXPECT_EQ(connection.scalarInt("SELECT count(*) FROM workflow_execution_logs"), 0);
}

TEST_F(WorkflowDatabaseTest, LoopSecretsColumnComesOnce) {
  // SQLite reports an error when a column is added twice. An upgrade path that creates this table
  // with the column already in it must therefore skip the step that adds it.
  for (int version : {3, 4, 5}) {
    testing::TempFolder folder;
    testing::writeLegacyFile(folder.path() / "workflow.sqlite", version);
    auto db = WorkflowDatabase::file(folder.path());
    auto columns = columnsOf(db->connection(), "workflow_loop_states");
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "secret_inputs_json"), 1) << version;
  }
}

// An upgrade is all or nothing: when its last step fails, the version number, the added columns
// and the new tables of the earlier steps must all be undone.
TEST_F(WorkflowDatabaseTest, FailedUpgradeLeavesTheOldSchemaAndStaysFailed) {
  auto file = _folder.path() / "broken" / "workflow.sqlite";
  testing::writeLegacyFile(file, 7);
  {
    // A column the upgrade must drop is missing, so its last step fails.
    base::Database raw(file.string());
    // The file still says version 7 after this, so the store takes the normal upgrade path and
    // meets the gap only along the way.
    raw.exec("ALTER TABLE workflow_instances DROP COLUMN current_node_id");
  }
  auto db = WorkflowDatabase::file(file.parent_path());
  EXPECT_THROW(db->connection(), base::SqliteError);
  // The second call must throw as well. A store that failed to upgrade must not hand out a
  // connection to the old schema on a later try.
  EXPECT_THROW(db->connection(), base::SqliteError);
  base::Database raw(file.string());
  // Reads the file through a separate connection, since the store gives none after the failure.
  // Version 7 together with no correlation_key and no parked table shows a full rollback.
  EXPECT_EQ(raw.scalarInt("PRAGMA user_version"), 7);
  auto columns = columnsOf(raw, "workflow_instances");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "correlation_key"), 0);
  EXPECT_FALSE(raw.tableExists("workflow_parked_nodes"));
}

TEST_F(WorkflowDatabaseTest, NewerFileIsRefused) {
  auto file = _folder.path() / "newer" / "workflow.sqlite";
  // SQLite creates a missing file but not a missing folder, so the folder has to be made first.
  std::filesystem::create_directories(file.parent_path());
  // The unnamed connection is destroyed at the end of this statement, which closes the file before
  // the store opens it. Version 10 is one above the highest version the store accepts.
  base::Database(file.string()).exec("PRAGMA user_version = 10;");
  auto db = WorkflowDatabase::file(file.parent_path());
  try {
    db->connection();
    // Reached only if connection() did not throw. FAIL records the failure and leaves the test.
    FAIL();
  } catch (const WorkflowDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("schema version 10; this engine reads up to 9"),
              std::string::npos);
  }
}

// Checks lengths and required columns before any SQL runs. The messages are compared in full, so
// the table, the column and the measured length are all part of what is pinned.
TEST_F(WorkflowDatabaseTest, WriteChecksRefuseBeforeAnySql) {
  struct Case {
    std::string name;
    WorkflowDefinitionsCompanion row;
    std::string message;
  };
  auto longName = definition(kDef, std::string(201, 'n'));
  // Dropping one character of the 36 gives 35, and appending one below gives 37, so the exact
  // length is tested from both sides.
  auto shortId = definition(kDef.substr(1));
  auto longId = definition(kDef + "0");
  auto nullName = definition(kDef);
  auto missing = definition(kDef);
  // An absent slot is left out of values(), which is not the same as a slot holding null. With two
  // slots absent, one message must name both and not stop at the first.
  missing.graph = Value<std::string>::absent();
  missing.status = Value<std::string>::absent();
  const Case cases[] = {
      {"name of 201", longName,
       "Refused write to workflow_definitions: name is too long (201 characters, at most 200)."},
      {"id of 35", shortId,
       "Refused write to workflow_definitions: id must be exactly 36 characters (got 35)."},
      {"id of 37", longId,
       "Refused write to workflow_definitions: id must be exactly 36 characters (got 37)."},
      {"missing", missing,
       "Refused write to workflow_definitions: graph is missing; status is missing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Passes only when this insert throws a WriteCheckError; a SqliteError would escape the
      // handler and fail the test, showing that the row had got as far as SQLite.
      _db->insert(tables::workflowDefinitions(), c.row.values());
      FAIL();
    } catch (const WriteCheckError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Nothing was written, not even the file.
  EXPECT_FALSE(std::filesystem::exists(_db->path()));

  // A name of exactly 200 characters is accepted, so the limit is inclusive. This is also the
  // write that first creates the file.
  _db->insert(tables::workflowDefinitions(), definition(kDef, std::string(200, 'n')).values());
  // An update may leave required columns out, but may not set one to null. The check looks only at
  // the columns given.
  WriteValues nullStatus = {{"status", base::Null{}}};
  EXPECT_THROW(_db->update(tables::workflowDefinitions(), nullStatus, Where::all()),
               WriteCheckError);
  // Here the limit is 256, again inclusive: this key passes and the one below, a single character
  // longer, is refused.
  _db->insert(tables::idempotencyClaims(), {{"key", std::string(256, 'k')},
                                            {"claimed_at", std::int64_t{1}},
                                            {"expires_at", std::int64_t{2}}});
  EXPECT_THROW(_db->insert(tables::idempotencyClaims(), {{"key", std::string(257, 'k')},
                                                         {"claimed_at", std::int64_t{1}},
                                                         {"expires_at", std::int64_t{2}}}),
               WriteCheckError);
  // Characters are counted, not bytes.
  _db->insert(tables::workflowDefinitions(), definition("00000000-0000-4000-8000-000000000002",
                                                        [] {
                                                          std::string name;
                                                          // In UTF-8 this letter takes two bytes, so the
                                                          // finished name is 400 bytes long but 200
                                                          // characters, exactly at the limit.
                                                          for (int i = 0; i < 200; ++i) name += "é";
                                                          return name;
                                                        }())
                                                 .values());
}

TEST_F(WorkflowDatabaseTest, ConstraintsAndCascades) {
  _db->insert(tables::workflowDefinitions(), definition(kDef).values());
  addRun(kRun, "key-1");
  // The id is new, so only the repeated idempotency key can cause the refusal.
  EXPECT_THROW(addRun("00000000-0000-4000-8000-0000000000a2", "key-1"), base::SqliteError);
  // These two runs have no idempotency key. SQLite treats NULLs in a unique index as distinct, so
  // both are accepted.
  addRun("00000000-0000-4000-8000-0000000000a3");
  addRun("00000000-0000-4000-8000-0000000000a4");
  // Both ids have the right length, so the row passes the write checks and is refused by SQLite's
  // foreign key. That is why a SqliteError is expected.
  auto orphan = WorkflowInstancesCompanion::insert("00000000-0000-4000-8000-0000000000a5",
                                                   "00000000-0000-4000-8000-00000000ffff", kNoon);
  EXPECT_THROW(_db->insert(tables::workflowInstances(), orphan.values()), base::SqliteError);

  WorkflowSchedulesCompanion schedule;
  schedule.id = kDef;
  schedule.definitionId = kDef;
  schedule.cronExpression = std::string("0 8 * * *");
  schedule.createdAt = kNoon;
  _db->insert(tables::workflowSchedules(), schedule.values());
  WorkflowTriggerStatesCompanion state;
  state.workflowId = kDef;
  state.triggerNodeId = std::string("t");
  state.cursor = std::optional<std::string>("first");
  // The primary key is the pair of workflow and trigger node. The second upsert has the same pair,
  // so it replaces the cursor and leaves one row holding "second".
  _db->upsert(tables::workflowTriggerStates(), state.values());
  state.cursor = std::optional<std::string>("second");
  _db->upsert(tables::workflowTriggerStates(), state.values());
  auto states = _db->select<WorkflowTriggerState>(
      "SELECT * FROM workflow_trigger_states", {},
      [](auto& row) { return WorkflowTriggerState::fromRow(row); });
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].cursor, "second");

  // Runs do not cascade from their definition; they block its removal. The runs have to be removed
  // first, as the next lines do.
  EXPECT_THROW(_db->remove(tables::workflowDefinitions(), Where::equals("id", kDef)),
               base::SqliteError);
  _db->remove(tables::workflowInstances(), Where::all());
  _db->remove(tables::workflowDefinitions(), Where::equals("id", kDef));
  auto& db = _db->connection();
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM workflow_schedules"), 0);
  // The schedule went with its definition through ON DELETE CASCADE. The trigger state stays,
  // because its table declares no reference to definitions and must be cleared separately.
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM workflow_trigger_states"), 1);
  auto loose = schedule;
  loose.enabled = true;
  // The earlier schedule is gone, so the id is free again. The insert fails because the definition
  // it points to no longer exists.
  EXPECT_THROW(_db->insert(tables::workflowSchedules(), loose.values()), base::SqliteError);
}

// Times are stored as whole seconds, cut and not rounded: noon plus 900 milliseconds reads back as
// noon, where rounding would give one second later. A time with a fraction thus does not compare
// equal after a round trip.
TEST_F(WorkflowDatabaseTest, DateTimesDropTheFraction) {
  auto row = definition(kDef);
  row.createdAt = kNoon + std::chrono::milliseconds(900);
  _db->insert(tables::workflowDefinitions(), row.values());
  auto read =
      _db->select<WorkflowDefinition>("SELECT * FROM workflow_definitions", {},
                                      [](auto& r) { return WorkflowDefinition::fromRow(r); });
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].createdAt, kNoon);
  EXPECT_EQ(read[0].description, std::nullopt);
}

TEST_F(WorkflowDatabaseTest, UpdatesWriteOnlyPresentSlots) {
  _db->insert(tables::workflowDefinitions(), definition(kDef).values());
  addRun(kRun);
  // With no slot filled there is no column to set. The update must return 0 although Where::all()
  // matches the existing run.
  EXPECT_EQ(
      _db->update(tables::workflowInstances(), WorkflowInstancesCompanion{}.values(), Where::all()),
      0);
  WorkflowInstancesCompanion end;
  end.status = std::string("completed");
  // An empty optional fills the slot with null, so the column is written as NULL. A slot never
  // assigned is left out and its column keeps its value.
  end.errorMessage = std::optional<std::string>();
  end.completedAt = std::optional<base::WallTime>(kNoon + seconds(5));
  EXPECT_EQ(_db->update(tables::workflowInstances(), end.values(), Where::equals("id", kRun)), 1);
  auto runs = _db->select<WorkflowInstance>("SELECT * FROM workflow_instances", {},
                                            [](auto& r) { return WorkflowInstance::fromRow(r); });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].status, "completed");
  // The definition id was not among the filled slots, so it must still hold the value from the
  // insert.
  EXPECT_EQ(runs[0].definitionId, kDef);
  EXPECT_EQ(runs[0].completedAt, kNoon + seconds(5));
}

TEST_F(WorkflowDatabaseTest, NotInListsAreBound) {
  _db->insert(tables::workflowDefinitions(), definition(kDef).values());
  addRun(kRun);
  // Passes columns and values directly, without a companion. Both rows start as pending and differ
  // only in id and node.
  auto wait = [&](const std::string& id, const std::string& node) {
    _db->insert(tables::workflowWaitStates(), {{"id", id},
                                               {"instance_id", kRun},
                                               {"node_id", node},
                                               {"event_type", std::string("e")},
                                               {"correlation_key", std::string("")},
                                               {"status", std::string("pending")},
                                               {"wait_started_at", std::int64_t{1}}});
  };
  // This node id holds a quote and a whole SQL statement. Pasted into the query text it would end
  // the list early; as a bound value it is only a string to compare.
  wait("00000000-0000-4000-8000-0000000000b1", "keep'); DROP TABLE workflow_wait_states; --");
  wait("00000000-0000-4000-8000-0000000000b2", "other");
  auto where = Where::equals("instance_id", kRun);
  where.andEquals("status", std::string("pending"))
      .andNotIn("node_id", {"keep'); DROP TABLE workflow_wait_states; --"});
  // Of the two pending rows, only "other" lies outside the list, so one row changes. The count
  // below finds the kept row still pending, and finds the table still there.
  EXPECT_EQ(
      _db->update(tables::workflowWaitStates(), {{"status", std::string("cancelled")}}, where), 1);
  auto& db = _db->connection();
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM workflow_wait_states WHERE status = 'pending'"), 1);
  auto everything = Where::equals("instance_id", kRun);
  // An empty exclusion list excludes nothing, so both rows are updated, whatever their status by
  // now.
  everything.andNotIn("node_id", {});
  EXPECT_EQ(
      _db->update(tables::workflowWaitStates(), {{"status", std::string("expired")}}, everything),
      2);
  auto none = Where::all();
  // An empty inclusion list matches nothing. It must not be dropped from the condition, or this
  // removal would clear the table.
  none.andIn("node_id", {});
  EXPECT_EQ(_db->remove(tables::workflowWaitStates(), none), 0);
}

TEST_F(WorkflowDatabaseTest, LoopSecretsDefault) {
  // Needs no definition or run row first, since this table does not enforce those references.
  // secret_inputs_json is left out on purpose so that the default fills it.
  _db->insert(tables::workflowLoopStates(), {{"id", kDef},
                                             {"instance_id", kRun},
                                             {"node_id", std::string("loop")},
                                             {"body_definition_id", kDef},
                                             {"item_inputs_json", std::string("[]")},
                                             {"concurrency", std::int64_t{1}},
                                             {"on_item_failure", std::string("continue")},
                                             {"status", std::string("active")},
                                             {"created_at", std::int64_t{1}}});
  EXPECT_EQ(std::get<std::string>(
                *_db->connection().scalar("SELECT secret_inputs_json FROM workflow_loop_states")),
            "[]");
  // The id is already taken, so the insert is skipped. It reports 0 and does not throw.
  EXPECT_EQ(_db->insertOrIgnore(tables::workflowLoopStates(),
                                {{"id", kDef},
                                 {"instance_id", kRun},
                                 {"node_id", std::string("x")},
                                 {"body_definition_id", kDef},
                                 {"item_inputs_json", std::string("[]")},
                                 {"concurrency", std::int64_t{2}},
                                 {"on_item_failure", std::string("continue")},
                                 {"status", std::string("resolved")},
                                 {"created_at", std::int64_t{1}}}),
            0);
}

// A watcher runs once when registered and again after each write that touches its tables,
// including rows removed by a cascade. The callbacks query the store, so the recorded counts also
// show that the write is visible by then.
TEST_F(WorkflowDatabaseTest, WatchedQueriesFollowWritesAndCascades) {
  _db->insert(tables::workflowDefinitions(), definition(kDef).values());
  std::vector<std::size_t> parkedSeen;
  std::vector<std::size_t> runsSeen;
  int schedulesSeen = 0;
  auto countRows = [this](const char* table) {
    return static_cast<std::size_t>(
        _db->connection().scalarInt(std::string("SELECT count(*) FROM ") + table));
  };
  auto parked = _db->watch({"workflow_parked_nodes"},
                           [&] { parkedSeen.push_back(countRows("workflow_parked_nodes")); });
  auto runs = _db->watch({"workflow_instances"},
                         [&] { runsSeen.push_back(countRows("workflow_instances")); });
  auto schedules = _db->watch({"workflow_schedules"}, [&] { ++schedulesSeen; });
  addRun(kRun);
  _db->insert(tables::workflowParkedNodes(), {{"instance_id", kRun},
                                              {"node_id", std::string("n")},
                                              {"node_type", std::string("WAIT")},
                                              {"kind", std::string("wait")},
                                              {"since", std::int64_t{1}}});
  WorkflowInstancesCompanion end;
  end.status = std::string("completed");
  _db->update(tables::workflowInstances(), end.values(), Where::equals("id", kRun));
  _db->remove(tables::workflowInstances(), Where::equals("id", kRun));
  // The parked watcher sees 0 at registration and 1 after the insert. The last 0 comes from
  // removing the run, a write that names only the instances table.
  EXPECT_EQ(parkedSeen, (std::vector<std::size_t>{0, 1, 0}));
  // Four calls: registration, insert, update and removal. The update leaves the count at 1 but is
  // still reported, because watchers follow writes and not changed results.
  EXPECT_EQ(runsSeen, (std::vector<std::size_t>{0, 1, 1, 0}));
  EXPECT_EQ(schedulesSeen, 1);

  // Writes inside a transaction are heard once, at commit; a rollback is not heard.
  _db->transaction([&] {
    addRun(kRun);
    addRun("00000000-0000-4000-8000-0000000000a2");
    // Two runs are already inserted here, yet the list still has its four entries. Watchers wait
    // for the commit and then see both runs in one call.
    EXPECT_EQ(runsSeen.size(), 4u);
  });
  EXPECT_EQ(runsSeen.back(), 2u);
  EXPECT_EQ(runsSeen.size(), 5u);
  EXPECT_THROW(_db->transaction([&] {
    addRun("00000000-0000-4000-8000-0000000000a3");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(runsSeen.size(), 5u);
  // The exception reaches the caller only after the transaction is rolled back, so the third run
  // is not counted.
  EXPECT_EQ(countRows("workflow_instances"), 2u);
  runs.cancel();
  addRun("00000000-0000-4000-8000-0000000000a4");
  EXPECT_EQ(runsSeen.size(), 5u);
}

TEST_F(WorkflowDatabaseTest, FailingWatcherDoesNotFailTheWrite) {
  int calls = 0;
  auto handle = _db->watch({"workflow_definitions"}, [&] {
    // The first call happens at registration and must succeed. The second, caused by the insert,
    // throws, and the store must keep that from the writer because the row is already stored.
    if (++calls > 1) throw std::runtime_error("listener broke");
  });
  EXPECT_NO_THROW(_db->insert(tables::workflowDefinitions(), definition(kDef).values()));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(_db->connection().scalarInt("SELECT count(*) FROM workflow_definitions"), 1);
  // The store is destroyed before the handle is cancelled, so cancel() must cope with a store that
  // no longer exists.
  _db.reset();
  handle.cancel();
}

TEST_F(WorkflowDatabaseTest, KeptStatementsServeNestedAndRepeatedCalls) {
  const std::string second = "00000000-0000-4000-8000-0000000000a2";
  const std::string third = "00000000-0000-4000-8000-0000000000a3";
  _db->insert(tables::workflowDefinitions(), definition(kDef).values());
  addRun(kRun);
  addRun(second);
  const std::string sql = "SELECT id FROM workflow_instances WHERE id >= ? ORDER BY id";
  // The same text run again while its rows are being read gets a statement
  // of its own; bindings of the earlier use never leak into the next.
  std::vector<std::string> pairs;
  // The rows matter only for their side effect on pairs, so the mapper returns a dummy 0. The
  // first outer row yields two inner rows and the second yields one; a shared statement would
  // disturb the outer loop.
  _db->select<int>(sql, {kRun}, [&](const base::Statement& outer) {
    for (const std::string& inner : _db->select<std::string>(
             sql, {outer.getText(0)}, [](const base::Statement& row) { return row.getText(0); })) {
      pairs.push_back(outer.getText(0) + ">" + inner);
    }
    return 0;
  });
  EXPECT_EQ(pairs, (std::vector<std::string>{kRun + ">" + kRun, kRun + ">" + second,
                                             second + ">" + second}));
  // Parameter 1 appears twice but is bound once. Left unbound it is NULL, which makes the
  // condition true for every row.
  const std::string countSql =
      "SELECT count(*) FROM workflow_instances WHERE ?1 IS NULL OR id = ?1";
  auto count = [&](std::vector<SqlValue> binds) {
    return _db
        ->select<std::int64_t>(countSql, binds,
                               [](const base::Statement& row) { return row.getInt(0); })
        .front();
  };
  EXPECT_EQ(count({kRun}), 1);
  // The previous call bound kRun to the same text. Getting 2 and not 1 shows that the old binding
  // was cleared.
  EXPECT_EQ(count({}), 2);
  // A kept statement sees what was written after it was first used.
  EXPECT_EQ(_db->remove(tables::workflowInstances(), Where::equals("id", kRun)), 1);
  EXPECT_EQ(count({}), 1);
  // A failing write leaves its statement fit for the next call.
  addRun(kRun);
  // The id already exists, so SQLite refuses the insert halfway through. The next addRun uses the
  // same SQL text and must not meet leftovers of this error.
  EXPECT_THROW(addRun(kRun), base::SqliteError);
  addRun(third);
  EXPECT_EQ(count({}), 3);
}

// A store opens itself on first use but not again after close(): from then on, connections and
// writes throw.
TEST_F(WorkflowDatabaseTest, ClosedObjectRefusesStatements) {
  _db->connection();
  _db->close();
  EXPECT_THROW(_db->connection(), WorkflowDatabaseError);
  EXPECT_THROW(_db->insert(tables::workflowDefinitions(), definition(kDef).values()),
               WorkflowDatabaseError);
}

}  // namespace
}  // namespace stenza
