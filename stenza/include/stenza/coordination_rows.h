/*
 * Carries rows between the database and the managers in two shapes. A record is a complete row,
 * filled by fromRow; a companion is a write in which each slot may be absent, started by insert()
 * or slot by slot and turned into column values by values(). Statuses stay stored text in both,
 * and parkedStatus() converts them on request. Triggers and idempotency claims have a record only,
 * with text and JSON forms in place of a companion.
 */
#pragma once
// Row records and builders of the parking and coordination tables: waits,
// approvals, callbacks, parked nodes, loops and child-run links, plus the
// event triggers of a definition and the idempotency claims, whose tables
// the workflow database keeps in its schema.
// Each insert builder makes the required slots present and sets the open
// status every insert uses; all other slots start absent.
//
// Threading: plain values.

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "base/sqlite.h"
#include "stenza/parked_status.h"
#include "stenza/table_values.h"

namespace stenza {

using OptionalText = std::optional<std::string>;
using OptionalTime = std::optional<base::WallTime>;

// One node's wait for an event. An open wait has no resolvedAt or body yet; timeoutAt may be empty
// as well, for a wait without a deadline.
struct WorkflowWaitState {
  std::string id;
  std::string instanceId;
  std::string nodeId;
  std::string eventType;
  std::string correlationKey;
  // Kept as the text found in the row, so reading a row does not interpret it; the conversion
  // happens at each parkedStatus() call.
  std::string status;
  base::WallTime waitStartedAt;
  OptionalTime timeoutAt;
  OptionalTime resolvedAt;
  OptionalText body;

  // The stored status read as a status.
  ParkedStatus parkedStatus() const { return parkedStatusByName(status); }
  static WorkflowWaitState fromRow(const base::Statement& row, std::string_view prefix = "");
  // Compares every field, times included, so two reads of one row are equal only when no column
  // has changed between them.
  bool operator==(const WorkflowWaitState&) const = default;
};

struct WorkflowWaitStatesCompanion {
  Value<std::string> id, instanceId, nodeId, eventType, correlationKey, status;
  Value<base::WallTime> waitStartedAt;
  // These slots have three states: absent, present but empty, and present with a time. Present but
  // empty stands for a null, which is not the same as leaving the column out.
  Value<OptionalTime> timeoutAt, resolvedAt;
  Value<OptionalText> body;
  // Has no counterpart in the record and is not taken by insert(), so a usual insert leaves the
  // row id to SQLite.
  Value<std::int64_t> rowid;

  // The status is not a parameter because a new wait is open by definition. The five leading
  // arguments are all strings, so two swapped ones still compile; keep to the order.
  static WorkflowWaitStatesCompanion insert(std::string id, std::string instanceId,
                                            std::string nodeId, std::string eventType,
                                            std::string correlationKey,
                                            base::WallTime waitStartedAt, OptionalTime timeoutAt);
  WriteValues values() const;
};

// An approval asked of a group. decidedBy, reason and resolvedAt describe the decision and are
// empty while it is pending, whereas details and timeoutAt are optional from the start.
struct WorkflowPendingApproval {
  std::string id;
  std::string instanceId;
  std::string nodeId;
  std::string title;
  OptionalText details;
  std::string approverGroup;
  std::string status;
  OptionalText decidedBy;
  OptionalText reason;
  base::WallTime requestedAt;
  OptionalTime timeoutAt;
  OptionalTime resolvedAt;

  // The stored status read as a status.
  ParkedStatus parkedStatus() const { return parkedStatusByName(status); }
  static WorkflowPendingApproval fromRow(const base::Statement& row, std::string_view prefix = "");
  bool operator==(const WorkflowPendingApproval&) const = default;
};

struct WorkflowPendingApprovalsCompanion {
  Value<std::string> id, instanceId, nodeId, title;
  Value<OptionalText> details;
  Value<std::string> approverGroup, status;
  Value<OptionalText> decidedBy, reason;
  Value<base::WallTime> requestedAt;
  Value<OptionalTime> timeoutAt, resolvedAt;
  Value<std::int64_t> rowid;

  // Takes no decision fields: a caller that needs them sets the slots on a companion itself.
  static WorkflowPendingApprovalsCompanion insert(std::string id, std::string instanceId,
                                                  std::string nodeId, std::string title,
                                                  OptionalText details, std::string approverGroup,
                                                  base::WallTime requestedAt,
                                                  OptionalTime timeoutAt);
  WriteValues values() const;
};

// A callback a node waits for. callbackToken is separate from id: the token is what goes into the
// callback's address, while id names the row.
struct WorkflowCallbackState {
  std::string id;
  std::string instanceId;
  std::string nodeId;
  std::string callbackToken;
  std::string status;
  OptionalText body;
  base::WallTime createdAt;
  OptionalTime timeoutAt;
  OptionalTime resolvedAt;

  // The stored status read as a status.
  ParkedStatus parkedStatus() const { return parkedStatusByName(status); }
  static WorkflowCallbackState fromRow(const base::Statement& row, std::string_view prefix = "");
  bool operator==(const WorkflowCallbackState&) const = default;
};

struct WorkflowCallbackStatesCompanion {
  Value<std::string> id, instanceId, nodeId, callbackToken, status;
  Value<OptionalText> body;
  Value<base::WallTime> createdAt;
  Value<OptionalTime> timeoutAt, resolvedAt;
  Value<std::int64_t> rowid;

  static WorkflowCallbackStatesCompanion insert(std::string id, std::string instanceId,
                                                std::string nodeId, std::string callbackToken,
                                                base::WallTime createdAt, OptionalTime timeoutAt);
  WriteValues values() const;
};

// Says that a node is parked, on what and since when. It has neither an id of its own nor a
// status, so run and node together tell which node is meant.
struct WorkflowParkedNode {
  std::string instanceId;
  std::string nodeId;
  std::string nodeType;
  std::string kind;
  OptionalText ref;
  base::WallTime since;
  // Empty when the node is parked without a time limit.
  OptionalTime until;

  static WorkflowParkedNode fromRow(const base::Statement& row, std::string_view prefix = "");
  bool operator==(const WorkflowParkedNode&) const = default;
};

struct WorkflowParkedNodesCompanion {
  Value<std::string> instanceId, nodeId, nodeType, kind;
  Value<OptionalText> ref;
  Value<base::WallTime> since;
  Value<OptionalTime> until;
  Value<std::int64_t> rowid;

  // Unlike the other insert builders it has no status to fill in: the seven arguments cover every
  // slot except rowid.
  static WorkflowParkedNodesCompanion insert(std::string instanceId, std::string nodeId,
                                             std::string nodeType, std::string kind,
                                             OptionalText ref, base::WallTime since,
                                             OptionalTime until);
  WriteValues values() const;
};

// One loop node's run over its items. There is no timeout field here, unlike in waits, approvals
// and callbacks.
struct WorkflowLoopState {
  std::string id;
  std::string instanceId;
  std::string nodeId;
  std::string bodyDefinitionId;
  std::string itemInputsJson;
  // A plain string in the record, yet insert() does not take it. A caller that has such inputs
  // must set the slot on the returned companion, or it stays absent.
  std::string secretInputsJson;
  // Starts at 1, so a record built by hand means one item at a time rather than none.
  std::int64_t concurrency = 1;
  std::string onItemFailure;
  std::string status;
  base::WallTime createdAt;
  OptionalTime resolvedAt;

  // The stored status read as a status.
  ParkedStatus parkedStatus() const { return parkedStatusByName(status); }
  static WorkflowLoopState fromRow(const base::Statement& row, std::string_view prefix = "");
  bool operator==(const WorkflowLoopState&) const = default;
};

struct WorkflowLoopStatesCompanion {
  Value<std::string> id, instanceId, nodeId, bodyDefinitionId, itemInputsJson, secretInputsJson;
  Value<std::int64_t> concurrency;
  Value<std::string> onItemFailure, status;
  Value<base::WallTime> createdAt;
  Value<OptionalTime> resolvedAt;
  Value<std::int64_t> rowid;

  static WorkflowLoopStatesCompanion insert(std::string id, std::string instanceId,
                                            std::string nodeId, std::string bodyDefinitionId,
                                            std::string itemInputsJson, std::int64_t concurrency,
                                            std::string onItemFailure, base::WallTime createdAt);
  WriteValues values() const;
};

// Ties a child run to the parent node that started it. A loop starts one child per item, so a loop
// over three items has three links with the same loopId and different values of itemIndex; a plain
// sub-workflow child needs neither.
struct WorkflowSubworkflowLink {
  std::string childInstanceId;
  std::string parentInstanceId;
  std::string parentNodeId;
  OptionalText outputsMappingJson;
  std::string status;
  base::WallTime createdAt;
  OptionalTime resolvedAt;
  OptionalText loopId;
  // Optional rather than a plain number, so that "not part of a loop" cannot be confused with
  // index 0.
  std::optional<std::int64_t> itemIndex;

  // The stored status read as a status.
  ParkedStatus parkedStatus() const { return parkedStatusByName(status); }
  static WorkflowSubworkflowLink fromRow(const base::Statement& row, std::string_view prefix = "");
  bool operator==(const WorkflowSubworkflowLink&) const = default;
};

struct WorkflowSubworkflowLinksCompanion {
  Value<std::string> childInstanceId, parentInstanceId, parentNodeId;
  Value<OptionalText> outputsMappingJson;
  Value<std::string> status;
  Value<base::WallTime> createdAt;
  Value<OptionalTime> resolvedAt;
  Value<OptionalText> loopId;
  Value<std::optional<std::int64_t>> itemIndex;
  Value<std::int64_t> rowid;

  // The order differs from the fields: createdAt comes before outputsMappingJson. The last three
  // arguments may be empty but have no defaults, so each caller has to decide on them.
  static WorkflowSubworkflowLinksCompanion insert(
      std::string childInstanceId, std::string parentInstanceId, std::string parentNodeId,
      base::WallTime createdAt, OptionalText outputsMappingJson, OptionalText loopId,
      std::optional<std::int64_t> itemIndex);
  WriteValues values() const;
};

// Links an event type to a definition. filterJson is empty when the trigger has no filter, and a
// record made by hand starts enabled.
struct WorkflowTrigger {
  std::string id;
  std::string definitionId;
  std::string eventType;
  OptionalText filterJson;
  bool enabled = true;
  base::WallTime createdAt;

  static WorkflowTrigger fromRow(const base::Statement& row, std::string_view prefix = "");
  // "WorkflowTrigger(field: value, ...)".
  std::string toString() const;
  // Keyed by field name; date-times as milliseconds since the epoch.
  base::Json toJson() const;
  bool operator==(const WorkflowTrigger&) const = default;
};

// Holds a key from claimedAt until expiresAt. Neither time is optional, so a claim without an end
// cannot be expressed.
struct IdempotencyClaim {
  std::string key;
  base::WallTime claimedAt;
  base::WallTime expiresAt;

  static IdempotencyClaim fromRow(const base::Statement& row, std::string_view prefix = "");
  // "IdempotencyClaim(field: value, ...)".
  std::string toString() const;
  // Keyed by field name; date-times as milliseconds since the epoch.
  base::Json toJson() const;
  bool operator==(const IdempotencyClaim&) const = default;
};

}  // namespace stenza
