/*
 * Turns a start request into a stored run and hands it to the engine. The definition is loaded, an
 * idempotency key is checked for an earlier run, the graph is validated, and then the run's row
 * and its "started" log entry are written before StartWorkflow is dispatched. A key that was
 * already used returns the earlier run's id with no new dispatch. A request naming a run that
 * already has a row skips the writing and only dispatches.
 */
#include "stenza/workflow_starter.h"

#include <algorithm>

#include "base/json.h"
#include "base/sha1.h"
#include "base/uuid.h"
#include "stenza/schema.h"
#include "stenza/workflow_commands.h"
#include "stenza/workflow_rows.h"

namespace stenza {
namespace {

std::optional<WorkflowDefinition> definitionRow(WorkflowDatabase& database, const std::string& id) {
  auto rows = database.select<WorkflowDefinition>(
      "SELECT * FROM workflow_definitions WHERE id = ?", {id},
      [](const base::Statement& row) { return WorkflowDefinition::fromRow(row); });
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

bool instanceRowExists(WorkflowDatabase& database, const std::string& id) {
  return !database
              .select<int>("SELECT 1 FROM workflow_instances WHERE id = ?", {id},
                           [](const base::Statement&) { return 1; })
              .empty();
}

}  // namespace

// The base class is built before the members, so the message is put together before the strings
// are moved away.
IdempotencyKeyConflict::IdempotencyKeyConflict(std::string key, std::string runId,
                                               std::string definitionId)
    : StenzaError("IdempotencyKeyConflict: \"" + key + "\" already started run " + runId +
                  ", of definition " + definitionId),
      _key(std::move(key)),
      _runId(std::move(runId)),
      _definitionId(std::move(definitionId)) {}

WorkflowDefinitionRetired::WorkflowDefinitionRetired(std::string definitionId, std::string name)
    : StenzaError("Workflow \"" + name + "\" (" + definitionId +
                  ") is retired and cannot be started. Set its status to active to start it "
                  "again."),
      _definitionId(std::move(definitionId)),
      _name(std::move(name)) {}

// Empty when the key is free, otherwise the id of the run that holds it. A key held by a run of a
// different workflow throws, so that the caller does not take a foreign run for its own.
std::optional<std::string> WorkflowStarter::startedBy(const std::string& idempotencyKey,
                                                      const std::string& definitionId,
                                                      const std::optional<std::string>& graph) {
  struct Holder {
    std::string id, definitionId;
  };
  auto holders = _database.select<Holder>(
      "SELECT id, definition_id FROM workflow_instances WHERE idempotency_key = ?",
      {idempotencyKey}, [](const base::Statement& row) {
        return Holder{row.getText(0), row.getText(1)};
      });
  if (holders.empty()) return std::nullopt;
  const Holder& holder = holders.front();
  if (holder.definitionId == definitionId) return holder.id;
  // The same graph text stored under another definition id counts as the same workflow.
  if (graph) {
    std::optional<WorkflowDefinition> other = definitionRow(_database, holder.definitionId);
    if (other && other->graph == *graph) return holder.id;
  }
  throw IdempotencyKeyConflict(idempotencyKey, holder.id, holder.definitionId);
}

// Validates a graph only when its digest differs from the one remembered for this definition, so
// an edited graph is checked again. The digest is stored after the check, so a graph that
// checkText throws on is not remembered as valid.
void WorkflowStarter::checkDefinition(const std::string& definitionId, const std::string& graph) {
  const std::string digest = base::sha1Hex(graph);
  auto cached = _cache.find(definitionId);
  if (cached != _cache.end() && cached->second == digest) return;
  _validator.checkText(graph, definitionId);
  if (cached != _cache.end()) {
    // Replaced in place, which keeps one entry per id in _cacheOrder.
    cached->second = digest;
    return;
  }
  _cache.emplace(definitionId, digest);
  _cacheOrder.push_back(definitionId);
  // Beyond the size limit the definition that was added first goes, however recently it was used.
  if (_cacheOrder.size() <= kValidationCacheSize) return;
  _cache.erase(_cacheOrder.front());
  _cacheOrder.erase(_cacheOrder.begin());
}

std::string WorkflowStarter::start(const RunStartRequest& request) {
  std::optional<WorkflowDefinition> definition = definitionRow(_database, request.definitionId);
  if (!definition) throw StateError("Workflow definition not found: " + request.definitionId);
  if (request.idempotencyKey) {
    // Comes before the retired check, so repeating a request still finds its run after the
    // definition was retired.
    if (auto earlier = startedBy(*request.idempotencyKey, definition->id, definition->graph)) {
      return *earlier;
    }
  }
  checkDefinition(definition->id, definition->graph);
  const std::string instanceId = request.instanceId.value_or(base::uuidV4());
  // A run that already has its row may go on although its definition is retired; only new runs are
  // refused.
  if (!request.instanceId || !instanceRowExists(_database, instanceId)) {
    if (definition->definitionStatus() == DefinitionStatus::retired) {
      throw WorkflowDefinitionRetired(definition->id, definition->name);
    }
    WorkflowInstancesCompanion row =
        WorkflowInstancesCompanion::insert(instanceId, definition->id, _clock.now());
    row.inputs = std::optional<std::string>(base::dumpCompact(request.inputs));
    row.correlationKey = request.correlationKey;
    row.idempotencyKey = request.idempotencyKey;
    try {
      _database.insert(tables::workflowInstances(), row.values());
    } catch (const std::exception&) {
      if (!request.idempotencyKey) throw;
      // Another start may have taken the key since the first look. If the key has a holder now,
      // its run is the answer; if not, the insert failed for another reason and the error goes on.
      if (auto holder = startedBy(*request.idempotencyKey, definition->id, definition->graph)) {
        return *holder;
      }
      throw;
    }
    LogEntry entry;
    entry.input = request.inputs;
    _logger.log(instanceId, "started", entry);
  }
  // Also sent when the row was there before, so a start that stopped after writing the row can be
  // repeated with the same id.
  _engine.dispatch(instanceId, std::make_shared<StartWorkflow>(
                                   instanceId, definition->id, definition->graph, request.inputs,
                                   std::vector<std::string>(request.secretInputs.begin(),
                                                            request.secretInputs.end())));
  return instanceId;
}

}  // namespace stenza
