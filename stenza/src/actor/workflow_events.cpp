/*
 * Converts each workflow event to a map of named values and back, and registers the readers by
 * type name. Each toMap starts from the base event's map and adds its own fields; each fromMap
 * looks the same keys up again and takes the base fields through base(). The two sides of a pair
 * must agree on key, value type and optionality, and since journaled events are read through these
 * names, changing a key or a registered name cuts off the events already stored.
 */
#include "stenza/workflow_events.h"

#include "actor/event_map.h"

namespace stenza {

using detail::EventMapReader;
using detail::EventMapWriter;

// Stores the whole graph as text, because the actor rebuilds its graph from this event when it
// replays the journal.
chronikel::ValueMap WorkflowStarted::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("instanceId", instanceId);
  out.text("definitionId", definitionId);
  out.map("inputs", inputs);
  out.text("entryNodeId", entryNodeId);
  out.text("graphJson", graphJson);
  // Version 0 is expressed by leaving the key out, while a run started with version 2 writes it.
  // fromMap therefore has to read the key as optional.
  if (journalVersion != 0) out.integer("journalVersion", journalVersion);
  out.texts("secretInputs", secretInputs);
  return out.take();
}

std::shared_ptr<const WorkflowStarted> WorkflowStarted::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "WorkflowStarted");
  // The constructor takes several strings in a row, so two swapped arguments would still compile.
  // C++ leaves the evaluation order of the arguments open, which does no harm here because each
  // value is looked up by key and not by position.
  return std::make_shared<const WorkflowStarted>(
      in.text("instanceId"), in.text("definitionId"), in.map("inputs"), in.text("entryNodeId"),
      in.text("graphJson"), in.optionalInteger("journalVersion"), in.optionalTexts("secretInputs"),
      in.base());
}

// The same event starts the entry node, an ordinary successor, a fired join and a compensation
// node. The map does not say which; for a compensation node the NodeCompensating event just before
// it does.
chronikel::ValueMap NodeStarted::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  return out.take();
}

std::shared_ptr<const NodeStarted> NodeStarted::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeStarted");
  return std::make_shared<const NodeStarted>(in.text("nodeId"), in.base());
}

// Token, deadline and reference are each optional, as a node can be parked without them. The kind
// is written as plain text, not through the writer's kind() that the error kinds use.
chronikel::ValueMap NodeParked::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.text("kind", kind);
  out.optionalText("token", token);
  out.optionalTime("until", until);
  out.optionalText("ref", ref);
  return out.take();
}

// Reads kind with text() to match toMap; using kind() on one side only would break the pair.
std::shared_ptr<const NodeParked> NodeParked::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeParked");
  return std::make_shared<const NodeParked>(in.text("nodeId"), in.text("kind"),
                                            in.optionalText("token"), in.optionalTime("until"),
                                            in.optionalText("ref"), in.base());
}

// The next node is stored as resolved when the decision was made. It is absent when the handle has
// no edge, and for compensation nodes, which do not follow edges.
chronikel::ValueMap NodeCompletedEvent::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.map("output", output);
  out.text("handle", handle);
  out.optionalText("nextNodeId", nextNodeId);
  return out.take();
}

// A missing nextNodeId is a normal case and must stay readable, so it may not be turned into a
// required text.
std::shared_ptr<const NodeCompletedEvent> NodeCompletedEvent::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeCompletedEvent");
  return std::make_shared<const NodeCompletedEvent>(in.text("nodeId"), in.map("output"),
                                                    in.text("handle"),
                                                    in.optionalText("nextNodeId"), in.base());
}

// Written for a failing forward node and for a failing compensation node alike; in the second case
// NodeCompensationFailed follows and names the forward node.
chronikel::ValueMap NodeFailedEvent::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.text("errorMessage", errorMessage);
  out.kind("errorKind", errorKind);
  out.optionalText("errorCode", errorCode);
  return out.take();
}

// The error kind goes through kind() on both sides, while the code is optional because a failure
// may come without one.
std::shared_ptr<const NodeFailedEvent> NodeFailedEvent::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeFailedEvent");
  return std::make_shared<const NodeFailedEvent>(in.text("nodeId"), in.text("errorMessage"),
                                                 in.kind("errorKind"), in.optionalText("errorCode"),
                                                 in.base());
}

// Carries nothing but the node id; the actor registers an event handler for this type, so it has
// to stay readable on replay.
chronikel::ValueMap WaitRegistered::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  return out.take();
}

std::shared_ptr<const WaitRegistered> WaitRegistered::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "WaitRegistered");
  return std::make_shared<const WaitRegistered>(in.text("nodeId"), in.base());
}

// Holds the bare event payload. The NodeCompletedEvent that follows it wraps the same payload
// under an "event" key in its output.
chronikel::ValueMap WaitResolved::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.map("event", event);
  return out.take();
}

std::shared_ptr<const WaitResolved> WaitResolved::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "WaitResolved");
  return std::make_shared<const WaitResolved>(in.text("nodeId"), in.map("event"), in.base());
}

// Serves expired waits, approvals and callbacks alike, and the map does not tell them apart. In a
// forward run the completion that follows carries the handle "timeout".
chronikel::ValueMap WaitTimedOut::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  return out.take();
}

std::shared_ptr<const WaitTimedOut> WaitTimedOut::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "WaitTimedOut");
  return std::make_shared<const WaitTimedOut>(in.text("nodeId"), in.base());
}

// The decision is required because it also chooses the edge to follow, whereas who decided and why
// are optional independently of each other.
chronikel::ValueMap ApprovalResolvedEvent::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.text("decision", decision);
  out.optionalText("decidedBy", decidedBy);
  out.optionalText("reason", reason);
  return out.take();
}

// Decision, decider and reason are all texts, so the argument order has to be kept by hand when a
// field is added.
std::shared_ptr<const ApprovalResolvedEvent> ApprovalResolvedEvent::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "ApprovalResolvedEvent");
  return std::make_shared<const ApprovalResolvedEvent>(in.text("nodeId"), in.text("decision"),
                                                       in.optionalText("decidedBy"),
                                                       in.optionalText("reason"), in.base());
}

// Holds the bare body; the completion that follows it wraps the body under a "body" key.
chronikel::ValueMap CallbackResolvedEvent::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.map("body", body);
  return out.take();
}

std::shared_ptr<const CallbackResolvedEvent> CallbackResolvedEvent::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "CallbackResolvedEvent");
  return std::make_shared<const CallbackResolvedEvent>(in.text("nodeId"), in.map("body"),
                                                       in.base());
}

// Has no fields of its own, so the map is just the base event's. settle adds this event last, once
// no node is active.
chronikel::ValueMap WorkflowCompleted::toMap() const {
  EventMapWriter out(Event::toMap());
  return out.take();
}

// The reader is still needed although there are no own fields, as base() supplies the timestamp
// and the other base values.
std::shared_ptr<const WorkflowCompleted> WorkflowCompleted::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "WorkflowCompleted");
  return std::make_shared<const WorkflowCompleted>(in.base());
}

// Keeps only the message. The kind and code of the error are in the NodeFailedEvent written before
// it by the same command.
chronikel::ValueMap WorkflowFailed::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("errorMessage", errorMessage);
  return out.take();
}

std::shared_ptr<const WorkflowFailed> WorkflowFailed::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "WorkflowFailed");
  return std::make_shared<const WorkflowFailed>(in.text("errorMessage"), in.base());
}

// The reason may be missing. If completed nodes have compensations, CompensationStarted follows
// this event in the same command.
chronikel::ValueMap WorkflowCancelled::toMap() const {
  EventMapWriter out(Event::toMap());
  out.optionalText("reason", reason);
  return out.take();
}

std::shared_ptr<const WorkflowCancelled> WorkflowCancelled::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "WorkflowCancelled");
  return std::make_shared<const WorkflowCancelled>(in.optionalText("reason"), in.base());
}

// Stores all handles the command named, including those without an edge; which targets were
// reached shows only in the NodeStarted and JoinArrived events that follow.
chronikel::ValueMap FanOutOccurred::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.map("output", output);
  out.texts("handles", handles);
  return out.take();
}

std::shared_ptr<const FanOutOccurred> FanOutOccurred::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "FanOutOccurred");
  return std::make_shared<const FanOutOccurred>(in.text("nodeId"), in.map("output"),
                                                in.texts("handles"), in.base());
}

// The source node matters most to the join: joinPassClosed compares the predecessors on the join's
// edges with the sources that have arrived. The output is that of the source node, kept so that
// the join can use it later.
chronikel::ValueMap JoinArrived::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("joinNodeId", joinNodeId);
  out.text("fromNodeId", fromNodeId);
  out.text("handle", handle);
  out.map("upstreamOutput", upstreamOutput);
  return out.take();
}

// Three texts in a row: swapping the join and the source would compile and record the arrival at
// the wrong node.
std::shared_ptr<const JoinArrived> JoinArrived::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "JoinArrived");
  return std::make_shared<const JoinArrived>(in.text("joinNodeId"), in.text("fromNodeId"),
                                             in.text("handle"), in.map("upstreamOutput"),
                                             in.base());
}

// Names only the join, since a reset ends the whole pass and not a single arrival.
chronikel::ValueMap JoinReset::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("joinNodeId", joinNodeId);
  return out.take();
}

std::shared_ptr<const JoinReset> JoinReset::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "JoinReset");
  return std::make_shared<const JoinReset>(in.text("joinNodeId"), in.base());
}

// Stores both the delay and the absolute time at which the retry is due, so the due time need not
// be worked out again on replay. The key is "delayMs" although the field is called delay, and both
// sides must use it.
chronikel::ValueMap NodeRetryScheduled::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.integer("attempt", attempt);
  out.delay("delayMs", delay);
  out.time("fireAt", fireAt);
  out.text("errorMessage", errorMessage);
  out.kind("errorKind", errorKind);
  out.optionalText("errorCode", errorCode);
  return out.take();
}

// The attempt is a required integer here, unlike the journal version, which may be left out.
std::shared_ptr<const NodeRetryScheduled> NodeRetryScheduled::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeRetryScheduled");
  return std::make_shared<const NodeRetryScheduled>(
      in.text("nodeId"), in.integer("attempt"), in.delay("delayMs"), in.time("fireAt"),
      in.text("errorMessage"), in.kind("errorKind"), in.optionalText("errorCode"), in.base());
}

// The attempt tells which scheduled retry went off; isStaleNodeCommand has already matched it
// against the parked retry before this event is made.
chronikel::ValueMap NodeRetryFired::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.integer("attempt", attempt);
  return out.take();
}

std::shared_ptr<const NodeRetryFired> NodeRetryFired::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeRetryFired");
  return std::make_shared<const NodeRetryFired>(in.text("nodeId"), in.integer("attempt"),
                                                in.base());
}

// Uses the key "attempts", a total, where the scheduled and fired events use "attempt" for a
// single try; the two keys are not interchangeable.
chronikel::ValueMap NodeRetryExhausted::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("nodeId", nodeId);
  out.integer("attempts", attempts);
  out.text("errorMessage", errorMessage);
  out.kind("errorKind", errorKind);
  out.optionalText("errorCode", errorCode);
  return out.take();
}

// The failure details are repeated in the NodeFailedEvent that follows, so either event can be
// read without the other.
std::shared_ptr<const NodeRetryExhausted> NodeRetryExhausted::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeRetryExhausted");
  return std::make_shared<const NodeRetryExhausted>(in.text("nodeId"), in.integer("attempts"),
                                                    in.text("errorMessage"), in.kind("errorKind"),
                                                    in.optionalText("errorCode"), in.base());
}

// The trigger is "failure" together with the failed node, or "cancel" without one, hence the
// optional id. The queue is stored in the order it will be worked off, latest completion first, so
// its order must survive the round trip.
chronikel::ValueMap CompensationStarted::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("trigger", trigger);
  out.texts("queue", queue);
  out.optionalText("failedNodeId", failedNodeId);
  return out.take();
}

std::shared_ptr<const CompensationStarted> CompensationStarted::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "CompensationStarted");
  return std::make_shared<const CompensationStarted>(in.text("trigger"), in.texts("queue"),
                                                     in.optionalText("failedNodeId"), in.base());
}

// Ties a forward node to the node that undoes it. The NodeStarted that follows names only the
// compensation node, so this is where the link is kept.
chronikel::ValueMap NodeCompensating::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("forwardNodeId", forwardNodeId);
  out.text("compensationNodeId", compensationNodeId);
  return out.take();
}

// Both ids are texts; exchanging them would compile and reverse the link.
std::shared_ptr<const NodeCompensating> NodeCompensating::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeCompensating");
  return std::make_shared<const NodeCompensating>(in.text("forwardNodeId"),
                                                  in.text("compensationNodeId"), in.base());
}

// Written after the NodeCompletedEvent of the compensation node and with the same output, this
// time tied to the forward node it undid.
chronikel::ValueMap NodeCompensated::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("forwardNodeId", forwardNodeId);
  out.text("compensationNodeId", compensationNodeId);
  out.map("output", output);
  return out.take();
}

std::shared_ptr<const NodeCompensated> NodeCompensated::fromMap(const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeCompensated");
  return std::make_shared<const NodeCompensated>(
      in.text("forwardNodeId"), in.text("compensationNodeId"), in.map("output"), in.base());
}

// Repeats the error of the preceding NodeFailedEvent and adds the forward node whose compensation
// failed.
chronikel::ValueMap NodeCompensationFailed::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("forwardNodeId", forwardNodeId);
  out.text("compensationNodeId", compensationNodeId);
  out.text("errorMessage", errorMessage);
  out.kind("errorKind", errorKind);
  out.optionalText("errorCode", errorCode);
  return out.take();
}

std::shared_ptr<const NodeCompensationFailed> NodeCompensationFailed::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "NodeCompensationFailed");
  return std::make_shared<const NodeCompensationFailed>(
      in.text("forwardNodeId"), in.text("compensationNodeId"), in.text("errorMessage"),
      in.kind("errorKind"), in.optionalText("errorCode"), in.base());
}

// No own fields: it says that the queue has been worked off, and the nodes are named in the events
// before it.
chronikel::ValueMap CompensationCompleted::toMap() const {
  EventMapWriter out(Event::toMap());
  return out.take();
}

std::shared_ptr<const CompensationCompleted> CompensationCompleted::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "CompensationCompleted");
  return std::make_shared<const CompensationCompleted>(in.base());
}

// The pending list holds the forward nodes whose compensation was not started. It leaves out the
// one that halted and is empty if that was the last in the queue.
chronikel::ValueMap CompensationHalted::toMap() const {
  EventMapWriter out(Event::toMap());
  out.text("haltedAtForwardNodeId", haltedAtForwardNodeId);
  out.texts("pending", pending);
  return out.take();
}

// Pending is read with texts() and not optionalTexts(), so the key is expected even for an empty
// list.
std::shared_ptr<const CompensationHalted> CompensationHalted::fromMap(
    const chronikel::ValueMap& map) {
  EventMapReader in(map, "CompensationHalted");
  return std::make_shared<const CompensationHalted>(in.text("haltedAtForwardNodeId"),
                                                    in.texts("pending"), in.base());
}

// Makes each event type readable by name. A new type needs an entry here to be read back and one
// in WorkflowActor::registerHandlers to be applied.
void registerWorkflowEvents(chronikel::EventRegistry& registry) {
  // One name stands for the whole set, so a second call on the same registry does nothing. It also
  // means that the other types are skipped whenever WorkflowStarted is already present.
  if (registry.isRegistered("WorkflowStarted")) return;
  registry.registerType("WorkflowStarted", [](const chronikel::ValueMap& map) {
    return WorkflowStarted::fromMap(map);
  });
  registry.registerType("NodeStarted",
                        [](const chronikel::ValueMap& map) { return NodeStarted::fromMap(map); });
  registry.registerType("NodeParked",
                        [](const chronikel::ValueMap& map) { return NodeParked::fromMap(map); });
  // Keeps the Event suffix, which sets it apart from the NodeCompleted command; the same goes for
  // the failed, approval and callback events.
  registry.registerType("NodeCompletedEvent", [](const chronikel::ValueMap& map) {
    return NodeCompletedEvent::fromMap(map);
  });
  registry.registerType("NodeFailedEvent", [](const chronikel::ValueMap& map) {
    return NodeFailedEvent::fromMap(map);
  });
  registry.registerType("WaitRegistered", [](const chronikel::ValueMap& map) {
    return WaitRegistered::fromMap(map);
  });
  registry.registerType("WaitResolved",
                        [](const chronikel::ValueMap& map) { return WaitResolved::fromMap(map); });
  registry.registerType("WaitTimedOut",
                        [](const chronikel::ValueMap& map) { return WaitTimedOut::fromMap(map); });
  registry.registerType("ApprovalResolvedEvent", [](const chronikel::ValueMap& map) {
    return ApprovalResolvedEvent::fromMap(map);
  });
  registry.registerType("CallbackResolvedEvent", [](const chronikel::ValueMap& map) {
    return CallbackResolvedEvent::fromMap(map);
  });
  registry.registerType("WorkflowCompleted", [](const chronikel::ValueMap& map) {
    return WorkflowCompleted::fromMap(map);
  });
  registry.registerType("WorkflowFailed", [](const chronikel::ValueMap& map) {
    return WorkflowFailed::fromMap(map);
  });
  registry.registerType("WorkflowCancelled", [](const chronikel::ValueMap& map) {
    return WorkflowCancelled::fromMap(map);
  });
  registry.registerType("FanOutOccurred", [](const chronikel::ValueMap& map) {
    return FanOutOccurred::fromMap(map);
  });
  registry.registerType("JoinArrived",
                        [](const chronikel::ValueMap& map) { return JoinArrived::fromMap(map); });
  registry.registerType("JoinReset",
                        [](const chronikel::ValueMap& map) { return JoinReset::fromMap(map); });
  registry.registerType("NodeRetryScheduled", [](const chronikel::ValueMap& map) {
    return NodeRetryScheduled::fromMap(map);
  });
  registry.registerType("NodeRetryFired", [](const chronikel::ValueMap& map) {
    return NodeRetryFired::fromMap(map);
  });
  registry.registerType("NodeRetryExhausted", [](const chronikel::ValueMap& map) {
    return NodeRetryExhausted::fromMap(map);
  });
  registry.registerType("CompensationStarted", [](const chronikel::ValueMap& map) {
    return CompensationStarted::fromMap(map);
  });
  registry.registerType("NodeCompensating", [](const chronikel::ValueMap& map) {
    return NodeCompensating::fromMap(map);
  });
  registry.registerType("NodeCompensated", [](const chronikel::ValueMap& map) {
    return NodeCompensated::fromMap(map);
  });
  registry.registerType("NodeCompensationFailed", [](const chronikel::ValueMap& map) {
    return NodeCompensationFailed::fromMap(map);
  });
  registry.registerType("CompensationCompleted", [](const chronikel::ValueMap& map) {
    return CompensationCompleted::fromMap(map);
  });
  registry.registerType("CompensationHalted", [](const chronikel::ValueMap& map) {
    return CompensationHalted::fromMap(map);
  });
}

}  // namespace stenza
