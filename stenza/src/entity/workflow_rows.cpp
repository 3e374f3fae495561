/*
 * Translates between rows of the workflow tables and plain structs. The fromRow functions read
 * columns by name through a RowReader, so the order of columns in a query does not matter. The
 * companions go the other way: values() turns their fields into named slots, the form that the
 * writes of WorkflowDatabase take. The column names here must agree with the specs in
 * schema_tables.cpp, and nothing checks that until a row is read or written.
 */
#include "stenza/workflow_rows.h"

namespace stenza {

WorkflowDefinition WorkflowDefinition::fromRow(const base::Statement& row,
                                               std::string_view prefix) {
  RowReader r(row, "workflow_definitions", prefix);
  // The values fill the struct by position, so their order must follow its fields. Many neighbours
  // share a type, and swapping id and name, say, would still compile. This holds for the other
  // fromRow functions too.
  return {r.text("id"),
          r.text("name"),
          r.optionalText("description"),
          r.text("graph"),
          r.text("status"),
          r.optionalText("source"),
          r.optionalText("metadata_json"),
          r.dateTime("created_at"),
          r.dateTime("updated_at")};
}

// Each name must be a column of the table's spec, or checkWrite throws before any SQL runs.
WriteValues WorkflowDefinitionsCompanion::values() const {
  WriteValues out;
  addSlot(out, "id", id);
  addSlot(out, "name", name);
  addSlot(out, "description", description);
  addSlot(out, "graph", graph);
  addSlot(out, "status", status);
  addSlot(out, "source", source);
  addSlot(out, "metadata_json", metadataJson);
  addSlot(out, "created_at", createdAt);
  addSlot(out, "updated_at", updatedAt);
  // Not a column of the spec; checkWrite lets it pass by its name, as SQLite knows it for an
  // ordinary table.
  addSlot(out, "rowid", rowid);
  return out;
}

// The times are stored as whole seconds. A NULL in completed_at gives an empty optional, while a
// NULL in started_at throws.
WorkflowInstance WorkflowInstance::fromRow(const base::Statement& row, std::string_view prefix) {
  RowReader r(row, "workflow_instances", prefix);
  return {r.text("id"),
          r.text("definition_id"),
          r.text("status"),
          r.optionalText("inputs"),
          r.optionalText("context"),
          r.optionalText("outputs"),
          r.optionalText("error_message"),
          r.dateTime("started_at"),
          r.optionalDateTime("completed_at"),
          r.optionalText("correlation_key"),
          r.optionalText("idempotency_key")};
}

// Fills exactly the four columns that the spec declares mandatory: id, definition_id, status and
// started_at. A new instance thus starts as running, and the caller can set the optional fields
// before writing it.
WorkflowInstancesCompanion WorkflowInstancesCompanion::insert(std::string id,
                                                              std::string definitionId,
                                                              base::WallTime startedAt) {
  WorkflowInstancesCompanion companion;
  companion.id = std::move(id);
  companion.definitionId = std::move(definitionId);
  companion.status = std::string(toString(WorkflowStatus::running));
  companion.startedAt = startedAt;
  return companion;
}

WriteValues WorkflowInstancesCompanion::values() const {
  WriteValues out;
  addSlot(out, "id", id);
  addSlot(out, "definition_id", definitionId);
  addSlot(out, "status", status);
  addSlot(out, "inputs", inputs);
  addSlot(out, "context", context);
  addSlot(out, "outputs", outputs);
  addSlot(out, "error_message", errorMessage);
  addSlot(out, "started_at", startedAt);
  addSlot(out, "completed_at", completedAt);
  addSlot(out, "correlation_key", correlationKey);
  addSlot(out, "idempotency_key", idempotencyKey);
  addSlot(out, "rowid", rowid);
  return out;
}

WorkflowExecutionLog WorkflowExecutionLog::fromRow(const base::Statement& row,
                                                   std::string_view prefix) {
  RowReader r(row, "workflow_execution_logs", prefix);
  // The one id here that is a number and not text; it is the value insert() returned for the row.
  return {r.integer("id"),
          r.text("instance_id"),
          r.optionalText("node_id"),
          r.optionalText("node_type"),
          r.text("status"),
          r.optionalText("input_snapshot"),
          r.optionalText("output_snapshot"),
          r.optionalText("error_message"),
          r.optionalInteger("duration_ms"),
          r.dateTime("created_at")};
}

// There is no separate rowid slot, since in this table id is the row id.
WriteValues WorkflowExecutionLogsCompanion::values() const {
  WriteValues out;
  addSlot(out, "id", id);
  addSlot(out, "instance_id", instanceId);
  addSlot(out, "node_id", nodeId);
  addSlot(out, "node_type", nodeType);
  addSlot(out, "status", status);
  addSlot(out, "input_snapshot", inputSnapshot);
  addSlot(out, "output_snapshot", outputSnapshot);
  addSlot(out, "error_message", errorMessage);
  addSlot(out, "duration_ms", durationMs);
  addSlot(out, "created_at", createdAt);
  return out;
}

// No column of this table accepts NULL, so a NULL in any of them throws instead of yielding a
// partly filled definition.
ToolDefinitionRow ToolDefinitionRow::fromRow(const base::Statement& row, std::string_view prefix) {
  RowReader r(row, "tool_definitions", prefix);
  return {r.text("id"),
          r.text("display_name"),
          r.text("llm_description"),
          r.text("backing_kind"),
          r.text("backing_ref"),
          r.text("bound_config_json"),
          r.text("parameter_schema_json"),
          r.dateTime("created_at"),
          r.dateTime("updated_at")};
}

WorkflowSchedule WorkflowSchedule::fromRow(const base::Statement& row, std::string_view prefix) {
  RowReader r(row, "workflow_schedules", prefix);
  // Any stored number other than 0 reads as enabled, though the CHECK in the spec admits only 0
  // and 1. A NULL in last_fired_at becomes an empty optional.
  return {r.text("id"),         r.text("definition_id"),  r.text("cron_expression"),
          r.boolean("enabled"), r.dateTime("created_at"), r.optionalDateTime("last_fired_at")};
}

WriteValues WorkflowSchedulesCompanion::values() const {
  WriteValues out;
  addSlot(out, "id", id);
  addSlot(out, "definition_id", definitionId);
  addSlot(out, "cron_expression", cronExpression);
  addSlot(out, "enabled", enabled);
  addSlot(out, "created_at", createdAt);
  addSlot(out, "last_fired_at", lastFiredAt);
  addSlot(out, "rowid", rowid);
  return out;
}

// Both cursor and last_polled_at may be NULL, so a row can exist for a trigger that has no poll
// recorded yet.
WorkflowTriggerState WorkflowTriggerState::fromRow(const base::Statement& row,
                                                   std::string_view prefix) {
  RowReader r(row, "workflow_trigger_states", prefix);
  return {r.text("workflow_id"), r.text("trigger_node_id"), r.optionalText("cursor"),
          r.optionalDateTime("last_polled_at")};
}

// The first two slots form the primary key. An upsert finds the row by them and overwrites only
// the other slots, so both must be set for it to reach the right row.
WriteValues WorkflowTriggerStatesCompanion::values() const {
  WriteValues out;
  addSlot(out, "workflow_id", workflowId);
  addSlot(out, "trigger_node_id", triggerNodeId);
  addSlot(out, "cursor", cursor);
  addSlot(out, "last_polled_at", lastPolledAt);
  addSlot(out, "rowid", rowid);
  return out;
}

}  // namespace stenza
