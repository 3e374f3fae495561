#pragma once
// Writes a workflow database file as an engine of an earlier schema version
// left it, so that upgrades can be tested. Columns and tables that a later
// version added are left out; the six tables the version-7 step rebuilds
// lack their column constraints before version 7.

#include <filesystem>
#include <string>

#include "base/sqlite.h"
#include "stenza/schema.h"

namespace stenza::testing {

inline TableSpec withoutColumns(const TableSpec& table,
                                std::initializer_list<std::string_view> drop) {
  TableSpec copy = table;
  std::erase_if(copy.columns, [&](const ColumnSpec& column) {
    return std::find(drop.begin(), drop.end(), column.name) != drop.end();
  });
  return copy;
}

inline TableSpec withoutConstraints(const TableSpec& table) {
  TableSpec copy = table;
  for (auto& column : copy.columns) {
    if (!column.isAutoIncrementKey()) column.constraint = "";
  }
  return copy;
}

inline void writeLegacyFile(const std::filesystem::path& file, int version) {
  std::filesystem::create_directories(file.parent_path());
  base::Database db(file.string());
  using namespace tables;
  auto instances = withoutColumns(workflowInstances(), {"correlation_key", "idempotency_key"});
  instances.columns.insert(instances.columns.begin() + 3,
                           ColumnSpec{"current_node_id", SqlType::text, true, "", "", 0, 0});
  db.exec(workflowDefinitions().createSql());
  db.exec(instances.createSql());
  auto rebuilt = [version](const TableSpec& table) {
    return version < 7 ? withoutConstraints(table) : table;
  };
  db.exec(rebuilt(workflowExecutionLogs()).createSql());
  auto waits = version < 5 ? withoutColumns(workflowWaitStates(), {"body"}) : workflowWaitStates();
  db.exec(rebuilt(waits).createSql());
  db.exec(rebuilt(workflowPendingApprovals()).createSql());
  db.exec(rebuilt(workflowCallbackStates()).createSql());
  db.exec(idempotencyClaims().createSql());
  db.exec(rebuilt(workflowSchedules()).createSql());
  db.exec(rebuilt(workflowTriggers()).createSql());
  if (version >= 3) db.exec(workflowTriggerStates().createSql());
  auto links = version < 4 ? withoutColumns(workflowSubworkflowLinks(), {"loop_id", "item_index"})
                           : workflowSubworkflowLinks();
  db.exec(links.createSql());
  if (version >= 2) db.exec(toolDefinitions().createSql());
  if (version >= 4) {
    auto loops = version < 6 ? withoutColumns(workflowLoopStates(), {"secret_inputs_json"})
                             : workflowLoopStates();
    db.exec(loops.createSql());
  }
  if (version == 7) {
    for (const auto& index : allIndexes()) {
      if (index.addedInVersion == 7) db.exec(index.sql);
    }
  }
  db.exec("PRAGMA user_version = " + std::to_string(version) + ";");
}

}  // namespace stenza::testing
