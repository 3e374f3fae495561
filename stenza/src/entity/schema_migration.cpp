#include "entity/schema_migration.h"

#include <fmt/format.h>

#include "stenza/schema.h"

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
  std::string columns;
  for (const auto& column : table.columns) {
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
}

}  // namespace stenza::detail
