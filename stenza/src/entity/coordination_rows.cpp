/*
 * Maps rows of the tables that track waiting and linked workflow work to C++ records, and turns
 * new records into column values. Reading goes through fromRow, which wraps the statement in a
 * RowReader for one table and builds the record column by column. Writing starts with a companion:
 * insert fills the slots known when the row is created, the caller may set others, and values
 * collects them under their column names. The names used in the two directions must agree with
 * each other and with the table declarations.
 */
#include "stenza/coordination_rows.h"

namespace stenza {

WorkflowWaitState WorkflowWaitState::fromRow(const base::Statement& row, std::string_view prefix) {
  RowReader r(row, "workflow_wait_states", prefix);
  // The values are matched by position, so the reads must stay in the order the record expects.
  // The first six are all text: swapping two of them would still compile and would put, say, the
  // node id in the event type.
  return {r.text("id"),
          r.text("instance_id"),
          r.text("node_id"),
          r.text("event_type"),
          r.text("correlation_key"),
          r.text("status"),
          r.dateTime("wait_started_at"),
          r.optionalDateTime("timeout_at"),
          r.optionalDateTime("resolved_at"),
          r.optionalText("body")};
}

// Takes what is known when the wait begins. The slots for resolvedAt, body and rowid are not
// assigned, so they keep the companion's initial state until a caller sets them.
WorkflowWaitStatesCompanion WorkflowWaitStatesCompanion::insert(
    std::string id, std::string instanceId, std::string nodeId, std::string eventType,
    std::string correlationKey, base::WallTime waitStartedAt, OptionalTime timeoutAt) {
  WorkflowWaitStatesCompanion c;
  c.id = std::move(id);
  c.instanceId = std::move(instanceId);
  c.nodeId = std::move(nodeId);
  c.eventType = std::move(eventType);
  c.correlationKey = std::move(correlationKey);
  c.waitStartedAt = waitStartedAt;
  c.timeoutAt = timeoutAt;
  // The status is stored as the word from the table behind toString, so parkedStatusByName turns
  // the stored text back into the same value. A literal typed here could drift from that table.
  c.status = std::string(toString(ParkedStatus::pending));
  return c;
}

// Offers the slots to addSlot whether or not insert assigned them. A slot added to the companion
// does not reach the database until it also gets a line here.
WriteValues WorkflowWaitStatesCompanion::values() const {
  WriteValues out;
  addSlot(out, "id", id);
  addSlot(out, "instance_id", instanceId);
  addSlot(out, "node_id", nodeId);
  addSlot(out, "event_type", eventType);
  addSlot(out, "correlation_key", correlationKey);
  addSlot(out, "status", status);
  addSlot(out, "wait_started_at", waitStartedAt);
  addSlot(out, "timeout_at", timeoutAt);
  addSlot(out, "resolved_at", resolvedAt);
  addSlot(out, "body", body);
  // SQLite uses this name for a table's implicit integer key. fromRow does not read it, so a value
  // set here does not come back in the record.
  addSlot(out, "rowid", rowid);
  return out;
}

WorkflowPendingApproval WorkflowPendingApproval::fromRow(const base::Statement& row,
                                                         std::string_view prefix) {
  RowReader r(row, "workflow_pending_approvals", prefix);
  // decided_by, reason and resolved_at go through the optional readers because insert does not
  // assign them: an approval that nobody has decided yet has nothing to put there.
  return {r.text("id"),
          r.text("instance_id"),
          r.text("node_id"),
          r.text("title"),
          r.optionalText("details"),
          r.text("approver_group"),
          r.text("status"),
          r.optionalText("decided_by"),
          r.optionalText("reason"),
          r.dateTime("requested_at"),
          r.optionalDateTime("timeout_at"),
          r.optionalDateTime("resolved_at")};
}

// Both times are points on the clock, not durations: a request made at 10:00 with one hour to
// answer takes 10:00 and 11:00. An empty timeoutAt means that the row carries no deadline.
WorkflowPendingApprovalsCompanion WorkflowPendingApprovalsCompanion::insert(
    std::string id, std::string instanceId, std::string nodeId, std::string title,
    OptionalText details, std::string approverGroup, base::WallTime requestedAt,
    OptionalTime timeoutAt) {
  WorkflowPendingApprovalsCompanion c;
  c.id = std::move(id);
  c.instanceId = std::move(instanceId);
  c.nodeId = std::move(nodeId);
  c.title = std::move(title);
  c.details = std::move(details);
  c.approverGroup = std::move(approverGroup);
  c.requestedAt = requestedAt;
  c.timeoutAt = timeoutAt;
  c.status = std::string(toString(ParkedStatus::pending));
  return c;
}

// The decision slots, decidedBy, reason and resolvedAt, have no parameter in insert, so they carry
// a value only when a caller assigns them on the companion.
WriteValues WorkflowPendingApprovalsCompanion::values() const {
  WriteValues out;
  addSlot(out, "id", id);
  addSlot(out, "instance_id", instanceId);
  addSlot(out, "node_id", nodeId);
  addSlot(out, "title", title);
  addSlot(out, "details", details);
  addSlot(out, "approver_group", approverGroup);
  addSlot(out, "status", status);
  addSlot(out, "decided_by", decidedBy);
  addSlot(out, "reason", reason);
  addSlot(out, "requested_at", requestedAt);
  addSlot(out, "timeout_at", timeoutAt);
  addSlot(out, "resolved_at", resolvedAt);
  addSlot(out, "rowid", rowid);
  return out;
}

WorkflowCallbackState WorkflowCallbackState::fromRow(const base::Statement& row,
                                                     std::string_view prefix) {
  RowReader r(row, "workflow_callback_states", prefix);
  // The status stays plain text in the record. Code that needs the enumerator has to convert it
  // with parkedStatusByName, which gives unknown for a word it does not list.
  return {r.text("id"),
          r.text("instance_id"),
          r.text("node_id"),
          r.text("callback_token"),
          r.text("status"),
          r.optionalText("body"),
          r.dateTime("created_at"),
          r.optionalDateTime("timeout_at"),
          r.optionalDateTime("resolved_at")};
}

WorkflowCallbackStatesCompanion WorkflowCallbackStatesCompanion::insert(
    std::string id, std::string instanceId, std::string nodeId, std::string callbackToken,
    base::WallTime createdAt, OptionalTime timeoutAt) {
  WorkflowCallbackStatesCompanion c;
  c.id = std::move(id);
  c.instanceId = std::move(instanceId);
  c.nodeId = std::move(nodeId);
  c.callbackToken = std::move(callbackToken);
  c.createdAt = createdAt;
  c.timeoutAt = timeoutAt;
  // Callbacks start as registered, while waits and approvals start as pending, so a search for
  // open rows in these tables cannot use one status word for them all.
  c.status = std::string(toString(ParkedStatus::registered));
  return c;
}

WriteValues WorkflowCallbackStatesCompanion::values() const {
  WriteValues out;
  addSlot(out, "id", id);
  addSlot(out, "instance_id", instanceId);
  addSlot(out, "node_id", nodeId);
  addSlot(out, "callback_token", callbackToken);
  addSlot(out, "status", status);
  addSlot(out, "body", body);
  addSlot(out, "created_at", createdAt);
  addSlot(out, "timeout_at", timeoutAt);
  addSlot(out, "resolved_at", resolvedAt);
  addSlot(out, "rowid", rowid);
  return out;
}

WorkflowParkedNode WorkflowParkedNode::fromRow(const base::Statement& row,
                                               std::string_view prefix) {
  RowReader r(row, "workflow_parked_nodes", prefix);
  // This record has neither a status nor a resolved time, so nothing in it tells a finished park
  // from an open one.
  return {r.text("instance_id"), r.text("node_id"),   r.text("node_type"),        r.text("kind"),
          r.optionalText("ref"), r.dateTime("since"), r.optionalDateTime("until")};
}

// nodeType and kind are neighbouring strings, so the compiler cannot catch an exchange. The kind
// is stored as given, and parkedKindByName later reads a word outside its table as other.
WorkflowParkedNodesCompanion WorkflowParkedNodesCompanion::insert(
    std::string instanceId, std::string nodeId, std::string nodeType, std::string kind,
    OptionalText ref, base::WallTime since, OptionalTime until) {
  WorkflowParkedNodesCompanion c;
  c.instanceId = std::move(instanceId);
  c.nodeId = std::move(nodeId);
  c.nodeType = std::move(nodeType);
  c.kind = std::move(kind);
  c.ref = std::move(ref);
  c.since = since;
  c.until = until;
  return c;
}

WriteValues WorkflowParkedNodesCompanion::values() const {
  WriteValues out;
  addSlot(out, "instance_id", instanceId);
  addSlot(out, "node_id", nodeId);
  addSlot(out, "node_type", nodeType);
  addSlot(out, "kind", kind);
  addSlot(out, "ref", ref);
  addSlot(out, "since", since);
  addSlot(out, "until", until);
  addSlot(out, "rowid", rowid);
  return out;
}

WorkflowLoopState WorkflowLoopState::fromRow(const base::Statement& row, std::string_view prefix) {
  RowReader r(row, "workflow_loop_states", prefix);
  // secret_inputs_json is read with the same required reader as item_inputs_json, not with
  // optionalText as other optional columns are.
  return {r.text("id"),
          r.text("instance_id"),
          r.text("node_id"),
          r.text("body_definition_id"),
          r.text("item_inputs_json"),
          r.text("secret_inputs_json"),
          r.integer("concurrency"),
          r.text("on_item_failure"),
          r.text("status"),
          r.dateTime("created_at"),
          r.optionalDateTime("resolved_at")};
}

// There is no parameter for secretInputsJson, so a caller that has such inputs must set that slot
// on the returned companion before calling values.
WorkflowLoopStatesCompanion WorkflowLoopStatesCompanion::insert(
    std::string id, std::string instanceId, std::string nodeId, std::string bodyDefinitionId,
    std::string itemInputsJson, std::int64_t concurrency, std::string onItemFailure,
    base::WallTime createdAt) {
  WorkflowLoopStatesCompanion c;
  c.id = std::move(id);
  c.instanceId = std::move(instanceId);
  c.nodeId = std::move(nodeId);
  c.bodyDefinitionId = std::move(bodyDefinitionId);
  c.itemInputsJson = std::move(itemInputsJson);
  c.concurrency = concurrency;
  c.onItemFailure = std::move(onItemFailure);
  c.createdAt = createdAt;
  c.status = std::string(toString(ParkedStatus::active));
  return c;
}

WriteValues WorkflowLoopStatesCompanion::values() const {
  WriteValues out;
  addSlot(out, "id", id);
  addSlot(out, "instance_id", instanceId);
  addSlot(out, "node_id", nodeId);
  addSlot(out, "body_definition_id", bodyDefinitionId);
  addSlot(out, "item_inputs_json", itemInputsJson);
  addSlot(out, "secret_inputs_json", secretInputsJson);
  addSlot(out, "concurrency", concurrency);
  addSlot(out, "on_item_failure", onItemFailure);
  addSlot(out, "status", status);
  addSlot(out, "created_at", createdAt);
  addSlot(out, "resolved_at", resolvedAt);
  addSlot(out, "rowid", rowid);
  return out;
}

WorkflowSubworkflowLink WorkflowSubworkflowLink::fromRow(const base::Statement& row,
                                                         std::string_view prefix) {
  RowReader r(row, "workflow_subworkflow_links", prefix);
  // loop_id and item_index are optional because a child can be started outside a loop. The index
  // needs an optional integer, since 0 is a usable index and cannot also stand for none.
  return {r.text("child_instance_id"),
          r.text("parent_instance_id"),
          r.text("parent_node_id"),
          r.optionalText("outputs_mapping_json"),
          r.text("status"),
          r.dateTime("created_at"),
          r.optionalDateTime("resolved_at"),
          r.optionalText("loop_id"),
          r.optionalInteger("item_index")};
}

// The link has no id of its own; the child's instance id comes first and names the row's subject.
// For a child inside a loop, pass loopId and itemIndex together, as idx_links_loop is built over
// that pair.
WorkflowSubworkflowLinksCompanion WorkflowSubworkflowLinksCompanion::insert(
    std::string childInstanceId, std::string parentInstanceId, std::string parentNodeId,
    base::WallTime createdAt, OptionalText outputsMappingJson, OptionalText loopId,
    std::optional<std::int64_t> itemIndex) {
  WorkflowSubworkflowLinksCompanion c;
  c.childInstanceId = std::move(childInstanceId);
  c.parentInstanceId = std::move(parentInstanceId);
  c.parentNodeId = std::move(parentNodeId);
  c.createdAt = createdAt;
  c.outputsMappingJson = std::move(outputsMappingJson);
  c.loopId = std::move(loopId);
  c.itemIndex = itemIndex;
  c.status = std::string(toString(ParkedStatus::active));
  return c;
}

WriteValues WorkflowSubworkflowLinksCompanion::values() const {
  WriteValues out;
  addSlot(out, "child_instance_id", childInstanceId);
  addSlot(out, "parent_instance_id", parentInstanceId);
  addSlot(out, "parent_node_id", parentNodeId);
  addSlot(out, "outputs_mapping_json", outputsMappingJson);
  addSlot(out, "status", status);
  addSlot(out, "created_at", createdAt);
  addSlot(out, "resolved_at", resolvedAt);
  addSlot(out, "loop_id", loopId);
  addSlot(out, "item_index", itemIndex);
  addSlot(out, "rowid", rowid);
  return out;
}

WorkflowTrigger WorkflowTrigger::fromRow(const base::Statement& row, std::string_view prefix) {
  RowReader r(row, "workflow_triggers", prefix);
  // Here the list runs across and then down, so the enabled flag is the fifth value. A missing
  // filter is accepted, but a missing event type is not treated as optional.
  return {r.text("id"),         r.text("definition_id"),
          r.text("event_type"), r.optionalText("filter_json"),
          r.boolean("enabled"), r.dateTime("created_at")};
}

IdempotencyClaim IdempotencyClaim::fromRow(const base::Statement& row, std::string_view prefix) {
  RowReader r(row, "idempotency_claims", prefix);
  // Both times are read as required, so a claim is expected to carry an expiry; there is no form
  // for one that lasts forever.
  return {r.text("key"), r.dateTime("claimed_at"), r.dateTime("expires_at")};
}

}  // namespace stenza
