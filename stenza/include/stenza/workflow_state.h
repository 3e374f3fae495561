#pragma once
// WorkflowState: the whole state of one workflow run as its actor holds it —
// status, active and parked nodes, node outputs, join arrivals, retry and
// visit counts, compensation progress and the run's inputs. A state is never
// edited: the actor folds the run's events into it one at a time, and each
// change builds a new state that shares every collection it does not touch
// (so parkedNodesPtr() keeps its identity across events that leave parking
// alone). toMap/fromMap are the snapshot form.
//
// Also here: the activation ids, name-based UUIDs over
// "<instance>/<node>/<visit>/<attempt>" by which the engine tells one
// activation of a node from another, stable across restarts.
//
// Threading: immutable once built; keep the states of one run on one thread
// (their completion history shares one growing buffer).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "chronikel/date_time.h"
#include "chronikel/state.h"
#include "chronikel/value.h"
#include "stenza/shared_collections.h"
#include "stenza/workflow_status.h"

namespace stenza {

template <typename T>
using Shared = std::shared_ptr<const T>;
using JsonPtr = Shared<base::Json>;
using NodeList = std::vector<std::string>;
// Node id to output object.
using StepOutputs = OrderedMap<JsonPtr>;
// JOIN id to (predecessor id to {"output": ..., "handle": ...}).
using JoinArrivals = OrderedMap<OrderedMap<JsonPtr>>;
using NodeCounts = OrderedMap<std::int64_t>;
// Node id to parked entry (an object: "kind", "token", "since", ...).
using ParkedNodes = OrderedMap<base::Json>;

// The activation id of one activation: a version 5 UUID over
// "<instanceId>/<nodeId>/<visit>/<attempt>" in the engine's namespace.
std::string activationIdFor(std::string_view instanceId, std::string_view nodeId,
                            std::int64_t visit, std::int64_t attempt);

class WorkflowState final : public chronikel::State {
 public:
  // Every field; the defaults are those of a run that has not started.
  struct Data {
    Data();
    std::optional<std::string> instanceId;
    std::optional<std::string> definitionId;
    WorkflowStatus status = WorkflowStatus::notStarted;
    Shared<NodeList> activeNodes;
    Shared<StepOutputs> stepOutputs;
    JsonPtr inputs;
    Shared<OrderedSet> completedNodes;
    Shared<JoinArrivals> joinArrivals;
    Shared<OrderedSet> firedJoins;
    Shared<NodeCounts> retryAttempts;
    GrowingList<std::string> completionOrder;
    Shared<NodeList> compensationQueue;
    std::optional<std::string> currentCompensationFor;
    Shared<NodeList> pendingCompensations;
    Shared<NodeCounts> nodeVisits;
    Shared<ParkedNodes> parkedNodes;
    std::int64_t journalVersion = 0;
    Shared<OrderedSet> secretInputs;
    std::optional<std::string> errorMessage;
    std::optional<chronikel::DateTime> startedAt;
    std::optional<chronikel::DateTime> completedAt;
  };

  // Replacement values for copyWith; absent fields keep the old value (the
  // same collection). currentCompensationFor and completedAt can be cleared
  // by giving an empty inner value.
  struct Changes {
    std::optional<std::string> instanceId;
    std::optional<std::string> definitionId;
    std::optional<WorkflowStatus> status;
    std::optional<NodeList> activeNodes;
    std::optional<StepOutputs> stepOutputs;
    std::optional<base::Json> inputs;
    std::optional<OrderedSet> completedNodes;
    std::optional<JoinArrivals> joinArrivals;
    std::optional<OrderedSet> firedJoins;
    std::optional<NodeCounts> retryAttempts;
    std::optional<GrowingList<std::string>> completionOrder;
    std::optional<NodeList> compensationQueue;
    std::optional<std::optional<std::string>> currentCompensationFor;
    std::optional<NodeList> pendingCompensations;
    std::optional<NodeCounts> nodeVisits;
    std::optional<ParkedNodes> parkedNodes;
    std::optional<std::int64_t> journalVersion;
    std::optional<OrderedSet> secretInputs;
    std::optional<std::string> errorMessage;
    std::optional<chronikel::DateTime> startedAt;
    std::optional<std::optional<chronikel::DateTime>> completedAt;
  };

  WorkflowState() : WorkflowState(Data()) {}
  explicit WorkflowState(Data data, std::int64_t version = 0,
                         chronikel::DateTime lastModified = chronikel::DateTime());

  std::string typeName() const override { return "WorkflowState"; }
  // The snapshot form, keys in their fixed order.
  chronikel::ValueMap toMap() const override;
  // Reads a snapshot form; unknown keys are ignored. Throws FormatError for
  // a value of the wrong kind where the form names one.
  static std::shared_ptr<const WorkflowState> fromMap(const chronikel::ValueMap& map);

  // A copy with the changes; version and lastModified are kept.
  WorkflowState copyWith(const Changes& changes) const;
  // A copy with the data replaced; version and lastModified are kept.
  std::shared_ptr<const WorkflowState> withData(Data data) const;

  const Data& data() const { return _data; }
  const std::optional<std::string>& instanceId() const { return _data.instanceId; }
  const std::optional<std::string>& definitionId() const { return _data.definitionId; }
  WorkflowStatus status() const { return _data.status; }
  const NodeList& activeNodes() const { return *_data.activeNodes; }
  const StepOutputs& stepOutputs() const { return *_data.stepOutputs; }
  const base::Json& inputs() const { return *_data.inputs; }
  const OrderedSet& completedNodes() const { return *_data.completedNodes; }
  const JoinArrivals& joinArrivals() const { return *_data.joinArrivals; }
  const OrderedSet& firedJoins() const { return *_data.firedJoins; }
  const NodeCounts& retryAttempts() const { return *_data.retryAttempts; }
  const GrowingList<std::string>& completionOrder() const { return _data.completionOrder; }
  const NodeList& compensationQueue() const { return *_data.compensationQueue; }
  const std::optional<std::string>& currentCompensationFor() const {
    return _data.currentCompensationFor;
  }
  const NodeList& pendingCompensations() const { return *_data.pendingCompensations; }
  const NodeCounts& nodeVisits() const { return *_data.nodeVisits; }
  const ParkedNodes& parkedNodes() const { return *_data.parkedNodes; }
  // The parked map itself: the same pointer while parking is unchanged.
  const Shared<ParkedNodes>& parkedNodesPtr() const { return _data.parkedNodes; }
  std::int64_t journalVersion() const { return _data.journalVersion; }
  const OrderedSet& secretInputs() const { return *_data.secretInputs; }
  const std::optional<std::string>& errorMessage() const { return _data.errorMessage; }
  const std::optional<chronikel::DateTime>& startedAt() const { return _data.startedAt; }
  const std::optional<chronikel::DateTime>& completedAt() const { return _data.completedAt; }

  bool isActive(std::string_view nodeId) const;
  // The node's count in nodeVisits / retryAttempts; 0 when absent.
  std::int64_t visitsOf(std::string_view nodeId) const;
  std::int64_t attemptsOf(std::string_view nodeId) const;
  // The id of the node's current activation (visit and retry attempt).
  std::string activationIdOf(std::string_view nodeId) const;
  // The id of the node's current visit (attempt 0): the same for all
  // retries of the visit.
  std::string visitIdOf(std::string_view nodeId) const;

 private:
  Data _data;
};

using WorkflowStatePtr = std::shared_ptr<const WorkflowState>;

}  // namespace stenza
