#include "stenza/workflow_runtime.h"

#include <functional>

#include "chronikel/event_registry.h"
#include "chronikel/snapshot_manager.h"
#include "chronikel/sqlite_event_store.h"
#include "holdra/queue.h"
#include "holdra/sqlite_storage.h"
#include "pylora/local_actor_system.h"
#include "stenza/builtin_executors.h"
#include "stenza/durable_timers.h"
#include "stenza/workflow_events.h"
#include "stenza/workflow_rows.h"

namespace stenza {
namespace {

chronikel::SnapshotConfig runSnapshotPolicy() {
  chronikel::SnapshotConfig config;
  config.eventCountThreshold = 500;
  config.timeThreshold = std::chrono::seconds(315360000);
  config.maxSnapshotsToKeep = 3;
  config.enabled = true;
  config.minTimeBetweenSnapshots = std::chrono::seconds(30);
  config.maxSnapshotSize = 10485760;
  return config;
}

bool holdsEntries(const std::filesystem::path& directory) {
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return false;
  return std::filesystem::directory_iterator(directory, error) !=
         std::filesystem::directory_iterator();
}

// Registers each executor unless one of its type is registered already.
void registerMissing(NodeExecutorRegistry& registry,
                     const std::vector<NodeExecutorPtr>& executors) {
  for (const NodeExecutorPtr& executor : executors) {
    if (!registry.has(executor->nodeType())) registry.registerExecutor(executor);
  }
}

}  // namespace

// Everything the runtime owns, declared in opening order: members are
// destroyed in reverse, so an unwinding boot closes what it opened last
// first and releases the lock at the very end.
struct WorkflowRuntime::Parts {
  explicit Parts(base::RunLoop& runLoop) : loop(runLoop) {}
  ~Parts() { close(); }

  void close() {
    if (maintenance) loop.cancel(*maintenance);
    maintenance.reset();
    if (timers) timers->stop();
    retries.reset();
    delays.reset();
    timers.reset();
    engine.reset();
    if (logger) logger->dispose();
    logger.reset();
    if (actorSystem) actorSystem->shutdown();
    actors.reset();
    snapshots.reset();
    timerQueue.reset();
    if (journal) journal->close();
    journal.reset();
    if (queueStorage) queueStorage->close();
    queueStorage.reset();
    if (database) database->close();
    database.reset();
    if (lock) lock->release();
    lock.reset();
  }

  base::RunLoop& loop;
  chronikel::EventRegistry registry;
  std::unique_ptr<RuntimeDirectoryLock> lock;
  std::unique_ptr<WorkflowDatabase> database;
  std::unique_ptr<chronikel::SqliteEventStore> journal;
  std::unique_ptr<holdra::SQLiteStorage> queueStorage;
  std::unique_ptr<pylora::LocalActorSystem> actorSystem;
  std::unique_ptr<chronikel::SnapshotManager> snapshots;
  std::unique_ptr<WorkflowActorManager> actors;
  std::unique_ptr<holdra::Queue> timerQueue;
  NodeExecutorRegistry executors;
  std::unique_ptr<WorkflowExecutionLogger> logger;
  std::unique_ptr<WorkflowEngine> engine;
  std::unique_ptr<DurableTimerService> timers;
  std::unique_ptr<DelayManager> delays;
  std::unique_ptr<RetryManager> retries;
  std::optional<base::RunLoop::TimerId> maintenance;
};

std::unique_ptr<WorkflowRuntime> WorkflowRuntime::boot(const std::filesystem::path& folder,
                                                       std::vector<NodeExecutorPtr> hostExecutors,
                                                       base::RunLoop& loop) {
  auto parts = std::make_unique<Parts>(loop);
  base::Clock& clock = loop.clock();
  registerWorkflowEvents(parts->registry);
  std::filesystem::create_directories(folder);
  parts->lock = RuntimeDirectoryLock::acquire(folder);
  parts->database = WorkflowDatabase::file(folder);
  parts->database->connection();
  if (holdsEntries(folder / "chronikel")) throw RuntimeJournalMismatch(folder);
  parts->journal = chronikel::SqliteEventStore::open(folder / chronikel::kJournalFileName,
                                                     parts->registry, clock);
  holdra::StorageOptions storage;
  storage.clock = &clock;
  parts->queueStorage = std::make_unique<holdra::SQLiteStorage>(
      (folder / "holdra" / "queue.sqlite").string(), storage);
  parts->actorSystem = std::make_unique<pylora::LocalActorSystem>(loop);
  parts->snapshots =
      std::make_unique<chronikel::SnapshotManager>(runSnapshotPolicy(), *parts->journal, clock);
  parts->actors = std::make_unique<WorkflowActorManager>(*parts->journal, *parts->snapshots, clock);
  parts->timerQueue = std::make_unique<holdra::Queue>(kTimerQueue, *parts->queueStorage);
  parts->logger = std::make_unique<WorkflowExecutionLogger>(*parts->database, clock, loop);
  parts->executors.registerAll(hostExecutors);
  parts->engine = std::make_unique<WorkflowEngine>(*parts->actors, parts->executors, *parts->logger,
                                                   *parts->database, clock);
  Parts* wired = parts.get();
  parts->timers = std::make_unique<DurableTimerService>(
      *parts->timerQueue, loop, [wired](const std::string& kind, const base::Json& payload) {
        wired->retries->onTimerFire(kind, payload);
        wired->delays->onTimerFire(kind, payload);
      });
  parts->delays = std::make_unique<DelayManager>(*parts->timers, *parts->engine);
  parts->retries = std::make_unique<RetryManager>(*parts->timers, *parts->engine);
  EngineBridges bridges;
  bridges.retries = parts->retries.get();
  bridges.delays = parts->delays.get();
  parts->engine->bindBridges(bridges);

  // Built-in executors: these replace a host executor of their type ...
  for (const NodeExecutorPtr& executor : dataExecutors())
    parts->executors.registerExecutor(executor);
  for (NodeExecutorPtr executor :
       {makeSwitchExecutor(), makeStopErrorExecutor(), makeNoopExecutor()}) {
    parts->executors.registerExecutor(std::move(executor));
  }
  // ... these give way to one.
  WorkflowActorManager& actors = *parts->actors;
  registerMissing(
      parts->executors,
      {makeDelayExecutor(), makeBranchExecutor(), makeFanOutExecutor(),
       makeJoinExecutor([&actors](const std::string& instanceId, const std::string& join) {
         WorkflowStatePtr state = actors.getStarted(instanceId)->currentState();
         base::Json arrivals = base::Json::object();
         if (const auto* byNode = state->joinArrivals().find(join)) {
           for (const auto& [node, arrival] : *byNode) arrivals[node] = *arrival;
         }
         return arrivals;
       })});

  WorkflowEngine& engine = *parts->engine;
  parts->maintenance = loop.startRepeating(
      std::chrono::duration_cast<base::Duration>(kMaintenanceInterval), [&actors, &engine] {
        actors.passivateIdle([&engine](const std::string& id) { return engine.isBusy(id); });
      });
  parts->timers->start();
  return std::unique_ptr<WorkflowRuntime>(new WorkflowRuntime(std::move(parts)));
}

WorkflowRuntime::WorkflowRuntime(std::unique_ptr<Parts> parts) : _parts(std::move(parts)) {}

WorkflowRuntime::~WorkflowRuntime() = default;

void WorkflowRuntime::shutdown() { _parts->close(); }

std::optional<WorkflowInstanceSummary> WorkflowRuntime::getInstance(const std::string& instanceId) {
  auto rows = _parts->database->select<WorkflowInstance>(
      "SELECT * FROM workflow_instances WHERE id = ?", {instanceId},
      [](const base::Statement& row) { return WorkflowInstance::fromRow(row); });
  if (rows.empty()) return std::nullopt;
  const WorkflowInstance& row = rows.front();
  WorkflowInstanceSummary summary;
  summary.id = row.id;
  summary.definitionId = row.definitionId;
  summary.status = workflowStatusByName(row.status);
  if (summary.status == WorkflowStatus::notStarted && row.status != "notStarted") {
    summary.status = WorkflowStatus::running;
  }
  summary.correlationKey = row.correlationKey;
  summary.startedAt = row.startedAt;
  summary.completedAt = row.completedAt;
  summary.errorMessage = row.errorMessage;
  return summary;
}

WorkflowEngine& WorkflowRuntime::engine() { return *_parts->engine; }
NodeExecutorRegistry& WorkflowRuntime::executors() { return _parts->executors; }
WorkflowDatabase& WorkflowRuntime::database() { return *_parts->database; }
WorkflowExecutionLogger& WorkflowRuntime::logger() { return *_parts->logger; }
WorkflowActorManager& WorkflowRuntime::actors() { return *_parts->actors; }

}  // namespace stenza
