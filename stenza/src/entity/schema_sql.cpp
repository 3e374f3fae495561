// SQL text of the schema: table declarations, indexes, creation order.

#include <fmt/format.h>

#include "base/sqlite.h"
#include "stenza/schema.h"

namespace stenza {

// Compares names exactly, including case. The pointer leads into this spec's own list, and null
// means no such column; addColumn in the migration dereferences the result, so the names given
// there must exist.
const ColumnSpec* TableSpec::column(std::string_view columnName) const {
  for (const auto& spec : columns) {
    if (spec.name == columnName) return &spec;
  }
  return nullptr;
}

// Used both for new tables and for ALTER TABLE, so a column added by an upgrade is declared as in
// a fresh file. A nullable text column without default or constraint becomes its quoted name
// followed by " TEXT NULL". SQLite refuses to add a NOT NULL column without a non-null default,
// which matters for columns added later.
std::string TableSpec::columnDeclaration(const ColumnSpec& spec) const {
  std::string sql = base::quoteIdentifier(spec.name);
  sql += spec.type == SqlType::text ? " TEXT" : " INTEGER";
  sql += spec.nullable ? " NULL" : " NOT NULL";
  if (!spec.defaultSql.empty()) sql += " DEFAULT " + std::string(spec.defaultSql);
  if (!spec.constraint.empty()) sql += " " + std::string(spec.constraint);
  return sql;
}

// asName lets the migration build the current layout under a temporary name before it replaces the
// old table. A table that already exists under the chosen name is left as it is, whatever its
// columns.
std::string TableSpec::createSql(std::optional<std::string_view> asName) const {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS " + base::quoteIdentifier(asName.value_or(name)) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += columnDeclaration(columns[i]);
  }
  // The clause opens with a comma, so it relies on at least one column before it. For the key
  // columns instance_id and node_id it adds one PRIMARY KEY over both, in that order.
  if (!primaryKey.empty()) {
    sql += ", PRIMARY KEY (";
    for (std::size_t i = 0; i < primaryKey.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += base::quoteIdentifier(primaryKey[i]);
    }
    sql += ")";
  }
  // SQLite accepts WITHOUT ROWID only on a table that declares a primary key, so a spec that sets
  // this flag must have one.
  return sql + (withoutRowId ? ") WITHOUT ROWID;" : ");");
}

// The order here is the order in which the tables are created. The list stores addresses, so the
// specs behind the accessors must outlive it.
const std::vector<const TableSpec*>& allTables() {
  static const std::vector<const TableSpec*> kTables = {
      &tables::workflowDefinitions(),      &tables::workflowInstances(),
      &tables::workflowExecutionLogs(),    &tables::workflowWaitStates(),
      &tables::workflowPendingApprovals(), &tables::workflowCallbackStates(),
      &tables::idempotencyClaims(),        &tables::workflowSchedules(),
      &tables::workflowTriggers(),         &tables::workflowTriggerStates(),
      &tables::workflowSubworkflowLinks(), &tables::toolDefinitions(),
      &tables::workflowLoopStates(),       &tables::workflowParkedNodes(),
  };
  return kTables;
}

// A status change writes every index that holds the status, so the indexes
// that find a run's rows (for its end, for cascades) hold the run's id only:
// a run has few rows of each kind, and its status is read from the row.
const std::vector<IndexSpec>& allIndexes() {
  // The last number is the version whose upgrade step creates the index. A file at version 1 gets
  // those marked 7, then 8, then 9; a file at version 8 gets only the 9s. The statements lack IF
  // NOT EXISTS, so creating one twice fails: a changed index needs a new number and a drop of the
  // old one first, as idx_waits_instance has. In the unique index on idempotency_key, SQLite
  // treats NULLs as distinct, so rows without a key do not collide.
  static const std::vector<IndexSpec> kIndexes = {
      {1, "idxDefinitionsName", "idx_definitions_name", "workflow_definitions",
       "CREATE INDEX idx_definitions_name ON workflow_definitions (name)", 7},
      {2, "idxInstancesStatus", "idx_instances_status", "workflow_instances",
       "CREATE INDEX idx_instances_status ON workflow_instances (status)", 7},
      {3, "idxInstancesDefinition", "idx_instances_definition", "workflow_instances",
       "CREATE INDEX idx_instances_definition ON workflow_instances (definition_id)", 9},
      {4, "idxInstancesCorrelation", "idx_instances_correlation", "workflow_instances",
       "CREATE INDEX idx_instances_correlation ON workflow_instances (correlation_key)", 8},
      {5, "idxInstancesIdempotency", "idx_instances_idempotency", "workflow_instances",
       "CREATE UNIQUE INDEX idx_instances_idempotency ON workflow_instances (idempotency_key)", 8},
      {6, "idxLogsInstance", "idx_logs_instance", "workflow_execution_logs",
       "CREATE INDEX idx_logs_instance ON workflow_execution_logs (instance_id, id)", 7},
      {7, "idxWaitsCorrelation", "idx_waits_correlation", "workflow_wait_states",
       "CREATE INDEX idx_waits_correlation ON workflow_wait_states (event_type, correlation_key, "
       "status)",
       7},
      {8, "idxWaitsInstance", "idx_waits_instance", "workflow_wait_states",
       "CREATE INDEX idx_waits_instance ON workflow_wait_states (instance_id)", 9},
      {9, "idxApprovalsInstance", "idx_approvals_instance", "workflow_pending_approvals",
       "CREATE INDEX idx_approvals_instance ON workflow_pending_approvals (instance_id)", 9},
      {10, "idxApprovalsGroup", "idx_approvals_group", "workflow_pending_approvals",
       "CREATE INDEX idx_approvals_group ON workflow_pending_approvals (approver_group, status)",
       7},
      {11, "idxApprovalsStatus", "idx_approvals_status", "workflow_pending_approvals",
       "CREATE INDEX idx_approvals_status ON workflow_pending_approvals (status, requested_at)", 8},
      {12, "idxCallbacksToken", "idx_callbacks_token", "workflow_callback_states",
       "CREATE UNIQUE INDEX idx_callbacks_token ON workflow_callback_states (callback_token)", 7},
      {13, "idxCallbacksInstance", "idx_callbacks_instance", "workflow_callback_states",
       "CREATE INDEX idx_callbacks_instance ON workflow_callback_states (instance_id)", 9},
      {14, "idxClaimsExpiry", "idx_claims_expiry", "idempotency_claims",
       "CREATE INDEX idx_claims_expiry ON idempotency_claims (expires_at)", 7},
      {15, "idxSchedulesEnabled", "idx_schedules_enabled", "workflow_schedules",
       "CREATE INDEX idx_schedules_enabled ON workflow_schedules (enabled)", 7},
      {16, "idxTriggersEvent", "idx_triggers_event", "workflow_triggers",
       "CREATE INDEX idx_triggers_event ON workflow_triggers (event_type, enabled)", 7},
      {17, "idxLinksLoop", "idx_links_loop", "workflow_subworkflow_links",
       "CREATE INDEX idx_links_loop ON workflow_subworkflow_links (loop_id, item_index)", 7},
      {18, "idxLinksParent", "idx_links_parent", "workflow_subworkflow_links",
       "CREATE INDEX idx_links_parent ON workflow_subworkflow_links (parent_instance_id, status)",
       7},
      {19, "idxToolsDisplayName", "idx_tools_display_name", "tool_definitions",
       "CREATE INDEX idx_tools_display_name ON tool_definitions (display_name)", 7},
      {20, "idxLoopsStatus", "idx_loops_status", "workflow_loop_states",
       "CREATE INDEX idx_loops_status ON workflow_loop_states (status)", 7},
  };
  return kIndexes;
}

// createSchema runs these statements in sequence. Tables come first because CREATE INDEX fails
// when its table does not exist yet.
const std::vector<SchemaEntity>& allSchemaEntities() {
  // The lambda runs once, on the first call, and later calls return the same list.
  static const std::vector<SchemaEntity> kEntities = [] {
    std::vector<SchemaEntity> entities;
    for (const auto* table : allTables()) {
      entities.push_back({SchemaEntity::Kind::table, table->name, table->createSql()});
    }
    for (const auto& index : allIndexes()) {
      // Takes the index text as written, whereas the table text above is generated from the column
      // specs; a renamed column must therefore be changed by hand in the index SQL.
      entities.push_back({SchemaEntity::Kind::index, index.name, std::string(index.sql)});
    }
    return entities;
  }();
  return kEntities;
}

// Searches by the SQL name, such as workflow_triggers, and gives null for a name that is not in
// allTables, so callers must check the result.
const TableSpec* tableNamed(std::string_view name) {
  for (const auto* table : allTables()) {
    if (table->name == name) return table;
  }
  return nullptr;
}

}  // namespace stenza
