#pragma once
// The schema of the workflow database: each table's columns with their SQL
// declaration and the length bounds the write checks enforce, the indexes,
// and the entities in creation order. Immutable data, safe to share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stenza {

enum class SqlType { text, integer };

struct ColumnSpec {
  std::string_view name;
  SqlType type = SqlType::text;
  bool nullable = false;
  // SQL literal after DEFAULT; empty for none.
  std::string_view defaultSql;
  // Column constraint text (REFERENCES, CHECK, PRIMARY KEY).
  std::string_view constraint;
  // Length bounds in characters for text values; 0 means unbounded.
  int minLength = 0;
  int maxLength = 0;

  // An integer key that SQLite assigns when an insert leaves it out.
  bool isRowIdKey() const { return type == SqlType::integer && constraint == "PRIMARY KEY"; }
  // An insert must give it: NOT NULL, no default, not the assigned key.
  bool isRequired() const { return !nullable && defaultSql.empty() && !isRowIdKey(); }
};

struct TableSpec {
  std::string_view name;
  std::vector<ColumnSpec> columns;
  // Empty when the key is an assigned integer column.
  std::vector<std::string_view> primaryKey;
  // Rows are stored in key order with no separate key index.
  bool withoutRowId = false;

  const ColumnSpec* column(std::string_view columnName) const;
  // CREATE TABLE IF NOT EXISTS under the table's name or another one.
  std::string createSql(std::optional<std::string_view> asName = std::nullopt) const;
  // The declaration used by CREATE TABLE and ALTER TABLE ... ADD COLUMN.
  std::string columnDeclaration(const ColumnSpec& column) const;
};

struct IndexSpec {
  int number;
  std::string_view accessor;
  std::string_view name;
  std::string_view table;
  std::string_view sql;
  int addedInVersion;
};

struct SchemaEntity {
  enum class Kind { table, index };
  Kind kind;
  std::string_view name;
  std::string sql;
};

namespace tables {
const TableSpec& workflowDefinitions();
const TableSpec& workflowInstances();
const TableSpec& workflowExecutionLogs();
const TableSpec& workflowWaitStates();
const TableSpec& workflowPendingApprovals();
const TableSpec& workflowCallbackStates();
const TableSpec& idempotencyClaims();
const TableSpec& workflowSchedules();
const TableSpec& workflowTriggers();
const TableSpec& workflowTriggerStates();
const TableSpec& workflowSubworkflowLinks();
const TableSpec& toolDefinitions();
const TableSpec& workflowLoopStates();
const TableSpec& workflowParkedNodes();
}  // namespace tables

constexpr int kWorkflowSchemaVersion = 9;

// The 14 tables in creation order.
const std::vector<const TableSpec*>& allTables();
// The 20 indexes in creation order.
const std::vector<IndexSpec>& allIndexes();
// The 34 entities: tables, then indexes.
const std::vector<SchemaEntity>& allSchemaEntities();
const TableSpec* tableNamed(std::string_view name);

}  // namespace stenza
