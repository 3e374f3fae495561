/*
 * Gives a workflow run's history its typed records, the map conversions that store them and the
 * registration that lets stored maps find their type again. A new event is built from its own
 * values plus default base fields, and toMap() flattens it for storage. On the way back the type
 * is looked up by its registered name, and fromMap() builds a fresh const object that converts to
 * WorkflowEventPtr. Consumers branch on eventType() and then read the public const fields
 * directly. registerWorkflowEvents() has to run on a registry before that registry can rebuild
 * these events.
 */
#pragma once
// The twenty-five events of a workflow run: its durable history. The actor
// answers each command with events; the journal stores their map form, and
// a run is rebuilt after a restart by reading the maps back, so toMap and
// fromMap must round-trip exactly. The map form is the five base keys of
// every event followed by the event's own keys in their fixed order (keys of
// optional values only when set). Output maps are shared, immutable JSON.
//
// Immutable, safe to share.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chronikel/event.h"
#include "chronikel/event_registry.h"
#include "stenza/failure_kind.h"
#include "stenza/workflow_state.h"

namespace stenza {

// One value per event type, in the order of registration.
enum class WorkflowEventType {
  // No value is given a number, so they count up from 0: workflowStarted is 0, joinArrived is 14
  // and compensationHalted is 24. An entry put in the middle shifts the ones after it, so it must
  // go to the same place in the registration order.
  workflowStarted,
  nodeStarted,
  nodeParked,
  // The Event suffix follows the class name. For failures it also keeps the history record apart
  // from NodeFailed, a different type in this namespace that the engine's takeBridgeFailure()
  // receives.
  nodeCompletedEvent,
  nodeFailedEvent,
  waitRegistered,
  waitResolved,
  waitTimedOut,
  approvalResolvedEvent,
  callbackResolvedEvent,
  workflowCompleted,
  workflowFailed,
  workflowCancelled,
  fanOutOccurred,
  joinArrived,
  joinReset,
  nodeRetryScheduled,
  nodeRetryFired,
  nodeRetryExhausted,
  compensationStarted,
  nodeCompensating,
  nodeCompensated,
  nodeCompensationFailed,
  compensationCompleted,
  compensationHalted,
};

// Adds a closed set of kinds to the chronikel event, so that code can switch on an enum instead of
// comparing type names. The concrete classes below are final and each returns its own enumerator,
// so a match on eventType() identifies the exact class to cast to. Two classes returning the same
// value would break that.
class WorkflowEvent : public chronikel::Event {
 public:
  // The base fields travel through here untouched to chronikel::Event. Being explicit, it keeps a
  // bare Fields value from turning into an event by accident.
  explicit WorkflowEvent(Fields fields) : Event(std::move(fields)) {}
  // Pure virtual, so a new event class that forgets to name its kind stays abstract and cannot be
  // constructed.
  virtual WorkflowEventType eventType() const = 0;
};

using WorkflowEventPtr = std::shared_ptr<const WorkflowEvent>;

// Carries what a run begins with, including the graph text itself beside the id of its definition,
// so the history holds the graph and not just a reference to it.
class WorkflowStarted final : public WorkflowEvent {
 public:
  // In the initializer list the name before the parenthesis is the member and the one inside is
  // the parameter. In a constructor body the bare name would mean the parameter, already moved
  // from, so a check added there must use this->. The trailing base argument is left out for a new
  // event; a rebuilt one needs it to get its stored base fields back.
  WorkflowStarted(std::string instanceId, std::string definitionId, JsonPtr inputs,
                  std::string entryNodeId, std::string graphJson, std::int64_t journalVersion,
                  std::vector<std::string> secretInputs, Fields base = {})
      : WorkflowEvent(std::move(base)),
        instanceId(std::move(instanceId)),
        definitionId(std::move(definitionId)),
        inputs(std::move(inputs)),
        entryNodeId(std::move(entryNodeId)),
        graphJson(std::move(graphJson)),
        journalVersion(journalVersion),
        secretInputs(std::move(secretInputs)) {}
  // The registry knows the class by this name, so it must match the name used at registration.
  // Renaming it cuts the link to events stored under the old name. "WorkflowStarted" is also the
  // name registerWorkflowEvents() tests to see whether its work is already done.
  std::string typeName() const override { return "WorkflowStarted"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::workflowStarted; }
  chronikel::ValueMap toMap() const override;
  // Static, because no object exists yet when a map is read. It must accept what toMap() wrote, so
  // a key added or renamed in one has to change in the other as well.
  static std::shared_ptr<const WorkflowStarted> fromMap(const chronikel::ValueMap& map);
  // Const public fields stand in for getters throughout these classes. They also delete
  // assignment, and moving an event still copies its const members, so events are best passed by
  // shared pointer.
  const std::string instanceId;
  const std::string definitionId;
  const JsonPtr inputs;
  const std::string entryNodeId;
  const std::string graphJson;
  const std::int64_t journalVersion;
  // Kept as a separate list beside inputs. The constructor does not compare the two, so agreement
  // between them is up to whoever builds the event.
  const std::vector<std::string> secretInputs;
};

class NodeStarted final : public WorkflowEvent {
 public:
  NodeStarted(std::string nodeId, Fields base = {})
      : WorkflowEvent(std::move(base)), nodeId(std::move(nodeId)) {}
  std::string typeName() const override { return "NodeStarted"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeStarted; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeStarted> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
};

// Records a node that has stopped to wait. Only the node and the kind are required; the three
// optionals depend on the case and must be tested before use.
class NodeParked final : public WorkflowEvent {
 public:
  NodeParked(std::string nodeId, std::string kind, std::optional<std::string> token,
             std::optional<chronikel::DateTime> until, std::optional<std::string> ref,
             Fields base = {})
      : WorkflowEvent(std::move(base)),
        nodeId(std::move(nodeId)),
        kind(std::move(kind)),
        token(std::move(token)),
        until(std::move(until)),
        ref(std::move(ref)) {}
  std::string typeName() const override { return "NodeParked"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeParked; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeParked> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  const std::string kind;
  // An unset token and an empty one are different values: unset leaves the key out of the map,
  // while an empty string is set and keeps its key. Reading a missing key back as an empty string
  // would therefore break the round trip. The same holds for ref.
  const std::optional<std::string> token;
  // A point in time, not a length of time, so it keeps its meaning when the run is rebuilt later.
  const std::optional<chronikel::DateTime> until;
  const std::optional<std::string> ref;
};

// The single-exit result of a node: one output, one handle and at most one next node.
// FanOutOccurred is the counterpart that takes several handles.
class NodeCompletedEvent final : public WorkflowEvent {
 public:
  NodeCompletedEvent(std::string nodeId, JsonPtr output, std::string handle,
                     std::optional<std::string> nextNodeId, Fields base = {})
      : WorkflowEvent(std::move(base)),
        nodeId(std::move(nodeId)),
        output(std::move(output)),
        handle(std::move(handle)),
        nextNodeId(std::move(nextNodeId)) {}
  std::string typeName() const override { return "NodeCompletedEvent"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeCompletedEvent; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeCompletedEvent> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  const JsonPtr output;
  const std::string handle;
  // Unset means that the event names no next node. Test the optional itself rather than looking
  // for an empty id.
  const std::optional<std::string> nextNodeId;
};

// Message, kind and optional code are the same three facts that the engine's handleFailure()
// takes. The retry and compensation failure events below repeat them, so each can be read without
// looking up an earlier event.
class NodeFailedEvent final : public WorkflowEvent {
 public:
  NodeFailedEvent(std::string nodeId, std::string errorMessage, FailureKind errorKind,
                  std::optional<std::string> errorCode, Fields base = {})
      : WorkflowEvent(std::move(base)),
        nodeId(std::move(nodeId)),
        errorMessage(std::move(errorMessage)),
        errorKind(errorKind),
        errorCode(std::move(errorCode)) {}
  std::string typeName() const override { return "NodeFailedEvent"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeFailedEvent; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeFailedEvent> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  const std::string errorMessage;
  const FailureKind errorKind;
  const std::optional<std::string> errorCode;
};

// Holds the node id alone. How the wait ends is told by a separate event type, WaitResolved or
// WaitTimedOut, so no status field has to be changed later.
class WaitRegistered final : public WorkflowEvent {
 public:
  WaitRegistered(std::string nodeId, Fields base = {})
      : WorkflowEvent(std::move(base)), nodeId(std::move(nodeId)) {}
  std::string typeName() const override { return "WaitRegistered"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::waitRegistered; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const WaitRegistered> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
};

class WaitResolved final : public WorkflowEvent {
 public:
  WaitResolved(std::string nodeId, JsonPtr event, Fields base = {})
      : WorkflowEvent(std::move(base)), nodeId(std::move(nodeId)), event(std::move(event)) {}
  std::string typeName() const override { return "WaitResolved"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::waitResolved; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const WaitResolved> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  // The JSON payload that ended the wait, not a WorkflowEvent, despite the field's name.
  const JsonPtr event;
};

class WaitTimedOut final : public WorkflowEvent {
 public:
  WaitTimedOut(std::string nodeId, Fields base = {})
      : WorkflowEvent(std::move(base)), nodeId(std::move(nodeId)) {}
  std::string typeName() const override { return "WaitTimedOut"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::waitTimedOut; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const WaitTimedOut> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
};

// Covers each outcome of an approval in one type, with the outcome in decision.
class ApprovalResolvedEvent final : public WorkflowEvent {
 public:
  ApprovalResolvedEvent(std::string nodeId, std::string decision,
                        std::optional<std::string> decidedBy, std::optional<std::string> reason,
                        Fields base = {})
      : WorkflowEvent(std::move(base)),
        nodeId(std::move(nodeId)),
        decision(std::move(decision)),
        decidedBy(std::move(decidedBy)),
        reason(std::move(reason)) {}
  std::string typeName() const override { return "ApprovalResolvedEvent"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::approvalResolvedEvent; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const ApprovalResolvedEvent> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  // Plain text rather than an enum, so the compiler cannot catch a misspelled or unhandled
  // decision; code that branches on it needs a path for unknown values.
  const std::string decision;
  const std::optional<std::string> decidedBy;
  const std::optional<std::string> reason;
};

class CallbackResolvedEvent final : public WorkflowEvent {
 public:
  CallbackResolvedEvent(std::string nodeId, JsonPtr body, Fields base = {})
      : WorkflowEvent(std::move(base)), nodeId(std::move(nodeId)), body(std::move(body)) {}
  std::string typeName() const override { return "CallbackResolvedEvent"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::callbackResolvedEvent; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const CallbackResolvedEvent> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  const JsonPtr body;
};

class WorkflowCompleted final : public WorkflowEvent {
 public:
  // With its one parameter defaulted this is also the default constructor. Explicit stops a Fields
  // value from converting silently to a completed run.
  explicit WorkflowCompleted(Fields base = {}) : WorkflowEvent(std::move(base)) {}
  std::string typeName() const override { return "WorkflowCompleted"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::workflowCompleted; }
  // There are no fields of its own, so the map consists of just the five base keys.
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const WorkflowCompleted> fromMap(const chronikel::ValueMap& map);
};

// Keeps only a message. The failure kind and code are found on the node-level events, so code that
// needs them cannot get them from here.
class WorkflowFailed final : public WorkflowEvent {
 public:
  WorkflowFailed(std::string errorMessage, Fields base = {})
      : WorkflowEvent(std::move(base)), errorMessage(std::move(errorMessage)) {}
  std::string typeName() const override { return "WorkflowFailed"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::workflowFailed; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const WorkflowFailed> fromMap(const chronikel::ValueMap& map);
  const std::string errorMessage;
};

class WorkflowCancelled final : public WorkflowEvent {
 public:
  WorkflowCancelled(std::optional<std::string> reason, Fields base = {})
      : WorkflowEvent(std::move(base)), reason(std::move(reason)) {}
  std::string typeName() const override { return "WorkflowCancelled"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::workflowCancelled; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const WorkflowCancelled> fromMap(const chronikel::ValueMap& map);
  // Optional, unlike the message of WorkflowFailed: a cancellation without a reason leaves the key
  // out, whereas an empty failure message is still a value.
  const std::optional<std::string> reason;
};

// One output is shared by all the handles, so the branches do not carry separate results in this
// event.
class FanOutOccurred final : public WorkflowEvent {
 public:
  FanOutOccurred(std::string nodeId, JsonPtr output, std::vector<std::string> handles,
                 Fields base = {})
      : WorkflowEvent(std::move(base)),
        nodeId(std::move(nodeId)),
        output(std::move(output)),
        handles(std::move(handles)) {}
  std::string typeName() const override { return "FanOutOccurred"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::fanOutOccurred; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const FanOutOccurred> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  const JsonPtr output;
  // The vector keeps order and duplicates as given, and an empty list is accepted without a check.
  // The round trip has to preserve the sequence, not just the set of names.
  const std::vector<std::string> handles;
};

class JoinArrived final : public WorkflowEvent {
 public:
  // The first three arguments are all strings, so swapping the join and the upstream node compiles
  // without complaint. The order is join, source, handle.
  JoinArrived(std::string joinNodeId, std::string fromNodeId, std::string handle,
              JsonPtr upstreamOutput, Fields base = {})
      : WorkflowEvent(std::move(base)),
        joinNodeId(std::move(joinNodeId)),
        fromNodeId(std::move(fromNodeId)),
        handle(std::move(handle)),
        upstreamOutput(std::move(upstreamOutput)) {}
  std::string typeName() const override { return "JoinArrived"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::joinArrived; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const JoinArrived> fromMap(const chronikel::ValueMap& map);
  const std::string joinNodeId;
  const std::string fromNodeId;
  const std::string handle;
  const JsonPtr upstreamOutput;
};

// Names the join but no source node, so it concerns the join as a whole and cannot single out one
// arrival.
class JoinReset final : public WorkflowEvent {
 public:
  JoinReset(std::string joinNodeId, Fields base = {})
      : WorkflowEvent(std::move(base)), joinNodeId(std::move(joinNodeId)) {}
  std::string typeName() const override { return "JoinReset"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::joinReset; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const JoinReset> fromMap(const chronikel::ValueMap& map);
  const std::string joinNodeId;
};

// Describes a retry that is still to come, together with the failure that led to it. Node and
// attempt identify the retry, and the engine's RetryTimers::scheduleRetry() takes the same pair
// along with a due time.
class NodeRetryScheduled final : public WorkflowEvent {
 public:
  NodeRetryScheduled(std::string nodeId, std::int64_t attempt, std::chrono::microseconds delay,
                     chronikel::DateTime fireAt, std::string errorMessage, FailureKind errorKind,
                     std::optional<std::string> errorCode, Fields base = {})
      : WorkflowEvent(std::move(base)),
        nodeId(std::move(nodeId)),
        attempt(attempt),
        delay(delay),
        fireAt(std::move(fireAt)),
        errorMessage(std::move(errorMessage)),
        errorKind(errorKind),
        errorCode(std::move(errorCode)) {}
  std::string typeName() const override { return "NodeRetryScheduled"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeRetryScheduled; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeRetryScheduled> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  const std::int64_t attempt;
  // Whole microseconds, while the engine's handleFailure() measures in nanoseconds, so converting
  // needs an explicit cast that drops the rest: 2500 ns becomes 2 µs. The stored form needs the
  // same precision, since 1500 µs kept as whole milliseconds would come back as 1000 µs.
  const std::chrono::microseconds delay;
  // The absolute time that goes with delay. The constructor does not check that the two agree, so
  // the caller must derive them from the same start time.
  const chronikel::DateTime fireAt;
  const std::string errorMessage;
  const FailureKind errorKind;
  const std::optional<std::string> errorCode;
};

// Carries the attempt because the node id alone could not tell which of several scheduled retries
// has fired.
class NodeRetryFired final : public WorkflowEvent {
 public:
  NodeRetryFired(std::string nodeId, std::int64_t attempt, Fields base = {})
      : WorkflowEvent(std::move(base)), nodeId(std::move(nodeId)), attempt(attempt) {}
  std::string typeName() const override { return "NodeRetryFired"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeRetryFired; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeRetryFired> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  const std::int64_t attempt;
};

// Has the failure details of NodeRetryScheduled but neither delay nor fireAt, as no further retry
// time belongs to it.
class NodeRetryExhausted final : public WorkflowEvent {
 public:
  NodeRetryExhausted(std::string nodeId, std::int64_t attempts, std::string errorMessage,
                     FailureKind errorKind, std::optional<std::string> errorCode, Fields base = {})
      : WorkflowEvent(std::move(base)),
        nodeId(std::move(nodeId)),
        attempts(attempts),
        errorMessage(std::move(errorMessage)),
        errorKind(errorKind),
        errorCode(std::move(errorCode)) {}
  std::string typeName() const override { return "NodeRetryExhausted"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeRetryExhausted; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeRetryExhausted> fromMap(const chronikel::ValueMap& map);
  const std::string nodeId;
  const std::int64_t attempts;
  const std::string errorMessage;
  const FailureKind errorKind;
  const std::optional<std::string> errorCode;
};

// Opens the compensation part of the history. The events after it name forward nodes one at a
// time, whereas this one holds a whole list.
class CompensationStarted final : public WorkflowEvent {
 public:
  CompensationStarted(std::string trigger, std::vector<std::string> queue,
                      std::optional<std::string> failedNodeId, Fields base = {})
      : WorkflowEvent(std::move(base)),
        trigger(std::move(trigger)),
        queue(std::move(queue)),
        failedNodeId(std::move(failedNodeId)) {}
  std::string typeName() const override { return "CompensationStarted"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::compensationStarted; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const CompensationStarted> fromMap(const chronikel::ValueMap& map);
  const std::string trigger;
  // Stored in the order given; the constructor neither sorts nor removes duplicates, so the caller
  // decides the order.
  const std::vector<std::string> queue;
  const std::optional<std::string> failedNodeId;
};

class NodeCompensating final : public WorkflowEvent {
 public:
  // Both ids are strings, the forward node first and its compensation node second. The two events
  // that follow use the same order, and a swap would compile unnoticed.
  NodeCompensating(std::string forwardNodeId, std::string compensationNodeId, Fields base = {})
      : WorkflowEvent(std::move(base)),
        forwardNodeId(std::move(forwardNodeId)),
        compensationNodeId(std::move(compensationNodeId)) {}
  std::string typeName() const override { return "NodeCompensating"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeCompensating; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeCompensating> fromMap(const chronikel::ValueMap& map);
  const std::string forwardNodeId;
  const std::string compensationNodeId;
};

// Repeats both ids from NodeCompensating, so the outcome can be matched to its start without
// relying on neighbouring events.
class NodeCompensated final : public WorkflowEvent {
 public:
  NodeCompensated(std::string forwardNodeId, std::string compensationNodeId, JsonPtr output,
                  Fields base = {})
      : WorkflowEvent(std::move(base)),
        forwardNodeId(std::move(forwardNodeId)),
        compensationNodeId(std::move(compensationNodeId)),
        output(std::move(output)) {}
  std::string typeName() const override { return "NodeCompensated"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeCompensated; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeCompensated> fromMap(const chronikel::ValueMap& map);
  const std::string forwardNodeId;
  const std::string compensationNodeId;
  const JsonPtr output;
};

// The failing counterpart of NodeCompensated: the same pair of ids, with error details in place of
// an output.
class NodeCompensationFailed final : public WorkflowEvent {
 public:
  NodeCompensationFailed(std::string forwardNodeId, std::string compensationNodeId,
                         std::string errorMessage, FailureKind errorKind,
                         std::optional<std::string> errorCode, Fields base = {})
      : WorkflowEvent(std::move(base)),
        forwardNodeId(std::move(forwardNodeId)),
        compensationNodeId(std::move(compensationNodeId)),
        errorMessage(std::move(errorMessage)),
        errorKind(errorKind),
        errorCode(std::move(errorCode)) {}
  std::string typeName() const override { return "NodeCompensationFailed"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::nodeCompensationFailed; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const NodeCompensationFailed> fromMap(const chronikel::ValueMap& map);
  const std::string forwardNodeId;
  const std::string compensationNodeId;
  const std::string errorMessage;
  const FailureKind errorKind;
  const std::optional<std::string> errorCode;
};

// Like WorkflowCompleted it adds no fields, so its type is the whole message and its map holds the
// base keys alone.
class CompensationCompleted final : public WorkflowEvent {
 public:
  explicit CompensationCompleted(Fields base = {}) : WorkflowEvent(std::move(base)) {}
  std::string typeName() const override { return "CompensationCompleted"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::compensationCompleted; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const CompensationCompleted> fromMap(const chronikel::ValueMap& map);
};

// The other ending beside CompensationCompleted. It keeps the forward node where the work stopped
// and a list of its own, so neither has to be worked out from the earlier queue.
class CompensationHalted final : public WorkflowEvent {
 public:
  CompensationHalted(std::string haltedAtForwardNodeId, std::vector<std::string> pending,
                     Fields base = {})
      : WorkflowEvent(std::move(base)),
        haltedAtForwardNodeId(std::move(haltedAtForwardNodeId)),
        pending(std::move(pending)) {}
  std::string typeName() const override { return "CompensationHalted"; }
  WorkflowEventType eventType() const override { return WorkflowEventType::compensationHalted; }
  chronikel::ValueMap toMap() const override;
  static std::shared_ptr<const CompensationHalted> fromMap(const chronikel::ValueMap& map);
  const std::string haltedAtForwardNodeId;
  // Order is kept and an empty list is valid. It is a separate copy, not a view into the queue of
  // CompensationStarted, and nothing here checks one against the other.
  const std::vector<std::string> pending;
};

// Registers the 25 types under their type names, in table order. Does
// nothing when the registry already knows "WorkflowStarted", so every boot
// may call it.
void registerWorkflowEvents(chronikel::EventRegistry& registry);

}  // namespace stenza
