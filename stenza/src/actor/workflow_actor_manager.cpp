/*
 * Keeps one actor per instance id and drops those that have been idle too long. get creates an
 * actor on demand and getStarted also recovers it, while passivateIdle sweeps by the times that
 * get records. Callers share ownership, so a forgotten actor lives on while somebody holds it.
 */
#include "stenza/workflow_actor_manager.h"

#include <vector>

namespace stenza {

WorkflowActorManager::WorkflowActorManager(chronikel::EventStore& store,
                                           chronikel::SnapshotManager& snapshots,
                                           const base::Clock& clock)
    : _store(store), _snapshots(snapshots), _clock(clock) {}

WorkflowActorPtr WorkflowActorManager::get(const std::string& instanceId) {
  _lastUsed[instanceId] = _clock.steadyNow();
  WorkflowActorPtr& actor = _actors[instanceId];
  if (!actor) actor = std::make_shared<WorkflowActor>(instanceId, _store, _snapshots);
  return actor;
}

WorkflowActorPtr WorkflowActorManager::getStarted(const std::string& instanceId) {
  WorkflowActorPtr actor = get(instanceId);
  if (actor->isRecovered()) return actor;
  // Marks the id for as long as preStart runs, so passivateIdle leaves the actor alone; Done
  // removes the mark on a throw as well.
  _starting.insert(instanceId);
  struct Done {
    std::set<std::string, std::less<>>& starting;
    const std::string& id;
    ~Done() { starting.erase(id); }
  } done{_starting, instanceId};
  actor->preStart();
  if (actor->recoveryError()) std::rethrow_exception(actor->recoveryError());
  return actor;
}

// Looks up without creating the actor or refreshing its last use.
WorkflowActorPtr WorkflowActorManager::live(const std::string& instanceId) const {
  auto found = _actors.find(instanceId);
  return found == _actors.end() ? nullptr : found->second;
}

void WorkflowActorManager::passivate(const std::string& instanceId) { forget(instanceId); }

void WorkflowActorManager::forget(const std::string& instanceId) {
  _actors.erase(instanceId);
  _lastUsed.erase(instanceId);
  _snapshots.unregisterActor(std::string(WorkflowActor::kAggregateType) + "_" + instanceId);
}

std::size_t WorkflowActorManager::passivateIdle(
    const std::function<bool(const std::string&)>& isBusy) {
  const auto cutoff = _clock.steadyNow() - kIdleTimeout;
  // Ids are collected first because forget erases from _lastUsed, which would invalidate the
  // running iterator. An actor used exactly kIdleTimeout ago is kept.
  std::vector<std::string> idle;
  for (const auto& [id, used] : _lastUsed) {
    if (used < cutoff && _starting.count(id) == 0 && !isBusy(id)) idle.push_back(id);
  }
  for (const std::string& id : idle) forget(id);
  return idle.size();
}

}  // namespace stenza
