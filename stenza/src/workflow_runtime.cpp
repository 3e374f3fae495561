/*
 * Builds a workflow runtime on one folder, connects its services and takes them down again. boot()
 * opens the storage, builds the engine and the triggers, starts timers, scheduler and triggers,
 * and posts the recovery of unfinished runs to the run loop. The services refer to one another but
 * are all owned by Parts, so the order of construction and of teardown matters. Recovery is
 * started at most once, by the posted task, awaitRecovery() or close(), whichever comes first. The
 * public methods work on Parts, and apart from executors() the accessors may be used only until
 * shutdown(), which resets what they dereference.
 */
#include "stenza/workflow_runtime.h"

#include <functional>
#include <set>

#include "chronikel/event_registry.h"
#include "chronikel/snapshot_manager.h"
#include "chronikel/sqlite_event_store.h"
#include "holdra/queue.h"
#include "holdra/sqlite_storage.h"
#include "pylora/local_actor_system.h"
#include "stenza/builtin_executors.h"
#include "stenza/child_run_executors.h"
#include "stenza/connector_poll_trigger_activator.h"
#include "stenza/cross_workflow_trigger_activator.h"
#include "stenza/durable_timers.h"
#include "stenza/file_watch_trigger_activator.h"
#include "stenza/instance_recovery.h"
#include "stenza/parked_signals.h"
#include "stenza/schedule_trigger_activator.h"
#include "stenza/workflow_events.h"
#include "stenza/workflow_rows.h"

namespace stenza {
namespace {

// The time threshold of 315360000 seconds is 3650 days, so in practice the count of 500 events is
// the threshold a run can be expected to reach. The size limit is 10 * 1024 * 1024.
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

// The error_code overloads keep this from throwing for a path that is missing, is a plain file or
// cannot be opened. Each of these counts as holding nothing, since a failed directory_iterator
// equals the end iterator.
bool holdsEntries(const std::filesystem::path& directory) {
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return false;
  return std::filesystem::directory_iterator(directory, error) !=
         std::filesystem::directory_iterator();
}

// Registers each executor unless one of its type is registered already.
void registerMissing(NodeExecutorRegistry& registry,
                     const std::vector<NodeExecutorPtr>& executors) {
  // The registry is asked anew for each executor, so if the list named a type twice, the first
  // would stay.
  for (const NodeExecutorPtr& executor : executors) {
    if (!registry.has(executor->nodeType())) registry.registerExecutor(executor);
  }
}

// What ends with a run (or with its compensation start): its open signals,
// then its child runs.
class RunLeftovers final : public AbandonedWork {
 public:
  // Keeps references only, so both services must outlive this object. Parts builds it after them
  // and resets it before them.
  RunLeftovers(AbandonedSignals& signals, SubworkflowManager& children)
      : _signals(signals), _children(children) {}
  void release(const std::string& instanceId, const std::set<std::string>& keep) override {
    _signals.release(instanceId, keep);
    _children.cancelChildrenOf(instanceId, keep);
  }
  bool leftOpen(const std::string& instanceId) override {
    return _signals.leftOpen(instanceId) || !_children.activeLinksOf(instanceId).empty();
  }

 private:
  AbandonedSignals& _signals;
  SubworkflowManager& _children;
};

}  // namespace

// Everything the runtime owns, declared in opening order: members are
// destroyed in reverse, so an unwinding boot closes what it opened last
// first and releases the lock at the very end. close() gives the order of a
// regular shutdown.
struct WorkflowRuntime::Parts {
  explicit Parts(base::RunLoop& runLoop) : loop(runLoop) {}
  // Also runs when boot() throws halfway, so close() must cope with members that were never built.
  ~Parts() { close(); }

  // Runs the recovery the boot scheduled, when it has not run yet.
  void runRecovery() {
    if (!recoveryPending) return;
    // Cleared before the work starts, so a nested call or a call after an exception does not start
    // recovery again. If recover() throws, recoveryReport stays empty.
    recoveryPending = false;
    recoveryReport = recovery->recover(recoveryIds);
  }

  // May run more than once, as shutdown() and the destructor both call it: each step tests its
  // pointer, and after the first pass all are null. Clearing `alive` first turns the recovery task
  // still in the loop into a no-op. Then the sources of new work stop, the services go before what
  // they refer to, and the storage and the lock come last.
  void close() {
    *alive = false;
    // A pending recovery is finished here, not dropped. It needs the engine, the managers and the
    // database, so it has to precede every step below.
    runRecovery();
    // The repeating task holds plain references to the actors and the engine and must be gone
    // before they are.
    if (maintenance) loop.cancel(*maintenance);
    maintenance.reset();
    // The timer callback dereferences the wait, approval, callback, retry and delay managers, so
    // the timers stop before those are reset.
    if (timers) timers->stop();
    if (schedule) schedule->shutdown();
    if (triggers) triggers->shutdown();
    for (const TriggerActivatorPtr& activator : {fileWatch, workflowDone, errors, connectorPoll}) {
      if (activator) activator->shutdown();
    }
    if (scheduler) scheduler->shutdown();
    if (subworkflows) subworkflows->shutdown();
    if (registry) registry->dispose();
    if (logger) logger->dispose();
    // From here on users go before what they use: recovery refers to most of the other services,
    // the loops to the subworkflows, and the managers to the engine. A new member needs its place
    // in this order as well as in the declarations.
    recovery.reset();
    triggers.reset();
    schedule.reset();
    fileWatch.reset();
    workflowDone.reset();
    errors.reset();
    connectorPoll.reset();
    scheduler.reset();
    runner.reset();
    loops.reset();
    tools.reset();
    registry.reset();
    leftovers.reset();
    subworkflows.reset();
    starter.reset();
    validator.reset();
    delays.reset();
    retries.reset();
    abandoned.reset();
    callbacks.reset();
    approvals.reset();
    waits.reset();
    timers.reset();
    engine.reset();
    logger.reset();
    parkedIndex.reset();
    if (actorSystem) actorSystem->shutdown();
    actors.reset();
    snapshots.reset();
    timerQueue.reset();
    // The actors and the snapshots were given the journal by reference and are gone by now.
    // Likewise the timer queue is reset before its storage closes.
    if (journal) journal->close();
    journal.reset();
    if (queueStorage) queueStorage->close();
    queueStorage.reset();
    if (database) database->close();
    database.reset();
    // Released only after every store is closed, so that the next holder of the folder does not
    // meet files still in use here.
    if (lock) lock->release();
    lock.reset();
  }

  void openStorage(const std::filesystem::path& folder);
  void buildEngine(std::vector<NodeExecutorPtr> hostExecutors);
  void registerBuiltInExecutors();
  void buildTriggers();

  // Owned by the caller and must outlive the runtime, because close() still cancels a timer on it.
  base::RunLoop& loop;
  // Handed to the journal when that opens, hence declared before it and destroyed after it.
  chronikel::EventRegistry eventTypes;
  DeveloperLogObserver observer;
  std::unique_ptr<RuntimeDirectoryLock> lock;
  std::unique_ptr<WorkflowDatabase> database;
  std::unique_ptr<chronikel::SqliteEventStore> journal;
  std::unique_ptr<holdra::SQLiteStorage> queueStorage;
  std::unique_ptr<pylora::LocalActorSystem> actorSystem;
  std::unique_ptr<chronikel::SnapshotManager> snapshots;
  std::unique_ptr<WorkflowActorManager> actors;
  std::unique_ptr<holdra::Queue> timerQueue;
  std::unique_ptr<WorkflowParkedNodeIndex> parkedIndex;
  NodeExecutorRegistry executors;
  std::unique_ptr<WorkflowExecutionLogger> logger;
  std::unique_ptr<WorkflowEngine> engine;
  std::unique_ptr<DurableTimerService> timers;
  std::unique_ptr<WaitStateManager> waits;
  std::unique_ptr<ApprovalManager> approvals;
  std::unique_ptr<CallbackManager> callbacks;
  std::unique_ptr<AbandonedSignals> abandoned;
  std::unique_ptr<RetryManager> retries;
  std::unique_ptr<DelayManager> delays;
  std::unique_ptr<DefinitionValidator> validator;
  std::unique_ptr<WorkflowStarter> starter;
  std::unique_ptr<SubworkflowManager> subworkflows;
  std::unique_ptr<RunLeftovers> leftovers;
  std::unique_ptr<WorkflowRegistry> registry;
  std::unique_ptr<ToolDefinitionRegistry> tools;
  std::unique_ptr<LoopManager> loops;
  std::unique_ptr<WorkflowRunner> runner;
  std::unique_ptr<WorkflowScheduler> scheduler;
  std::shared_ptr<ScheduleTriggerActivator> schedule;
  TriggerActivatorPtr fileWatch;
  TriggerActivatorPtr workflowDone;
  TriggerActivatorPtr errors;
  TriggerActivatorPtr connectorPoll;
  std::unique_ptr<TriggerLifecycleManager> triggers;
  std::optional<base::RunLoop::TimerId> maintenance;
  std::unique_ptr<InstanceRecovery> recovery;
  std::set<std::string> recoveryIds;
  // True from the end of boot() until runRecovery() first runs.
  bool recoveryPending = false;
  std::optional<RecoveryReport> recoveryReport;
  // The posted recovery task holds this weakly. An expired pointer means Parts is destroyed; a
  // false value means it is closed.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

void WorkflowRuntime::Parts::openStorage(const std::filesystem::path& folder) {
  base::Clock& clock = loop.clock();
  std::filesystem::create_directories(folder);
  // Taken before any store is opened; the lease takeover below relies on it.
  lock = RuntimeDirectoryLock::acquire(folder);
  database = WorkflowDatabase::file(folder);
  database->connection();
  // A "chronikel" directory with content makes the boot fail before the journal is opened, while
  // an empty or missing one passes. The exception unwinds through ~Parts, which closes the
  // database and releases the lock.
  if (holdsEntries(folder / "chronikel")) throw RuntimeJournalMismatch(folder);
  journal =
      chronikel::SqliteEventStore::open(folder / chronikel::kJournalFileName, eventTypes, clock);
  holdra::StorageOptions storage;
  // The queue gets the loop's clock like the journal, the snapshots and the actors, so due times
  // and timestamps share one source of time.
  storage.clock = &clock;
  queueStorage = std::make_unique<holdra::SQLiteStorage>(
      (folder / "holdra" / "queue.sqlite").string(), storage);
  // The folder's lock is held: a timer still leased was taken by an earlier
  // process that died before it finished, and fires again now instead of
  // after its lease.
  queueStorage->takeBackAllLeases();
  actorSystem = std::make_unique<pylora::LocalActorSystem>(loop);
  snapshots = std::make_unique<chronikel::SnapshotManager>(runSnapshotPolicy(), *journal, clock);
  actors = std::make_unique<WorkflowActorManager>(*journal, *snapshots, clock);
  timerQueue = std::make_unique<holdra::Queue>(kTimerQueue, *queueStorage);
}

// Each service takes references to earlier ones, so the statements cannot be reordered freely.
// Where two need each other, the link back is made afterwards by a callback, a hook or the
// engine's bridges. The host's executors are registered first, which lets
// registerBuiltInExecutors() decide type by type whether they stay.
void WorkflowRuntime::Parts::buildEngine(std::vector<NodeExecutorPtr> hostExecutors) {
  base::Clock& clock = loop.clock();
  parkedIndex = std::make_unique<WorkflowParkedNodeIndex>(*database, clock);
  logger = std::make_unique<WorkflowExecutionLogger>(*database, clock, loop);
  executors.registerAll(hostExecutors);
  // The callback uses managers that are created only further down. This holds because boot()
  // starts the timers after buildEngine() has returned.
  timers = std::make_unique<DurableTimerService>(
      *timerQueue, loop,
      [this](const std::string& word, const base::Json& payload) {
        // Nothing here picks a receiver: each fired timer goes to all five managers in turn, along
        // with its kind. Another manager with timers of its own has to be added to this list.
        const TimerKind kind = timerKindByName(word);
        waits->onTimerFire(kind, payload);
        approvals->onTimerFire(kind, payload);
        callbacks->onTimerFire(kind, payload);
        retries->onTimerFire(kind, payload);
        delays->onTimerFire(kind, payload);
      },
      [this](const std::string& kind, const base::Json&, const std::exception& error) {
        observer.onError("timer " + kind, error);
      });
  timers->setPendingList([this] { return queueStorage->liveEntryIds(std::string(kTimerQueue)); });
  engine = std::make_unique<WorkflowEngine>(*actors, executors, *logger, *database, clock);
  engine->setObserver(&observer);
  waits = std::make_unique<WaitStateManager>(*database, *timers, *engine, clock);
  approvals = std::make_unique<ApprovalManager>(*database, *timers, *engine, clock);
  callbacks = std::make_unique<CallbackManager>(*database, *timers, *engine, clock, *waits);
  abandoned = std::make_unique<AbandonedSignals>(*database, *waits, *approvals, *callbacks);
  retries = std::make_unique<RetryManager>(*timers, *engine);
  delays = std::make_unique<DelayManager>(*timers, *engine);
  // Node types and rule sets are read at every validation, so executors and
  // trigger activators registered later count.
  validator = std::make_unique<DefinitionValidator>(
      [this] {
        std::vector<std::string> types = executors.types();
        // `triggers` is null until buildTriggers() runs; up to then a validation knows the
        // executors' types only. The set built below drops types named by both sources.
        if (triggers) {
          for (std::string& type : triggers->activatorTypes()) types.push_back(std::move(type));
        }
        return std::set<std::string>(types.begin(), types.end());
      },
      [this] {
        std::vector<NodeTypeRulesPtr> rules = executors.nodeRules();
        if (triggers) {
          for (NodeTypeRulesPtr& rule : triggers->nodeRules()) rules.push_back(std::move(rule));
        }
        return rules;
      });
  starter = std::make_unique<WorkflowStarter>(*database, *engine, *logger, *validator, clock);
  subworkflows = std::make_unique<SubworkflowManager>(*database, *logger, *engine, *starter, loop);
  subworkflows->setObserver(&observer);
  leftovers = std::make_unique<RunLeftovers>(*abandoned, *subworkflows);
  // The managers are constructed with a reference to the engine, so the engine cannot get them in
  // its constructor. The bridges are raw pointers, and Parts keeps their targets alive for as long
  // as the engine is in use.
  EngineBridges bridges;
  bridges.retries = retries.get();
  bridges.delays = delays.get();
  bridges.parkedIndex = parkedIndex.get();
  bridges.abandoned = leftovers.get();
  bridges.waits = waits.get();
  bridges.approvals = approvals.get();
  bridges.callbacks = callbacks.get();
  engine->bindBridges(bridges);
  scheduler = std::make_unique<WorkflowScheduler>(*database, *starter, loop, &observer);
  registry = std::make_unique<WorkflowRegistry>(*database, clock, loop);
  tools = std::make_unique<ToolDefinitionRegistry>(*database);
  // Replaces a host executor of the same type, like the first group in registerBuiltInExecutors().
  executors.registerExecutor(makeSubworkflowExecutor(*subworkflows, *registry));
  loops = std::make_unique<LoopManager>(*actors, *database, *engine, *subworkflows, clock);
  loops->setObserver(&observer);
  // The loops are built on the subworkflows, so the way back, from a resolved child run to its
  // loop, is a hook. It is set before attach(), so that no result can arrive without it.
  subworkflows->setLoopItemHook(
      [this](const WorkflowSubworkflowLink& link) { loops->onItemResolved(link); });
  subworkflows->attach();
  registerBuiltInExecutors();
  runner = std::make_unique<WorkflowRunner>(*registry, *starter, *logger, *database);
}

// Expects the host's executors to be registered already. A host's switch executor is therefore
// overwritten, while its delay executor stays and the built-in one is left out.
void WorkflowRuntime::Parts::registerBuiltInExecutors() {
  // These replace a host executor of their type ...
  executors.registerExecutor(makeToolInvokeExecutor(*tools, executors, *subworkflows, *registry));
  executors.registerExecutor(makeLoopExecutor(*loops, *registry));
  for (const NodeExecutorPtr& executor : dataExecutors()) executors.registerExecutor(executor);
  for (NodeExecutorPtr executor :
       {makeSwitchExecutor(), makeStopErrorExecutor(), makeNoopExecutor()}) {
    executors.registerExecutor(std::move(executor));
  }
  // ... these give way to one.
  registerMissing(executors,
                  {makeDelayExecutor(), makeBranchExecutor(), makeFanOutExecutor(),
                   makeJoinExecutor(joinArrivalsFrom(*actors)), makeApprovalGateExecutor(),
                   makeWaitForEventExecutor(), makeRegisterCallbackExecutor()});
}

// Needs the starter, registry and logger from buildEngine(). Once `triggers` is set, the
// validator's callbacks include the trigger types too.
void WorkflowRuntime::Parts::buildTriggers() {
  schedule = std::make_shared<ScheduleTriggerActivator>(*starter, *database, loop, &observer);
  fileWatch = std::make_shared<FileWatchTriggerActivator>(*starter, loop, &observer);
  CrossWorkflowTriggerActivator::Services services{*database, *logger,      *registry,
                                                   *starter,  loop.clock(), &observer};
  workflowDone = CrossWorkflowTriggerActivator::workflowDone(services);
  errors = CrossWorkflowTriggerActivator::error(services);
  connectorPoll = std::make_shared<ConnectorPollTriggerActivator>();
  triggers = std::make_unique<TriggerLifecycleManager>(*registry, loop);
  // The explicit conversion gives all elements of the braced list one type, as `schedule` is kept
  // under its concrete class. Parts holds on to its own pointers as well, because close() shuts
  // each activator down itself.
  for (const TriggerActivatorPtr& activator :
       {TriggerActivatorPtr(schedule), fileWatch, workflowDone, errors, connectorPoll}) {
    triggers->registerActivator(activator);
  }
}

std::unique_ptr<WorkflowRuntime> WorkflowRuntime::boot(const std::filesystem::path& folder,
                                                       std::vector<NodeExecutorPtr> hostExecutors,
                                                       base::RunLoop& loop) {
  auto parts = std::make_unique<Parts>(loop);
  // The journal is opened with this registry, so the event types are entered before openStorage().
  registerWorkflowEvents(parts->eventTypes);
  parts->openStorage(folder);
  parts->buildEngine(std::move(hostExecutors));
  parts->buildTriggers();
  WorkflowActorManager& actors = *parts->actors;
  WorkflowEngine& engine = *parts->engine;
  // Puts idle actors to rest at a fixed interval and passes over runs the engine reports as busy.
  parts->maintenance = loop.startRepeating(
      std::chrono::duration_cast<base::Duration>(kMaintenanceInterval), [&actors, &engine] {
        actors.passivateIdle([&engine](const std::string& id) { return engine.isBusy(id); });
      });
  // Runs the scheduler or a trigger starts at boot are not the previous
  // process's leftovers.
  parts->recoveryIds = InstanceRecovery::unfinished(*parts->database);
  parts->recovery = std::make_unique<InstanceRecovery>(InstanceRecovery::Services{
      *parts->database, actors, engine, *parts->retries, *parts->delays, *parts->logger,
      parts->observer, *parts->subworkflows, *parts->loops, *parts->waits, *parts->approvals,
      *parts->callbacks, *parts->parkedIndex, *parts->timers, loop.clock()});
  // Starting comes after all building, since a timer, a schedule or a trigger may begin work
  // through any of the services.
  parts->timers->start();
  parts->scheduler->boot();
  parts->triggers->boot();
  // Set only once everything has started. If an earlier step throws, close() finds no pending
  // recovery and does not run one on a half-built runtime.
  parts->recoveryPending = true;
  Parts* booted = parts.get();
  // Posting lets boot() return without waiting for recovery. The loop may outlive the runtime, so
  // the raw pointer is used only after `alive` shows that Parts still exists and is not closed.
  loop.post([booted, alive = std::weak_ptr<bool>(parts->alive)] {
    auto living = alive.lock();
    if (living && *living) booted->runRecovery();
  });
  return std::unique_ptr<WorkflowRuntime>(new WorkflowRuntime(std::move(parts)));
}

WorkflowRuntime::WorkflowRuntime(std::unique_ptr<Parts> parts) : _parts(std::move(parts)) {}

WorkflowRuntime::~WorkflowRuntime() = default;

void WorkflowRuntime::shutdown() { _parts->close(); }

WorkflowRunHandle WorkflowRuntime::runWorkflow(const std::string& nameOrId,
                                               const std::optional<std::string>& correlationKey,
                                               const std::optional<std::string>& idempotencyKey,
                                               const base::Json& inputs) {
  return _parts->runner->runWorkflow(nameOrId, correlationKey, idempotencyKey, inputs);
}

// Reads the summary from the database, and an unknown id gives nullopt, not an exception.
std::optional<WorkflowInstanceSummary> WorkflowRuntime::getInstance(const std::string& instanceId) {
  InstanceFilter filter;
  filter.instanceId = instanceId;
  filter.limit = 1;
  std::vector<WorkflowInstanceSummary> found = readInstanceSummaries(*_parts->database, filter);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

WatchHandle WorkflowRuntime::watchInstances(
    InstanceFilter filter,
    std::function<void(const std::vector<WorkflowInstanceSummary>&)> listener) {
  // An instance id set by the caller is dropped, so the watch always covers the runs that match
  // the rest of the filter.
  filter.instanceId.reset();
  return watchInstanceSummaries(*_parts->database, std::move(filter), std::move(listener));
}

// Accepts either a definition or the name or id of a registered workflow. A first non-blank
// character of "{" decides for a definition: "  {\"nodes\": []}" is validated as text, while
// "daily-report" is looked up. Empty or blank input goes to the lookup too.
ValidationFindings WorkflowRuntime::validateDefinition(std::string_view definition) {
  const std::size_t start = definition.find_first_not_of(" \t\r\n");
  if (start != std::string_view::npos && definition[start] == '{') {
    return _parts->validator->validateText(definition).errors;
  }
  const std::string text(definition);
  // The name is tried before the id, so if one workflow's name equals another's id, the named one
  // is validated.
  std::optional<RegisteredWorkflow> workflow = _parts->registry->getByName(text);
  if (!workflow) workflow = _parts->registry->get(text);
  if (!workflow) throw ArgumentError("Unknown workflow: " + text);
  return _parts->validator->validateText(workflow->graph).errors;
}

ValidationFindings WorkflowRuntime::validateDefinitionJson(const base::Json& definition) {
  return _parts->validator->validate(definition).errors;
}

// These accessors hand out references to objects that Parts owns; callers must not keep them
// beyond shutdown().
WorkflowEngine& WorkflowRuntime::engine() { return *_parts->engine; }
NodeExecutorRegistry& WorkflowRuntime::executors() { return _parts->executors; }
WorkflowDatabase& WorkflowRuntime::database() { return *_parts->database; }
WorkflowExecutionLogger& WorkflowRuntime::logger() { return *_parts->logger; }
WorkflowActorManager& WorkflowRuntime::actors() { return *_parts->actors; }
WorkflowRegistry& WorkflowRuntime::registry() { return *_parts->registry; }
WorkflowStarter& WorkflowRuntime::starter() { return *_parts->starter; }
WorkflowRunner& WorkflowRuntime::runner() { return *_parts->runner; }
TriggerLifecycleManager& WorkflowRuntime::triggers() { return *_parts->triggers; }
WorkflowParkedNodeIndex& WorkflowRuntime::parkedIndex() { return *_parts->parkedIndex; }
WaitStateManager& WorkflowRuntime::waits() { return *_parts->waits; }
ApprovalManager& WorkflowRuntime::approvals() { return *_parts->approvals; }
CallbackManager& WorkflowRuntime::callbacks() { return *_parts->callbacks; }
SubworkflowManager& WorkflowRuntime::subworkflows() { return *_parts->subworkflows; }
LoopManager& WorkflowRuntime::loops() { return *_parts->loops; }
ToolDefinitionRegistry& WorkflowRuntime::tools() { return *_parts->tools; }

// Runs the recovery at once if the posted task has not done so; that task then finds nothing
// pending. Later calls return the same report.
const RecoveryReport& WorkflowRuntime::awaitRecovery() {
  _parts->runRecovery();
  // Reached without a report when an earlier recovery ended in an exception. The caller then gets
  // an empty report, and recovery is not tried again.
  if (!_parts->recoveryReport) _parts->recoveryReport = RecoveryReport{};
  return *_parts->recoveryReport;
}

}  // namespace stenza
