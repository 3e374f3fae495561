#include "entity/schema_migration.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "stenza/schema.h"
#include "stenza/workflow_database.h"

namespace stenza::detail {
namespace {

void createTable(base::Database& db, const TableSpec& table) { db.exec(table.createSql()); }

void addColumn(base::Database& db, const TableSpec& table, std::string_view column) {
  db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {}", base::quoteIdentifier(table.name),
                      table.columnDeclaration(*table.column(column))));
}

void createIndexes(base::Database& db, bool (*wanted)(const IndexSpec&)) {
  for (const auto& index : allIndexes()) {
    if (wanted(index)) db.exec(index.sql);
  }
}

std::vector<std::string> dependentSql(base::Database& db, std::string_view table) {
  auto statement = db.prepare(
      "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger', 'view') "
      "AND sql IS NOT NULL");
  statement.bind(1, table);
  std::vector<std::string> sql;
  while (statement.step()) sql.push_back(statement.getText(0));
  return sql;
}

// Re-creates a table under its current definition, keeping every row.
void rebuildTable(base::Database& db, const TableSpec& table) {
  base::Savepoint savepoint(db, "cv_rebuild");
  auto kept = dependentSql(db, table.name);
  std::string copyName = "tmp_for_copy_" + std::string(table.name);
  db.exec(table.createSql(copyName));
  // A column name that names no column would be copied as a text literal.
  std::set<std::string> present;
  auto info = db.prepare("SELECT name FROM pragma_table_info(?)");
  info.bind(1, table.name);
  while (info.step()) present.insert(info.getText(0));
  std::string columns;
  for (const auto& column : table.columns) {
    if (!present.contains(std::string(column.name))) {
      throw WorkflowDatabaseError(
          fmt::format("The table {} has no column {} to copy", table.name, column.name));
    }
    if (!columns.empty()) columns += ", ";
    columns += base::quoteIdentifier(column.name);
  }
  db.exec(fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2}", base::quoteIdentifier(copyName),
                      columns, base::quoteIdentifier(table.name)));
  db.exec("DROP TABLE " + base::quoteIdentifier(table.name));
  db.exec(fmt::format("ALTER TABLE {} RENAME TO {}", base::quoteIdentifier(copyName),
                      base::quoteIdentifier(table.name)));
  for (const auto& sql : kept) db.exec(sql);
  savepoint.release();
}

// Version 9 writes fewer pages when a run ends or a parked signal closes:
// log ids come from the rowid (no sequence row to update), the parked-node
// rows are kept in key order (no separate key index), and the indexes that
// held a status the writes change hold the run's id only. Rows and their
// ids are copied as they are.
void fewerPagesPerWrite(base::Database& db, int version) {
  using namespace tables;
  // Dropped first, so that the rebuild does not make them again.
  db.exec(
      "DROP INDEX IF EXISTS idx_logs_instance_node;"
      "DROP INDEX IF EXISTS idx_instances_definition_status;"
      "DROP INDEX IF EXISTS idx_waits_instance;"
      "DROP INDEX IF EXISTS idx_approvals_instance;"
      "DROP INDEX IF EXISTS idx_callbacks_instance");
  // Earlier steps made these tables in the current layout already.
  if (version >= 7) rebuildTable(db, workflowExecutionLogs());
  if (version >= 8) rebuildTable(db, workflowParkedNodes());
  createIndexes(db, [](const IndexSpec& index) { return index.addedInVersion == 9; });
}

}  // namespace

void createSchema(base::Database& db) {
  for (const auto& entity : allSchemaEntities()) db.exec(entity.sql);
}

void upgradeSchema(base::Database& db, int version) {
  using namespace tables;
  if (version < 2) createTable(db, toolDefinitions());
  if (version < 3) createTable(db, workflowTriggerStates());
  if (version < 4) {
    createTable(db, workflowLoopStates());
    addColumn(db, workflowSubworkflowLinks(), "loop_id");
    addColumn(db, workflowSubworkflowLinks(), "item_index");
  }
  if (version < 5) addColumn(db, workflowWaitStates(), "body");
  if (version == 4 || version == 5) addColumn(db, workflowLoopStates(), "secret_inputs_json");
  if (version < 7) {
    for (const auto* table :
         {&workflowExecutionLogs(), &workflowWaitStates(), &workflowPendingApprovals(),
          &workflowCallbackStates(), &workflowSchedules(), &workflowTriggers()}) {
      rebuildTable(db, *table);
    }
    createIndexes(db, [](const IndexSpec& index) { return index.addedInVersion == 7; });
  }
  if (version < 8) {
    addColumn(db, workflowInstances(), "correlation_key");
    addColumn(db, workflowInstances(), "idempotency_key");
    createIndexes(db, [](const IndexSpec& index) { return index.addedInVersion == 8; });
    createTable(db, workflowParkedNodes());
    db.exec("ALTER TABLE workflow_instances DROP COLUMN current_node_id");
  }
  if (version < 9) fewerPagesPerWrite(db, version);
}

}  // namespace stenza::detail
