/*
 * Lays out a database file for a chosen schema version and stamps that number into it as the last
 * step. There are two routes: version 8 runs a fixed list of SQL statements, while lower versions
 * start from the current table specs and take away, blank or add columns on copies of them. A
 * change to the current specs therefore shows up in the lower versions' files unless it is undone
 * here, but never in a version-8 file. Version 7 mixes both, with tables from the specs and
 * indexes filtered out of the version-8 list.
 */
#pragma once
// Writes a workflow database file as an engine of an earlier schema version
// left it, so that upgrades can be tested. Columns and tables that a later
// version added are left out; the six tables the version-7 step rebuilds
// lack their column constraints before version 7. A version-8 file is laid
// out by the statements that engine ran, word for word.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"
#include "stenza/schema.h"

namespace stenza::testing {

// What a new file of schema version 8 held, in creation order.
inline const std::vector<std::string_view>& version8Layout() {
  // Built once and returned by reference; the views point at string literals, so they stay valid
  // for the whole program. Each index comes after its table because SQLite refuses to index a
  // table that does not exist yet. The version-7 branch of writeLegacyFile selects index
  // statements by their opening words, so these must keep starting with "CREATE INDEX" or "CREATE
  // UNIQUE".
  static const std::vector<std::string_view> kStatements = {
      "CREATE TABLE \"workflow_definitions\" (\"id\" TEXT NOT NULL, "
      "\"name\" TEXT NOT NULL, \"description\" TEXT NULL, \"graph\" TEXT NOT NULL, "
      "\"status\" TEXT NOT NULL, \"source\" TEXT NULL, \"metadata_json\" TEXT NULL, "
      "\"created_at\" INTEGER NOT NULL, \"updated_at\" INTEGER NOT NULL, "
      "PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"workflow_instances\" (\"id\" TEXT NOT NULL, "
      "\"definition_id\" TEXT NOT NULL REFERENCES workflow_definitions (id), "
      "\"status\" TEXT NOT NULL, \"inputs\" TEXT NULL, \"context\" TEXT NULL, "
      "\"outputs\" TEXT NULL, \"error_message\" TEXT NULL, "
      "\"started_at\" INTEGER NOT NULL, \"completed_at\" INTEGER NULL, "
      "\"correlation_key\" TEXT NULL, \"idempotency_key\" TEXT NULL, "
      "PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"workflow_execution_logs\" (\"id\" INTEGER NOT NULL PRIMARY KEY "
      "AUTOINCREMENT, "
      "\"instance_id\" TEXT NOT NULL REFERENCES workflow_instances (id) ON DELETE CASCADE, "
      "\"node_id\" TEXT NULL, \"node_type\" TEXT NULL, \"status\" TEXT NOT NULL, "
      "\"input_snapshot\" TEXT NULL, \"output_snapshot\" TEXT NULL, "
      "\"error_message\" TEXT NULL, \"duration_ms\" INTEGER NULL, "
      "\"created_at\" INTEGER NOT NULL)",
      "CREATE TABLE \"workflow_wait_states\" (\"id\" TEXT NOT NULL, "
      "\"instance_id\" TEXT NOT NULL REFERENCES workflow_instances (id) ON DELETE CASCADE, "
      "\"node_id\" TEXT NOT NULL, \"event_type\" TEXT NOT NULL, "
      "\"correlation_key\" TEXT NOT NULL, \"status\" TEXT NOT NULL, "
      "\"wait_started_at\" INTEGER NOT NULL, \"timeout_at\" INTEGER NULL, "
      "\"resolved_at\" INTEGER NULL, \"body\" TEXT NULL, PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"workflow_pending_approvals\" (\"id\" TEXT NOT NULL, "
      "\"instance_id\" TEXT NOT NULL REFERENCES workflow_instances (id) ON DELETE CASCADE, "
      "\"node_id\" TEXT NOT NULL, \"title\" TEXT NOT NULL, \"details\" TEXT NULL, "
      "\"approver_group\" TEXT NOT NULL, \"status\" TEXT NOT NULL, "
      "\"decided_by\" TEXT NULL, \"reason\" TEXT NULL, "
      "\"requested_at\" INTEGER NOT NULL, \"timeout_at\" INTEGER NULL, "
      "\"resolved_at\" INTEGER NULL, PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"workflow_callback_states\" (\"id\" TEXT NOT NULL, "
      "\"instance_id\" TEXT NOT NULL REFERENCES workflow_instances (id) ON DELETE CASCADE, "
      "\"node_id\" TEXT NOT NULL, \"callback_token\" TEXT NOT NULL, "
      "\"status\" TEXT NOT NULL, \"body\" TEXT NULL, "
      "\"created_at\" INTEGER NOT NULL, \"timeout_at\" INTEGER NULL, "
      "\"resolved_at\" INTEGER NULL, PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"idempotency_claims\" (\"key\" TEXT NOT NULL, "
      "\"claimed_at\" INTEGER NOT NULL, \"expires_at\" INTEGER NOT NULL, "
      "PRIMARY KEY (\"key\"))",
      "CREATE TABLE \"workflow_schedules\" (\"id\" TEXT NOT NULL, "
      "\"definition_id\" TEXT NOT NULL REFERENCES workflow_definitions (id) ON DELETE CASCADE, "
      "\"cron_expression\" TEXT NOT NULL, "
      "\"enabled\" INTEGER NOT NULL DEFAULT 1 CHECK (\"enabled\" IN (0, 1)), "
      "\"created_at\" INTEGER NOT NULL, \"last_fired_at\" INTEGER NULL, "
      "PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"workflow_triggers\" (\"id\" TEXT NOT NULL, "
      "\"definition_id\" TEXT NOT NULL REFERENCES workflow_definitions (id) ON DELETE CASCADE, "
      "\"event_type\" TEXT NOT NULL, \"filter_json\" TEXT NULL, "
      "\"enabled\" INTEGER NOT NULL DEFAULT 1 CHECK (\"enabled\" IN (0, 1)), "
      "\"created_at\" INTEGER NOT NULL, PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"workflow_trigger_states\" (\"workflow_id\" TEXT NOT NULL, "
      "\"trigger_node_id\" TEXT NOT NULL, \"cursor\" TEXT NULL, "
      "\"last_polled_at\" INTEGER NULL, PRIMARY KEY (\"workflow_id\", "
      "\"trigger_node_id\"))",
      "CREATE TABLE \"workflow_subworkflow_links\" (\"child_instance_id\" TEXT NOT NULL, "
      "\"parent_instance_id\" TEXT NOT NULL, \"parent_node_id\" TEXT NOT NULL, "
      "\"outputs_mapping_json\" TEXT NULL, \"status\" TEXT NOT NULL, "
      "\"created_at\" INTEGER NOT NULL, \"resolved_at\" INTEGER NULL, "
      "\"loop_id\" TEXT NULL, \"item_index\" INTEGER NULL, "
      "PRIMARY KEY (\"child_instance_id\"))",
      "CREATE TABLE \"tool_definitions\" (\"id\" TEXT NOT NULL, "
      "\"display_name\" TEXT NOT NULL, \"llm_description\" TEXT NOT NULL, "
      "\"backing_kind\" TEXT NOT NULL, \"backing_ref\" TEXT NOT NULL, "
      "\"bound_config_json\" TEXT NOT NULL, "
      "\"parameter_schema_json\" TEXT NOT NULL, \"created_at\" INTEGER NOT NULL, "
      "\"updated_at\" INTEGER NOT NULL, PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"workflow_loop_states\" (\"id\" TEXT NOT NULL, "
      "\"instance_id\" TEXT NOT NULL, \"node_id\" TEXT NOT NULL, "
      "\"body_definition_id\" TEXT NOT NULL, \"item_inputs_json\" TEXT NOT NULL, "
      "\"secret_inputs_json\" TEXT NOT NULL DEFAULT '[]', "
      "\"concurrency\" INTEGER NOT NULL, \"on_item_failure\" TEXT NOT NULL, "
      "\"status\" TEXT NOT NULL, \"created_at\" INTEGER NOT NULL, "
      "\"resolved_at\" INTEGER NULL, PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"workflow_parked_nodes\" (\"instance_id\" TEXT NOT NULL REFERENCES "
      "workflow_instances (id) ON DELETE CASCADE, "
      "\"node_id\" TEXT NOT NULL, \"node_type\" TEXT NOT NULL, "
      "\"kind\" TEXT NOT NULL, \"ref\" TEXT NULL, \"since\" INTEGER NOT NULL, "
      "\"until\" INTEGER NULL, PRIMARY KEY (\"instance_id\", \"node_id\"))",
      "CREATE INDEX idx_definitions_name ON workflow_definitions (name)",
      "CREATE INDEX idx_instances_status ON workflow_instances (status)",
      "CREATE INDEX idx_instances_definition_status ON workflow_instances (definition_id, "
      "status)",
      "CREATE INDEX idx_instances_correlation ON workflow_instances (correlation_key)",
      "CREATE UNIQUE INDEX idx_instances_idempotency ON workflow_instances (idempotency_key)",
      "CREATE INDEX idx_logs_instance ON workflow_execution_logs (instance_id, "
      "id)",
      "CREATE INDEX idx_logs_instance_node ON workflow_execution_logs (instance_id, "
      "node_id, id)",
      "CREATE INDEX idx_waits_correlation ON workflow_wait_states (event_type, "
      "correlation_key, status)",
      "CREATE INDEX idx_waits_instance ON workflow_wait_states (instance_id, "
      "status)",
      "CREATE INDEX idx_approvals_instance ON workflow_pending_approvals (instance_id, "
      "status)",
      "CREATE INDEX idx_approvals_group ON workflow_pending_approvals (approver_group, "
      "status)",
      "CREATE INDEX idx_approvals_status ON workflow_pending_approvals (status, "
      "requested_at)",
      "CREATE UNIQUE INDEX idx_callbacks_token ON workflow_callback_states (callback_token)",
      "CREATE INDEX idx_callbacks_instance ON workflow_callback_states (instance_id, "
      "status)",
      "CREATE INDEX idx_claims_expiry ON idempotency_claims (expires_at)",
      "CREATE INDEX idx_schedules_enabled ON workflow_schedules (enabled)",
      "CREATE INDEX idx_triggers_event ON workflow_triggers (event_type, "
      "enabled)",
      "CREATE INDEX idx_links_loop ON workflow_subworkflow_links (loop_id, "
      "item_index)",
      "CREATE INDEX idx_links_parent ON workflow_subworkflow_links (parent_instance_id, "
      "status)",
      "CREATE INDEX idx_tools_display_name ON tool_definitions (display_name)",
      "CREATE INDEX idx_loops_status ON workflow_loop_states (status)",
  };
  return kStatements;
}

// The version-8 layout: the tables, then the indexes.
inline void writeVersion8Layout(base::Database& db) {
  // Leaves user_version alone; writeLegacyFile sets it afterwards.
  for (std::string_view statement : version8Layout()) db.exec(statement);
}

// Works on a copy, so the caller's spec is untouched and the remaining columns keep their order. A
// name that matches no column is ignored without an error, so after a column is renamed in the
// current spec, the names passed here must follow or the column stays in the old layout.
inline TableSpec withoutColumns(const TableSpec& table,
                                std::initializer_list<std::string_view> drop) {
  TableSpec copy = table;
  std::erase_if(copy.columns, [&](const ColumnSpec& column) {
    return std::find(drop.begin(), drop.end(), column.name) != drop.end();
  });
  return copy;
}

// Blanks the constraint text of each column but keeps its other properties.
inline TableSpec withoutConstraints(const TableSpec& table) {
  TableSpec copy = table;
  for (auto& column : copy.columns) {
    // Primary keys survive because the test looks at the start of the text: "PRIMARY KEY
    // AUTOINCREMENT", set on the log id below, is kept, while a constraint that starts with
    // anything else is cleared.
    if (!column.constraint.starts_with("PRIMARY KEY")) column.constraint = "";
  }
  return copy;
}

// Each version test below adds or removes one step of the schema's growth. Version 3, for example,
// gets wait states without `body`, links without `loop_id` and `item_index`, the trigger state and
// tool tables, no loop table and no index statements, and the six rebuilt tables have only their
// primary key constraints left.
inline void writeLegacyFile(const std::filesystem::path& file, int version) {
  std::filesystem::create_directories(file.parent_path());
  // The file must not already hold these tables: the version-8 statements have no IF NOT EXISTS
  // and would fail on a second run.
  base::Database db(file.string());
  // Handled apart and finished early, so that none of the current specs or the edits below reach a
  // version-8 file. The version is stamped here because the return skips the last line.
  if (version == 8) {
    writeVersion8Layout(db);
    db.exec("PRAGMA user_version = 8;");
    return;
  }
  using namespace tables;
  // Every layout below 8 lacks these two columns, which is also why two of the indexes are left
  // out for version 7.
  auto instances = withoutColumns(workflowInstances(), {"correlation_key", "idempotency_key"});
  // Inserted at index 3, making it the fourth column; the version-8 table has no such column. The
  // position counts from the start of the current spec, so reordering that spec's first columns
  // moves it.
  instances.columns.insert(instances.columns.begin() + 3,
                           ColumnSpec{"current_node_id", SqlType::text, true, "", "", 0, 0});
  db.exec(workflowDefinitions().createSql());
  db.exec(instances.createSql());
  // Applied to just the six tables that the version-7 step rebuilds: logs, waits, approvals,
  // callbacks, schedules and triggers. The others are created with their constraints whatever the
  // version, so a new table belongs in this wrapper only if that step rebuilds it.
  auto rebuilt = [version](const TableSpec& table) {
    return version < 7 ? withoutConstraints(table) : table;
  };
  // Log ids were numbered by AUTOINCREMENT then.
  TableSpec logs = workflowExecutionLogs();
  // Relies on the id being the first column. It is set before rebuilt() runs, and since it starts
  // with "PRIMARY KEY" it also survives below version 7.
  logs.columns.front().constraint = "PRIMARY KEY AUTOINCREMENT";
  db.exec(rebuilt(logs).createSql());
  // Two cuts combine here: version 4 has neither `body` nor constraints, versions 5 and 6 have
  // `body` without constraints, and version 7 has both.
  auto waits = version < 5 ? withoutColumns(workflowWaitStates(), {"body"}) : workflowWaitStates();
  db.exec(rebuilt(waits).createSql());
  db.exec(rebuilt(workflowPendingApprovals()).createSql());
  db.exec(rebuilt(workflowCallbackStates()).createSql());
  db.exec(idempotencyClaims().createSql());
  db.exec(rebuilt(workflowSchedules()).createSql());
  db.exec(rebuilt(workflowTriggers()).createSql());
  if (version >= 3) db.exec(workflowTriggerStates().createSql());
  // The two loop columns arrive in version 4, together with the loop table created further down.
  auto links = version < 4 ? withoutColumns(workflowSubworkflowLinks(), {"loop_id", "item_index"})
                           : workflowSubworkflowLinks();
  db.exec(links.createSql());
  if (version >= 2) db.exec(toolDefinitions().createSql());
  if (version >= 4) {
    // Versions 4 and 5 get the loop table without `secret_inputs_json`, versions 6 and 7 with it.
    auto loops = version < 6 ? withoutColumns(workflowLoopStates(), {"secret_inputs_json"})
                             : workflowLoopStates();
    db.exec(loops.createSql());
  }
  // Versions below 7 run no index statements here.
  if (version == 7) {
    // The indexes of version 8 less the three that version added.
    for (std::string_view statement : version8Layout()) {
      // Skips the CREATE TABLE statements, as the tables were already made from the specs. "CREATE
      // UNIQUE" is tested separately because a unique index does not start with "CREATE INDEX".
      if (!statement.starts_with("CREATE INDEX") && !statement.starts_with("CREATE UNIQUE")) {
        continue;
      }
      // The first two index `correlation_key` and `idempotency_key`, which this file's instance
      // table lacks, so running them would fail. The match is on the index name, so
      // idx_waits_correlation, which indexes another table, is still created. Of the 21 index
      // statements, 18 remain.
      if (statement.find("idx_instances_correlation") != std::string_view::npos ||
          statement.find("idx_instances_idempotency") != std::string_view::npos ||
          statement.find("idx_approvals_status") != std::string_view::npos) {
        continue;
      }
      db.exec(statement);
    }
  }
  db.exec("PRAGMA user_version = " + std::to_string(version) + ";");
}

}  // namespace stenza::testing
