/*
 * Checks how a manager creates, looks up, recovers and drops the actors of workflow runs. Tests of
 * recovery first journal a run through the harness, then build a second manager over the same
 * store. That manager starts with no live actors, so the state its actor shows must come from the
 * journal or from a snapshot. Managers take the bare run id, such as run1, while the store holds
 * that run under workflow_run1.
 */
#include "stenza/workflow_actor_manager.h"

#include <gtest/gtest.h>

#include "support/actor_harness.h"

namespace stenza {
namespace {

using base::Json;
using testing::ActorHarness;

constexpr const char* kManagerChain =
    R"({"name":"w","nodes":{"a":{"type":"NOOP"},"b":{"type":"NOOP"}},"edges":[{"from":"a","to":"b"}]})";

// Counts snapshot loads: one per recovery.
class CountingStore final : public chronikel::EventStore {
 public:
  // Keeps a reference, not a copy, so the inner store must outlive this wrapper. In the test below
  // the harness is declared first and therefore destroyed last.
  explicit CountingStore(chronikel::EventStore& inner) : _inner(inner) {}
  int recoveries = 0;
  void persistEvents(const std::string& id, const std::vector<chronikel::EventPtr>& events,
                     std::int64_t expected) override {
    _inner.persistEvents(id, events, expected);
  }
  std::vector<chronikel::EventPtr> getEvents(const std::string& id, std::int64_t from) override {
    return _inner.getEvents(id, from);
  }
  std::int64_t getHighestSequenceNumber(const std::string& id) override {
    return _inner.getHighestSequenceNumber(id);
  }
  void saveSnapshot(const std::string& id, const chronikel::State& state,
                    std::int64_t seq) override {
    _inner.saveSnapshot(id, state, seq);
  }
  void saveSnapshot(const std::string& id, const chronikel::Value& state,
                    std::int64_t seq) override {
    _inner.saveSnapshot(id, state, seq);
  }
  std::optional<chronikel::SnapshotData> loadSnapshot(const std::string& id) override {
    // Counts before delegating, so a load that finds no snapshot, or throws, is still counted.
    ++recoveries;
    return _inner.loadSnapshot(id);
  }
  void close() override { _inner.close(); }

 private:
  chronikel::EventStore& _inner;
};

// Leaves two events in the journal, the workflow's start and the start of a, with a active and b
// not yet reached. A snapshot placed at sequence number 2 therefore covers the whole journal of
// such a run.
void startChain(ActorHarness& harness, const std::string& id) {
  WorkflowActorPtr actor = harness.manager->getStarted(id);
  harness.send(*actor, std::make_shared<StartWorkflow>(id, "def1", kManagerChain, Json{{"n", 1}}));
}

TEST(WorkflowActorManagerTest, GetLiveAndPassivate) {
  ActorHarness harness;
  // A lookup with live must not create an actor: the count is still zero after asking for an
  // unknown id. By contrast, get creates one but leaves it unrecovered.
  EXPECT_EQ(harness.manager->live("never"), nullptr);
  EXPECT_EQ(harness.manager->liveCount(), 0u);
  WorkflowActorPtr first = harness.manager->get("run1");
  EXPECT_FALSE(first->isRecovered());
  EXPECT_EQ(harness.manager->live("run1"), first);
  harness.manager->passivate("run1");
  EXPECT_EQ(harness.manager->live("run1"), nullptr);
  WorkflowActorPtr second = harness.manager->get("run1");
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->isRecovered());
}

TEST(WorkflowActorManagerTest, GetStartedRecoversOnceAndReplaysTheJournal) {
  ActorHarness harness;
  startChain(harness, "run1");
  harness.manager->passivate("run1");
  CountingStore counting(*harness.store);
  WorkflowActorManager manager(counting, *harness.snapshots, harness.clock);
  WorkflowActorPtr first = manager.getStarted("run1");
  WorkflowActorPtr second = manager.getStarted("run1");
  EXPECT_EQ(first, second);
  // The second call found the live, already recovered actor, so the snapshot was looked up once
  // for two calls.
  EXPECT_EQ(counting.recoveries, 1);
  // This manager was sent no command, so the active node and the graph can only come from the
  // replayed start events.
  EXPECT_EQ(first->currentState()->activeNodes(), (NodeList{"a"}));
  ASSERT_NE(first->graph(), nullptr);
  EXPECT_EQ(first->graph()->name(), "w");
}

TEST(WorkflowActorManagerTest, PassivatesOnlyIdleActors) {
  ActorHarness harness;
  harness.manager->get("old");
  harness.manager->get("busy");
  harness.clock.advance(std::chrono::seconds(2));
  harness.manager->get("recent");
  harness.clock.advance(std::chrono::seconds(299));
  // old and busy were last used 301 s ago, recent 299 s ago.
  const auto isBusy = [](const std::string& id) { return id == "busy"; };
  // The idle limit lies between the two ages, 299 s and 301 s. Age spares recent, the predicate
  // spares busy although it is as old as old, and so the returned count is 1.
  EXPECT_EQ(harness.manager->passivateIdle(isBusy), 1u);
  EXPECT_EQ(harness.manager->live("old"), nullptr);
  EXPECT_NE(harness.manager->live("busy"), nullptr);
  EXPECT_NE(harness.manager->live("recent"), nullptr);
}

TEST(WorkflowActorManagerTest, SnapshotsCarryTheGraphAndRecoverTheSameRun) {
  chronikel::SnapshotConfig config;
  // With a threshold of 2, the four events of this test are enough to trigger a snapshot. The gap
  // is zero because the harness clock stands still unless a test advances it, so a longer gap
  // would never elapse.
  config.eventCountThreshold = 2;
  config.minTimeBetweenSnapshots = std::chrono::seconds(0);
  ActorHarness harness(config);
  startChain(harness, "run1");
  WorkflowActorPtr actor = harness.manager->getStarted("run1");
  harness.send(*actor, std::make_shared<NodeCompleted>("a", Json{{"v", 1}}));
  const chronikel::ValueMap before = actor->currentState()->toMap();
  std::optional<chronikel::SnapshotData> snapshot = harness.store->loadSnapshot("workflow_run1");
  ASSERT_TRUE(snapshot.has_value());
  // The graph reaches an actor through the start event, which recovery from a later snapshot does
  // not replay. The snapshot must therefore carry the graph itself, under this reserved key.
  ASSERT_TRUE(snapshot->state.asMap().find("$graphJson") != nullptr);
  EXPECT_EQ(snapshot->state.asMap().find("$graphJson")->asText(), actor->graph()->toJson());

  WorkflowActorManager fresh(*harness.store, *harness.snapshots, harness.clock);
  WorkflowActorPtr recovered = fresh.getStarted("run1");
  EXPECT_EQ(recovered->currentState()->toMap(), before);
  EXPECT_EQ(recovered->graph()->toJson(), actor->graph()->toJson());
}

// Each case stores a malformed snapshot over a sound journal. Falling back to a blank state and
// replaying only later events would silently lose the start of the run, so recovery has to throw
// instead.
TEST(WorkflowActorManagerTest, RefusesToRecoverFromASnapshotWithoutItsGraph) {
  struct Case {
    chronikel::Value snapshot;
    const char* reason;
  };
  const Case cases[] = {
      {chronikel::Value(chronikel::ValueMap{{"status", "running"}}),
       "Snapshot for run1 carries no graph."},
      {chronikel::Value(chronikel::ValueList{1}), "Snapshot for run1 is a List, not a map."},
  };
  for (const Case& c : cases) {
    ActorHarness harness;
    startChain(harness, "run1");
    // Sequence number 2 is that of the last journaled event, so nothing after the snapshot could
    // make up for what it lacks.
    harness.store->saveSnapshot("workflow_run1", c.snapshot, 2);
    WorkflowActorManager fresh(*harness.store, *harness.snapshots, harness.clock);
    try {
      fresh.getStarted("run1");
      ADD_FAILURE() << "recovered";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Refusing to recover run1 from a snapshot that could not be restored, "
                            "because the events before it would be skipped: ") +
                    c.reason);
    }
    // The actor stays live and unrecovered; the next call tries again.
    ASSERT_NE(fresh.live("run1"), nullptr);
    EXPECT_FALSE(fresh.live("run1")->isRecovered());
  }
}

}  // namespace
}  // namespace stenza
