#pragma once
// Row records and write builders of the workflow database's tables that the
// registries, the execution log and the schedule bookkeeping use. A row is
// an immutable value with one field per column; a builder ("Companion")
// holds one slot per column, absent unless set.
//
// Threading: plain values.

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "stenza/definition_status.h"
#include "stenza/table_values.h"
#include "stenza/workflow_status.h"

namespace stenza {

struct WorkflowDefinition {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string graph;
  std::string status;
  std::optional<std::string> source;
  std::optional<std::string> metadataJson;
  base::WallTime createdAt;
  base::WallTime updatedAt;

  // The stored status read as a status.
  DefinitionStatus definitionStatus() const { return definitionStatusByName(status); }

  static WorkflowDefinition fromRow(const base::Statement& row, std::string_view prefix = "");
  // "WorkflowDefinition(field: value, ...)".
  std::string toString() const;
  // Keyed by field name; date-times as milliseconds since the epoch.
  base::Json toJson() const;
  bool operator==(const WorkflowDefinition&) const = default;
};

struct WorkflowDefinitionsCompanion {
  Value<std::string> id;
  Value<std::string> name;
  Value<std::optional<std::string>> description;
  Value<std::string> graph;
  Value<std::string> status;
  Value<std::optional<std::string>> source;
  Value<std::optional<std::string>> metadataJson;
  Value<base::WallTime> createdAt;
  Value<base::WallTime> updatedAt;
  Value<std::int64_t> rowid;

  WriteValues values() const;
};

struct WorkflowInstance {
  std::string id;
  std::string definitionId;
  std::string status;
  std::optional<std::string> inputs;
  std::optional<std::string> context;
  std::optional<std::string> outputs;
  std::optional<std::string> errorMessage;
  base::WallTime startedAt;
  std::optional<base::WallTime> completedAt;
  std::optional<std::string> correlationKey;
  std::optional<std::string> idempotencyKey;

  // The stored status read as a status (storedRunStatus).
  WorkflowStatus runStatus() const { return storedRunStatus(status); }
  static WorkflowInstance fromRow(const base::Statement& row, std::string_view prefix = "");
  // "WorkflowInstance(field: value, ...)".
  std::string toString() const;
  // Keyed by field name; date-times as milliseconds since the epoch.
  base::Json toJson() const;
  bool operator==(const WorkflowInstance&) const = default;
};

struct WorkflowInstancesCompanion {
  Value<std::string> id;
  Value<std::string> definitionId;
  Value<std::string> status;
  Value<std::optional<std::string>> inputs;
  Value<std::optional<std::string>> context;
  Value<std::optional<std::string>> outputs;
  Value<std::optional<std::string>> errorMessage;
  Value<base::WallTime> startedAt;
  Value<std::optional<base::WallTime>> completedAt;
  Value<std::optional<std::string>> correlationKey;
  Value<std::optional<std::string>> idempotencyKey;
  Value<std::int64_t> rowid;

  // A run row as the starter inserts it: status "running".
  static WorkflowInstancesCompanion insert(std::string id, std::string definitionId,
                                           base::WallTime startedAt);
  WriteValues values() const;
};

struct WorkflowExecutionLog {
  std::int64_t id = 0;
  std::string instanceId;
  std::optional<std::string> nodeId;
  std::optional<std::string> nodeType;
  std::string status;
  std::optional<std::string> inputSnapshot;
  std::optional<std::string> outputSnapshot;
  std::optional<std::string> errorMessage;
  std::optional<std::int64_t> durationMs;
  base::WallTime createdAt;

  static WorkflowExecutionLog fromRow(const base::Statement& row, std::string_view prefix = "");
  // "WorkflowExecutionLog(field: value, ...)".
  std::string toString() const;
  // Keyed by field name; date-times as milliseconds since the epoch.
  base::Json toJson() const;
  bool operator==(const WorkflowExecutionLog&) const = default;
};

struct WorkflowExecutionLogsCompanion {
  Value<std::int64_t> id;
  Value<std::string> instanceId;
  Value<std::optional<std::string>> nodeId;
  Value<std::optional<std::string>> nodeType;
  Value<std::string> status;
  Value<std::optional<std::string>> inputSnapshot;
  Value<std::optional<std::string>> outputSnapshot;
  Value<std::optional<std::string>> errorMessage;
  Value<std::optional<std::int64_t>> durationMs;
  Value<base::WallTime> createdAt;

  WriteValues values() const;
};

struct ToolDefinitionRow {
  std::string id;
  std::string displayName;
  std::string llmDescription;
  std::string backingKind;
  std::string backingRef;
  std::string boundConfigJson;
  std::string parameterSchemaJson;
  base::WallTime createdAt;
  base::WallTime updatedAt;

  static ToolDefinitionRow fromRow(const base::Statement& row, std::string_view prefix = "");
  // "ToolDefinitionRow(field: value, ...)".
  std::string toString() const;
  // Keyed by field name; date-times as milliseconds since the epoch.
  base::Json toJson() const;
  bool operator==(const ToolDefinitionRow&) const = default;
};

struct WorkflowSchedule {
  std::string id;
  std::string definitionId;
  std::string cronExpression;
  bool enabled = true;
  base::WallTime createdAt;
  std::optional<base::WallTime> lastFiredAt;

  static WorkflowSchedule fromRow(const base::Statement& row, std::string_view prefix = "");
  // "WorkflowSchedule(field: value, ...)".
  std::string toString() const;
  // Keyed by field name; date-times as milliseconds since the epoch.
  base::Json toJson() const;
  bool operator==(const WorkflowSchedule&) const = default;
};

struct WorkflowSchedulesCompanion {
  Value<std::string> id;
  Value<std::string> definitionId;
  Value<std::string> cronExpression;
  Value<bool> enabled;
  Value<base::WallTime> createdAt;
  Value<std::optional<base::WallTime>> lastFiredAt;
  Value<std::int64_t> rowid;

  WriteValues values() const;
};

struct WorkflowTriggerState {
  std::string workflowId;
  std::string triggerNodeId;
  std::optional<std::string> cursor;
  std::optional<base::WallTime> lastPolledAt;

  static WorkflowTriggerState fromRow(const base::Statement& row, std::string_view prefix = "");
  // "WorkflowTriggerState(field: value, ...)".
  std::string toString() const;
  // Keyed by field name; date-times as milliseconds since the epoch.
  base::Json toJson() const;
  bool operator==(const WorkflowTriggerState&) const = default;
};

struct WorkflowTriggerStatesCompanion {
  Value<std::string> workflowId;
  Value<std::string> triggerNodeId;
  Value<std::optional<std::string>> cursor;
  Value<std::optional<base::WallTime>> lastPolledAt;
  Value<std::int64_t> rowid;

  WriteValues values() const;
};

}  // namespace stenza
