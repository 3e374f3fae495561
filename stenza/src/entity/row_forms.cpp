// Text and JSON forms of the row records of the definitions, runs, log,
// tools, schedules and trigger bookkeeping.

#include "entity/row_text.h"
#include "stenza/coordination_rows.h"
#include "stenza/workflow_rows.h"

namespace stenza {
namespace {

using detail::RowText;

// Lists the fields once for both forms. Each name is the label in the text and the key in the
// JSON, so renaming one changes both outputs, and the order of the calls is the order in the text.
RowText describe(const WorkflowDefinition& r) {
  RowText t("WorkflowDefinition");
  t.field("id", r.id).field("name", r.name).field("description", r.description);
  t.field("graph", r.graph).field("status", r.status).field("source", r.source);
  t.field("metadataJson", r.metadataJson).field("createdAt", r.createdAt);
  t.field("updatedAt", r.updatedAt);
  return t;
}

// The names follow the C++ members and not the columns: definitionId here is definition_id in the
// table, so readers of the JSON cannot use column names as keys.
RowText describe(const WorkflowInstance& r) {
  RowText t("WorkflowInstance");
  t.field("id", r.id).field("definitionId", r.definitionId).field("status", r.status);
  t.field("inputs", r.inputs).field("context", r.context).field("outputs", r.outputs);
  t.field("errorMessage", r.errorMessage).field("startedAt", r.startedAt);
  t.field("completedAt", r.completedAt).field("correlationKey", r.correlationKey);
  t.field("idempotencyKey", r.idempotencyKey);
  return t;
}

// Snapshots are passed on whole, without shortening, so the text form grows with the stored data.
RowText describe(const WorkflowExecutionLog& r) {
  RowText t("WorkflowExecutionLog");
  t.field("id", r.id).field("instanceId", r.instanceId).field("nodeId", r.nodeId);
  t.field("nodeType", r.nodeType).field("status", r.status).field("inputSnapshot", r.inputSnapshot);
  t.field("outputSnapshot", r.outputSnapshot).field("errorMessage", r.errorMessage);
  t.field("durationMs", r.durationMs).field("createdAt", r.createdAt);
  return t;
}

RowText describe(const ToolDefinitionRow& r) {
  RowText t("ToolDefinitionRow");
  t.field("id", r.id).field("displayName", r.displayName).field("llmDescription", r.llmDescription);
  t.field("backingKind", r.backingKind).field("backingRef", r.backingRef);
  t.field("boundConfigJson", r.boundConfigJson).field("parameterSchemaJson", r.parameterSchemaJson);
  t.field("createdAt", r.createdAt).field("updatedAt", r.updatedAt);
  return t;
}

RowText describe(const WorkflowSchedule& r) {
  RowText t("WorkflowSchedule");
  t.field("id", r.id)
      .field("definitionId", r.definitionId)
      .field("cronExpression", r.cronExpression);
  t.field("enabled", r.enabled).field("createdAt", r.createdAt).field("lastFiredAt", r.lastFiredAt);
  return t;
}

RowText describe(const WorkflowTriggerState& r) {
  RowText t("WorkflowTriggerState");
  t.field("workflowId", r.workflowId).field("triggerNodeId", r.triggerNodeId);
  t.field("cursor", r.cursor).field("lastPolledAt", r.lastPolledAt);
  return t;
}

// filterJson is held as text, so toJson gives it as a JSON string that must be parsed again, not
// as a nested object. A trigger without a filter gives null.
RowText describe(const WorkflowTrigger& r) {
  RowText t("WorkflowTrigger");
  t.field("id", r.id).field("definitionId", r.definitionId).field("eventType", r.eventType);
  t.field("filterJson", r.filterJson).field("enabled", r.enabled).field("createdAt", r.createdAt);
  return t;
}

// With the key k1 the text begins "IdempotencyClaim(key: k1, claimedAt: ", and the closing bracket
// is added when text() is called.
RowText describe(const IdempotencyClaim& r) {
  RowText t("IdempotencyClaim");
  t.field("key", r.key).field("claimedAt", r.claimedAt).field("expiresAt", r.expiresAt);
  return t;
}

}  // namespace

// The describe overload is chosen by the type of *this. Both members return by value, so the
// reference from json() is copied before the temporary RowText is destroyed.
#define STENZA_ROW_FORMS(Row)                                          \
  std::string Row::toString() const { return describe(*this).text(); } \
  base::Json Row::toJson() const { return describe(*this).json(); }

// A new record type needs a describe overload above and a line here.
STENZA_ROW_FORMS(WorkflowDefinition)
STENZA_ROW_FORMS(WorkflowInstance)
STENZA_ROW_FORMS(WorkflowExecutionLog)
STENZA_ROW_FORMS(ToolDefinitionRow)
STENZA_ROW_FORMS(WorkflowSchedule)
STENZA_ROW_FORMS(WorkflowTriggerState)
STENZA_ROW_FORMS(WorkflowTrigger)
STENZA_ROW_FORMS(IdempotencyClaim)

#undef STENZA_ROW_FORMS

}  // namespace stenza
