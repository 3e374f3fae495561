// Workflow run replay: recovering a run of 10,000 journaled events into its
// state (decode + fold), beside decoding the same events alone. The fold
// shares every collection an event leaves alone, so replay should cost
// little more than decoding.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "chronikel/event_registry.h"
#include "chronikel/snapshot_manager.h"
#include "chronikel/sqlite_event_store.h"
#include "scratch_dir.h"
#include "stenza/workflow_actor_manager.h"
#include "stenza/workflow_events.h"

namespace {

using base::Json;

// s -> a -> b; b goes back to a on "back".
constexpr const char* kLoop =
    R"({"name":"loop","nodes":{"s":{"type":"NOOP"},"a":{"type":"SET"},"b":{"type":"BRANCH"},"e":{"type":"NOOP"}},)"
    R"("edges":[{"from":"s","to":"a"},{"from":"a","to":"b"},{"from":"b","to":"a","handle":"back"},)"
    R"({"from":"b","to":"e","handle":"done"}]})";

// Holds one long journal that both benchmarks read, together with the store and snapshot manager
// needed to recover from it. The members are destroyed in reverse order, so the store goes before
// the registry and clock it was opened with and before the folder its file lies in.
class ReplayFixture {
 public:
  ReplayFixture() : _dir("workflow-replay") {
    stenza::registerWorkflowEvents(_registry);
    _store = chronikel::SqliteEventStore::open(_dir / "journal.sqlite", _registry, _clock);
    chronikel::SnapshotConfig noSnapshots;
    // Replay has to fold the whole journal; recovery from a snapshot would only apply the events
    // after it.
    noSnapshots.eventCountThreshold = 0;
    _snapshots = std::make_unique<chronikel::SnapshotManager>(noSnapshots, *_store, _clock);
    stenza::WorkflowActorManager manager(*_store, *_snapshots, _clock);
    // The actor's id is "run", while the journal is addressed by the persistence id, type and id
    // joined by an underscore: "workflow_run".
    stenza::WorkflowActorPtr actor = manager.getStarted("run");
    actor->commandHandler(
        std::make_shared<stenza::StartWorkflow>("run", "d", kLoop, Json::object()));
    actor->commandHandler(std::make_shared<stenza::NodeCompleted>("s", Json::object()));
    // The bound is the journal's length, not a number of rounds, as one command may yield several
    // events. It is tested only between rounds, so the last round can pass 10,000; the benchmarks
    // therefore count items from the actual highest sequence number.
    for (int round = 0; _store->getHighestSequenceNumber("workflow_run") < 10000; ++round) {
      actor->commandHandler(
          std::make_shared<stenza::NodeCompleted>("a", Json{{"round", round}, {"text", "value"}}));
      // The handle "back" takes the edge from b to a, so a can complete again in the next round.
      // "done" is never sent, so the run does not reach e.
      actor->commandHandler(std::make_shared<stenza::NodeCompleted>("b", Json::object(), "back"));
    }
  }

  chronikel::SqliteEventStore& store() { return *_store; }
  chronikel::SnapshotManager& snapshots() { return *_snapshots; }
  const base::Clock& clock() const { return _clock; }

 private:
  bench::ScratchDir _dir;
  base::ManualClock _clock;
  chronikel::EventRegistry _registry;
  std::unique_ptr<chronikel::SqliteEventStore> _store;
  std::unique_ptr<chronikel::SnapshotManager> _snapshots;
};

ReplayFixture& fixture() {
  // Built on the first call and kept for the whole process. The benchmarks fetch it before their
  // measured loop, so writing the journal is not timed, even when the library calls a benchmark
  // function repeatedly to settle its iteration count.
  static ReplayFixture instance;
  return instance;
}

void BM_WorkflowReplay10kEvents(benchmark::State& state) {
  ReplayFixture& f = fixture();
  for (auto _ : state) {
    // A new manager per iteration has no actor for this run yet, so getStarted recovers it from
    // the store each time.
    stenza::WorkflowActorManager manager(f.store(), f.snapshots(), f.clock());
    stenza::WorkflowActorPtr actor = manager.getStarted("run");
    benchmark::DoNotOptimize(actor->currentState()->completionOrder().size());
  }
  state.SetItemsProcessed(state.iterations() * f.store().getHighestSequenceNumber("workflow_run"));
}
BENCHMARK(BM_WorkflowReplay10kEvents)->Unit(benchmark::kMillisecond);

void BM_WorkflowDecode10kEvents(benchmark::State& state) {
  ReplayFixture& f = fixture();
  for (auto _ : state) {
    // Reads from sequence number 0, the whole journal, and builds no actor, which leaves the fold
    // out of the time.
    benchmark::DoNotOptimize(f.store().getEvents("workflow_run", 0).size());
  }
  state.SetItemsProcessed(state.iterations() * f.store().getHighestSequenceNumber("workflow_run"));
}
BENCHMARK(BM_WorkflowDecode10kEvents)->Unit(benchmark::kMillisecond);

}  // namespace
