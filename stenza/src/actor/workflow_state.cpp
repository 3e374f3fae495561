/*
 * Holds the state of one workflow run, converts it to and from a value map for storage, and
 * derives the ids of node activations. Most collections in Data sit behind shared pointers to
 * const, so copying a Data mostly copies pointers, and an update allocates only the fields it
 * replaces. toMap and fromMap have to agree on their keys. copyWith and withData leave the current
 * state alone and build a new one with the same version and modification time.
 */
#include "stenza/workflow_state.h"

#include <cmath>

#include "base/uuid.h"
#include "chronikel/json_values.h"
#include "stenza/errors.h"

namespace stenza {
namespace {

using chronikel::ValueKind;
using chronikel::ValueList;
using chronikel::ValueMap;

// The engine's own namespace for activation ids; never change it, or ids of
// stored runs stop matching.
constexpr std::string_view kActivationNamespace = "3c6f0e5a-8d2b-4f71-9a4e-6b1d2c7f8e90";

// The pointee is const, so several states can hold the same object without one of them changing it
// for the others.
template <typename T>
Shared<T> share(T value) {
  return std::make_shared<const T>(std::move(value));
}

// One empty instance per type, created on first use and shared from then on. A fresh Data
// therefore needs no allocations of its own for these fields, and its pointers are never null.
template <typename T>
const Shared<T>& emptyOf() {
  static const Shared<T> kEmpty = std::make_shared<const T>();
  return kEmpty;
}

// Separate from emptyOf because a default-constructed Json is null, and the default here has to be
// an empty object.
const JsonPtr& emptyObject() {
  static const JsonPtr kEmpty = std::make_shared<const base::Json>(base::Json::object());
  return kEmpty;
}

chronikel::Value textList(const std::vector<std::string>& items) {
  ValueList list;
  list.reserve(items.size());
  for (const std::string& item : items) list.emplace_back(item);
  return list;
}

// Absent text still yields a Value, so the key stays in the stored map; readText turns a null back
// into nullopt.
chronikel::Value optionalTextValue(const std::optional<std::string>& text) {
  return text ? chronikel::Value(*text) : chronikel::Value();
}

chronikel::Value optionalTime(const std::optional<chronikel::DateTime>& time) {
  return time ? chronikel::Value(time->toIso()) : chronikel::Value();
}

chronikel::Value countsMap(const NodeCounts& counts) {
  ValueMap map;
  for (const auto& [key, count] : counts) map.set(key, count);
  return map;
}

// Each entry is dereferenced without a check, so a StepOutputs must not hold null pointers.
// mapOfMaps keeps to this by storing the shared empty object where it has no map.
chronikel::Value outputsMap(const StepOutputs& outputs) {
  ValueMap map;
  map.reserve(outputs.size());
  for (const auto& [key, output] : outputs) map.set(key, chronikel::jsonToValue(*output));
  return map;
}

// The message names the kind of the value, not its content. Being noreturn lets readInteger and
// readCounts dereference their optional straight after the check.
[[noreturn]] void badValue(std::string_view key, std::string_view expected,
                           const chronikel::Value& value) {
  throw FormatError("WorkflowState \"" + std::string(key) + "\" must be " + std::string(expected) +
                    ", got " + std::string(chronikel::kindName(value.kind())));
}

// Absent and null both mean unset, but a value of another kind throws instead of being converted.
std::optional<std::string> readText(const ValueMap& map, std::string_view key) {
  const chronikel::Value* value = map.find(key);
  if (value == nullptr || value->isNull()) return std::nullopt;
  if (!value->isText()) badValue(key, "text or null", *value);
  return value->asText();
}

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and the infinities have no
// integer form and give nullopt, which the callers turn into an error.
std::optional<std::int64_t> numberOfValue(const chronikel::Value& value) {
  if (value.isInt()) return value.asInt();
  if (value.isDouble() && std::isfinite(value.asDouble())) {
    return static_cast<std::int64_t>(std::trunc(value.asDouble()));
  }
  return std::nullopt;
}

std::int64_t readInteger(const ValueMap& map, std::string_view key) {
  const chronikel::Value* value = map.find(key);
  if (value == nullptr || value->isNull()) return 0;
  std::optional<std::int64_t> number = numberOfValue(*value);
  if (!number) badValue(key, "a number", *value);
  return *number;
}

// Anything but a list reads as empty. Items that are not text are converted with toString rather
// than skipped, so the list keeps its length and order.
std::vector<std::string> readTextList(const ValueMap& map, std::string_view key) {
  std::vector<std::string> items;
  const chronikel::Value* value = map.find(key);
  if (value == nullptr || !value->isList()) return items;
  for (const chronikel::Value& item : value->asList()) {
    items.push_back(item.isText() ? item.asText() : item.toString());
  }
  return items;
}

OrderedSet readTextSet(const ValueMap& map, std::string_view key) {
  OrderedSet set;
  // The returned vector lives until the loop ends, so its strings can be moved out instead of
  // copied.
  for (std::string& item : readTextList(map, key)) set.insert(std::move(item));
  return set;
}

base::Json plainMap(const chronikel::Value* value) {
  if (value == nullptr || !value->isMap()) return base::Json::object();
  return chronikel::valueToJson(*value);
}

// A key whose inner value is not a map is kept with an empty object, so the node stays recorded
// even though its output is unusable.
StepOutputs mapOfMaps(const chronikel::Value* value) {
  StepOutputs result;
  if (value == nullptr || !value->isMap()) return result;
  for (const auto& [key, inner] : value->asMap()) {
    result.set(key, inner.isMap() ? share(chronikel::valueToJson(inner)) : emptyObject());
  }
  return result;
}

// A value that is not a map reads as no counts, but a bad count inside a map throws. The error
// carries the full path, such as nodeVisits.a for node a, so the entry can be found.
NodeCounts readCounts(const ValueMap& map, std::string_view key) {
  NodeCounts counts;
  const chronikel::Value* value = map.find(key);
  if (value == nullptr || !value->isMap()) return counts;
  for (const auto& [node, count] : value->asMap()) {
    std::optional<std::int64_t> number = numberOfValue(count);
    if (!number) badValue(std::string(key) + "." + node, "a number", count);
    counts.set(node, *number);
  }
  return counts;
}

// Unlike readText, a value of the wrong kind is treated as absent here and does not throw.
std::optional<chronikel::DateTime> readTime(const ValueMap& map, std::string_view key) {
  const chronikel::Value* value = map.find(key);
  if (value == nullptr || !value->isText()) return std::nullopt;
  return chronikel::DateTime::parseIso(value->asText());
}

}  // namespace

// A version 5 UUID is computed from the namespace and the name alone, so the same four parts give
// the same id in any process. For instance run1, node a, visit 2 and attempt 1 the name is
// run1/a/2/1. Changing the order or the separators changes the ids just as a new namespace would.
std::string activationIdFor(std::string_view instanceId, std::string_view nodeId,
                            std::int64_t visit, std::int64_t attempt) {
  std::string name;
  // The extra room is for the slashes and the digits. It is only a hint, since append grows the
  // string when the numbers are longer.
  name.reserve(instanceId.size() + nodeId.size() + 24);
  name.append(instanceId).append("/").append(nodeId).append("/");
  name.append(std::to_string(visit)).append("/").append(std::to_string(attempt));
  return base::uuidV5(kActivationNamespace, name);
}

// The methods below dereference these pointers without checking, so a new pointer field needs a
// non-null default here as well.
WorkflowState::Data::Data()
    : activeNodes(emptyOf<NodeList>()),
      stepOutputs(emptyOf<StepOutputs>()),
      inputs(emptyObject()),
      completedNodes(emptyOf<OrderedSet>()),
      joinArrivals(emptyOf<JoinArrivals>()),
      firedJoins(emptyOf<OrderedSet>()),
      retryAttempts(emptyOf<NodeCounts>()),
      compensationQueue(emptyOf<NodeList>()),
      pendingCompensations(emptyOf<NodeList>()),
      nodeVisits(emptyOf<NodeCounts>()),
      parkedNodes(emptyOf<ParkedNodes>()),
      secretInputs(emptyOf<OrderedSet>()) {}

WorkflowState::WorkflowState(Data data, std::int64_t version, chronikel::DateTime lastModified)
    : State(version, lastModified), _data(std::move(data)) {}

// Adds the fields of Data to what the base class writes. A new field has to be added here, in
// fromMap and in copyWith, or it is lost on storing, loading or updating.
ValueMap WorkflowState::toMap() const {
  ValueMap map = State::toMap();
  map.reserve(25);
  map.set("instanceId", optionalTextValue(_data.instanceId));
  map.set("definitionId", optionalTextValue(_data.definitionId));
  map.set("status", std::string(stenza::toString(_data.status)));
  map.set("activeNodes", textList(*_data.activeNodes));
  map.set("stepOutputs", outputsMap(*_data.stepOutputs));
  map.set("inputs", chronikel::jsonToValue(*_data.inputs));
  map.set("completedNodes", textList(_data.completedNodes->items()));
  // Two levels deep: the join's id leads to a map from node to output.
  ValueMap arrivals;
  for (const auto& [join, byNode] : *_data.joinArrivals) arrivals.set(join, outputsMap(byNode));
  map.set("joinArrivals", std::move(arrivals));
  map.set("firedJoins", textList(_data.firedJoins->items()));
  map.set("retryAttempts", countsMap(*_data.retryAttempts));
  map.set("completionOrder", textList(_data.completionOrder.toVector()));
  map.set("compensationQueue", textList(*_data.compensationQueue));
  // Left out altogether when unset, while instanceId and errorMessage keep their key. readText
  // treats a missing key and a null alike, so both forms load the same.
  if (_data.currentCompensationFor) {
    map.set("currentCompensationFor", *_data.currentCompensationFor);
  }
  map.set("pendingCompensations", textList(*_data.pendingCompensations));
  map.set("nodeVisits", countsMap(*_data.nodeVisits));
  ValueMap parked;
  for (const auto& [node, entry] : *_data.parkedNodes)
    parked.set(node, chronikel::jsonToValue(entry));
  map.set("parkedNodes", std::move(parked));
  map.set("journalVersion", _data.journalVersion);
  map.set("secretInputs", textList(_data.secretInputs->items()));
  map.set("errorMessage", optionalTextValue(_data.errorMessage));
  map.set("startedAt", optionalTime(_data.startedAt));
  map.set("completedAt", optionalTime(_data.completedAt));
  return map;
}

// Tolerance differs by field. Missing fields take defaults and a collection of the wrong kind
// reads as empty, but text fields and numbers of the wrong kind throw FormatError, so a caller
// must expect loading to fail.
WorkflowStatePtr WorkflowState::fromMap(const ValueMap& map) {
  Data data;
  data.instanceId = readText(map, "instanceId");
  data.definitionId = readText(map, "definitionId");
  const chronikel::Value* status = map.find("status");
  // A missing or non-text status counts as notStarted; only text is looked up by name.
  data.status = status != nullptr && status->isText() ? workflowStatusByName(status->asText())
                                                      : WorkflowStatus::notStarted;
  data.activeNodes = share(readTextList(map, "activeNodes"));
  data.stepOutputs = share(mapOfMaps(map.find("stepOutputs")));
  data.inputs = share(plainMap(map.find("inputs")));
  data.completedNodes = share(readTextSet(map, "completedNodes"));
  JoinArrivals arrivals;
  if (const chronikel::Value* joins = map.find("joinArrivals");
      joins != nullptr && joins->isMap()) {
    // A join whose value is not a map stays in the result with no arrivals, because mapOfMaps
    // returns an empty collection for it.
    for (const auto& [join, byNode] : joins->asMap()) arrivals.set(join, mapOfMaps(&byNode));
  }
  data.joinArrivals = share(std::move(arrivals));
  data.firedJoins = share(readTextSet(map, "firedJoins"));
  data.retryAttempts = share(readCounts(map, "retryAttempts"));
  data.completionOrder = GrowingList<std::string>(readTextList(map, "completionOrder"));
  data.compensationQueue = share(readTextList(map, "compensationQueue"));
  data.currentCompensationFor = readText(map, "currentCompensationFor");
  data.pendingCompensations = share(readTextList(map, "pendingCompensations"));
  data.nodeVisits = share(readCounts(map, "nodeVisits"));
  ParkedNodes parked;
  // Parked entries are stored as JSON values, not pointers, hence the copy through *entry. The
  // pointer is not null because mapOfMaps fills in an empty object for entries that are not maps.
  for (const auto& [node, entry] : mapOfMaps(map.find("parkedNodes"))) parked.set(node, *entry);
  data.parkedNodes = share(std::move(parked));
  data.journalVersion = readInteger(map, "journalVersion");
  data.secretInputs = share(readTextSet(map, "secretInputs"));
  data.errorMessage = readText(map, "errorMessage");
  data.startedAt = readTime(map, "startedAt");
  data.completedAt = readTime(map, "completedAt");
  // A map without these two keys loads as version 0 with a default-constructed time.
  const std::int64_t version = readInteger(map, "version");
  const chronikel::DateTime lastModified =
      readTime(map, "lastModified").value_or(chronikel::DateTime());
  return std::make_shared<const WorkflowState>(std::move(data), version, lastModified);
}

// Starts from a copy of Data that shares its collections with this state, then replaces the fields
// set in the changes. Changing only activeNodes allocates one new list, while stepOutputs and the
// rest still point at the old objects. An empty collection in the changes is still a change and
// clears the field; an unset one keeps the old value.
WorkflowState WorkflowState::copyWith(const Changes& c) const {
  Data d = _data;
  // The optional is assigned only when it holds a value, so this call can replace the id but not
  // unset it. The same goes for definitionId, errorMessage and startedAt; withData can clear them.
  if (c.instanceId) d.instanceId = c.instanceId;
  if (c.definitionId) d.definitionId = c.definitionId;
  if (c.status) d.status = *c.status;
  if (c.activeNodes) d.activeNodes = share(*c.activeNodes);
  if (c.stepOutputs) d.stepOutputs = share(*c.stepOutputs);
  if (c.inputs) d.inputs = share(*c.inputs);
  if (c.completedNodes) d.completedNodes = share(*c.completedNodes);
  if (c.joinArrivals) d.joinArrivals = share(*c.joinArrivals);
  if (c.firedJoins) d.firedJoins = share(*c.firedJoins);
  if (c.retryAttempts) d.retryAttempts = share(*c.retryAttempts);
  // completionOrder is a GrowingList held directly in Data, so it is assigned without share.
  if (c.completionOrder) d.completionOrder = *c.completionOrder;
  if (c.compensationQueue) d.compensationQueue = share(*c.compensationQueue);
  if (c.currentCompensationFor) d.currentCompensationFor = *c.currentCompensationFor;
  if (c.pendingCompensations) d.pendingCompensations = share(*c.pendingCompensations);
  if (c.nodeVisits) d.nodeVisits = share(*c.nodeVisits);
  if (c.parkedNodes) d.parkedNodes = share(*c.parkedNodes);
  if (c.journalVersion) d.journalVersion = *c.journalVersion;
  if (c.secretInputs) d.secretInputs = share(*c.secretInputs);
  if (c.errorMessage) d.errorMessage = c.errorMessage;
  if (c.startedAt) d.startedAt = c.startedAt;
  if (c.completedAt) d.completedAt = *c.completedAt;
  // The version is carried over, not raised, so whoever stores the result has to advance it where
  // that is needed.
  return WorkflowState(std::move(d), version(), lastModified());
}

// Replaces the whole Data, so start from a copy of the current one to keep the other fields. Its
// shared pointers must not be null, since toMap and the queries below dereference them.
WorkflowStatePtr WorkflowState::withData(Data data) const {
  return std::make_shared<const WorkflowState>(std::move(data), version(), lastModified());
}

bool WorkflowState::isActive(std::string_view nodeId) const {
  for (const std::string& node : *_data.activeNodes) {
    if (node == nodeId) return true;
  }
  return false;
}

// A node with no recorded visit counts as 0 rather than as an error, so unknown ids give 0 too.
std::int64_t WorkflowState::visitsOf(std::string_view nodeId) const {
  const std::int64_t* count = _data.nodeVisits->find(nodeId);
  return count != nullptr ? *count : 0;
}

std::int64_t WorkflowState::attemptsOf(std::string_view nodeId) const {
  const std::int64_t* count = _data.retryAttempts->find(nodeId);
  return count != nullptr ? *count : 0;
}

// Built from the counts as they stand in this state, so the id changes once a visit or an attempt
// is recorded. Take it from the state that already includes the current attempt, or it will name
// the previous one.
std::string WorkflowState::activationIdOf(std::string_view nodeId) const {
  return activationIdFor(_data.instanceId.value_or(""), nodeId, visitsOf(nodeId),
                         attemptsOf(nodeId));
}

// Fixes the attempt at 0, so the id stays the same through all retries of one visit. On visit 2
// with 3 attempts the name ends in 2/0, where activationIdOf uses 2/3; the two ids are equal while
// attemptsOf is 0.
std::string WorkflowState::visitIdOf(std::string_view nodeId) const {
  return activationIdFor(_data.instanceId.value_or(""), nodeId, visitsOf(nodeId), 0);
}

}  // namespace stenza
