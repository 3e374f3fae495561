// The columns of the fourteen tables of the workflow database.

#include "stenza/schema.h"

namespace stenza::tables {
namespace {

// Serves as both the lower and the upper length bound of id columns, so checkWrite accepts only
// ids of exactly 36 characters: one of 35 is refused with "must be exactly 36 characters (got
// 35)".
constexpr int kId = 36;

// A maxLength of 0 switches the length check off, so text("graph") takes a string of any length
// while text("name", 200) refuses one of 201 characters. The lower bound is 0, so an empty string
// passes even in a mandatory column.
ColumnSpec text(std::string_view name, int maxLength = 0) {
  return {name, SqlType::text, false, "", "", 0, maxLength};
}
// Lets NULL through; a value that is present is still held to maxLength.
ColumnSpec optionalText(std::string_view name, int maxLength = 0) {
  return {name, SqlType::text, true, "", "", 0, maxLength};
}
// The constraint is SQL text for the column, such as a REFERENCES clause; the length bounds are
// the same with or without it.
ColumnSpec id(std::string_view name, std::string_view constraint = "") {
  return {name, SqlType::text, false, "", constraint, kId, kId};
}
ColumnSpec optionalId(std::string_view name) {
  return {name, SqlType::text, true, "", "", kId, kId};
}
// The zero bounds have no effect here, since checkWrite measures only string values.
ColumnSpec integer(std::string_view name) { return {name, SqlType::integer, false, "", "", 0, 0}; }
ColumnSpec optionalInteger(std::string_view name) {
  return {name, SqlType::integer, true, "", "", 0, 0};
}
// The CHECK is enforced by SQLite and not by checkWrite, so a value of 2 fails only when the
// statement runs.
ColumnSpec enabled() {
  return {"enabled", SqlType::integer, false, "1", "CHECK (\"enabled\" IN (0, 1))", 0, 0};
}

// SQLite deletes these rows itself, without a call to remove(). A table that uses this clause must
// therefore also stand in cascadeTargets in workflow_database.cpp, or its watchers hear nothing
// when an instance is deleted.
constexpr std::string_view kRefInstancesCascade =
    "REFERENCES workflow_instances (id) ON DELETE CASCADE";
// The same pairing with cascadeTargets holds for the tables that hang on a definition.
constexpr std::string_view kRefDefinitionsCascade =
    "REFERENCES workflow_definitions (id) ON DELETE CASCADE";

}  // namespace

// The spec is a function-local static: it is built on the first call, and the returned reference
// stays good for the rest of the run. The other table functions work the same way.
const TableSpec& workflowDefinitions() {
  static const TableSpec kSpec{
      "workflow_definitions",
      {id("id"), text("name", 200), optionalText("description"), text("graph"), text("status", 16),
       optionalText("source"), optionalText("metadata_json"), integer("created_at"),
       integer("updated_at")},
      {"id"}};
  return kSpec;
}

// The reference to the definition has no ON DELETE clause, so with foreign keys on SQLite refuses
// to delete a definition that still has instances.
const TableSpec& workflowInstances() {
  static const TableSpec kSpec{
      "workflow_instances",
      {id("id"), id("definition_id", "REFERENCES workflow_definitions (id)"), text("status", 24),
       optionalText("inputs"), optionalText("context"), optionalText("outputs"),
       optionalText("error_message"), integer("started_at"), optionalInteger("completed_at"),
       optionalText("correlation_key", 200), optionalText("idempotency_key", 200)},
      {"id"}};
  return kSpec;
}

// An INTEGER PRIMARY KEY is SQLite's row id under another name, so SQLite numbers a row whose id
// is not given, and insert() returns that number. The key is declared in the column, which is why
// the key list at the end is empty.
const TableSpec& workflowExecutionLogs() {
  static const TableSpec kSpec{"workflow_execution_logs",
                               {{"id", SqlType::integer, false, "", "PRIMARY KEY", 0, 0},
                                id("instance_id", kRefInstancesCascade),
                                optionalText("node_id", 100),
                                optionalText("node_type", 30),
                                text("status", 24),
                                optionalText("input_snapshot"),
                                optionalText("output_snapshot"),
                                optionalText("error_message"),
                                optionalInteger("duration_ms"),
                                integer("created_at")},
                               {}};
  return kSpec;
}

// The correlation key is mandatory here but optional in workflow_instances; both allow 200
// characters, so a key that fits one table fits the other.
const TableSpec& workflowWaitStates() {
  static const TableSpec kSpec{
      "workflow_wait_states",
      {id("id"), id("instance_id", kRefInstancesCascade), text("node_id", 100),
       text("event_type", 64), text("correlation_key", 200), text("status", 16),
       integer("wait_started_at"), optionalInteger("timeout_at"), optionalInteger("resolved_at"),
       optionalText("body")},
      {"id"}};
  return kSpec;
}

// The columns decided_by, reason and resolved_at accept NULL, so a row can be stored before there
// is a decision.
const TableSpec& workflowPendingApprovals() {
  static const TableSpec kSpec{
      "workflow_pending_approvals",
      {id("id"), id("instance_id", kRefInstancesCascade), text("node_id", 100), text("title", 200),
       optionalText("details"), text("approver_group", 64), text("status", 16),
       optionalText("decided_by", 200), optionalText("reason"), integer("requested_at"),
       optionalInteger("timeout_at"), optionalInteger("resolved_at")},
      {"id"}};
  return kSpec;
}

const TableSpec& workflowCallbackStates() {
  static const TableSpec kSpec{
      "workflow_callback_states",
      {id("id"), id("instance_id", kRefInstancesCascade), text("node_id", 100),
       text("callback_token", 128), text("status", 16), optionalText("body"), integer("created_at"),
       optionalInteger("timeout_at"), optionalInteger("resolved_at")},
      {"id"}};
  return kSpec;
}

// The key is free text of up to 256 characters and not an id. A second row with the same key
// conflicts, so insertOrIgnore returns 1 for a new key and 0 for one already present. Nothing in
// the table frees a key at expires_at: the row holds it until it is deleted or changed.
const TableSpec& idempotencyClaims() {
  static const TableSpec kSpec{"idempotency_claims",
                               {text("key", 256), integer("claimed_at"), integer("expires_at")},
                               {"key"}};
  return kSpec;
}

const TableSpec& workflowSchedules() {
  static const TableSpec kSpec{
      "workflow_schedules",
      {id("id"), id("definition_id", kRefDefinitionsCascade), text("cron_expression", 200),
       enabled(), integer("created_at"), optionalInteger("last_fired_at")},
      {"id"}};
  return kSpec;
}

const TableSpec& workflowTriggers() {
  static const TableSpec kSpec{
      "workflow_triggers",
      {id("id"), id("definition_id", kRefDefinitionsCascade), text("event_type", 64),
       optionalText("filter_json"), enabled(), integer("created_at")},
      {"id"}};
  return kSpec;
}

// There is one row for each pair of workflow and trigger node. The workflow_id carries no
// REFERENCES clause, so deleting a definition leaves these rows in place.
const TableSpec& workflowTriggerStates() {
  static const TableSpec kSpec{"workflow_trigger_states",
                               {id("workflow_id"), text("trigger_node_id", 100),
                                optionalText("cursor"), optionalInteger("last_polled_at")},
                               {"workflow_id", "trigger_node_id"}};
  return kSpec;
}

// With the child as the key, a child instance has at most one link, while a parent may have many.
// Neither id is a foreign key, so deleting an instance does not touch its links.
const TableSpec& workflowSubworkflowLinks() {
  static const TableSpec kSpec{
      "workflow_subworkflow_links",
      {id("child_instance_id"), id("parent_instance_id"), text("parent_node_id", 100),
       optionalText("outputs_mapping_json"), text("status", 16), integer("created_at"),
       optionalInteger("resolved_at"), optionalId("loop_id"), optionalInteger("item_index")},
      {"child_instance_id"}};
  return kSpec;
}

const TableSpec& toolDefinitions() {
  static const TableSpec kSpec{
      "tool_definitions",
      {id("id"), text("display_name", 200), text("llm_description"), text("backing_kind", 16),
       text("backing_ref", 200), text("bound_config_json"), text("parameter_schema_json"),
       integer("created_at"), integer("updated_at")},
      {"id"}};
  return kSpec;
}

// The default is SQL text, hence the single quotes inside the string: a row that SQLite stores
// without this column holds the two characters []. The ids carry no REFERENCES clause, so no
// cascade reaches this table.
const TableSpec& workflowLoopStates() {
  static const TableSpec kSpec{"workflow_loop_states",
                               {id("id"),
                                id("instance_id"),
                                text("node_id", 100),
                                id("body_definition_id"),
                                text("item_inputs_json"),
                                {"secret_inputs_json", SqlType::text, false, "'[]'", "", 0, 0},
                                integer("concurrency"),
                                text("on_item_failure", 16),
                                text("status", 16),
                                integer("created_at"),
                                optionalInteger("resolved_at")},
                               {"id"}};
  return kSpec;
}

// The key is the pair of instance and node, so a node has at most one row in an instance, and an
// upsert for the same pair changes that row instead of adding another.
const TableSpec& workflowParkedNodes() {
  static const TableSpec kSpec{
      "workflow_parked_nodes",
      {id("instance_id", kRefInstancesCascade), text("node_id", 100), text("node_type", 64),
       text("kind", 32), optionalText("ref", 200), integer("since"), optionalInteger("until")},
      {"instance_id", "node_id"},
      true};
  return kSpec;
}

}  // namespace stenza::tables
