/*
 * Drives a snapshot manager against a real SQLite journal in a temporary folder, with a clock that
 * moves when a test moves it. A test journals events, reports them to the manager, asks whether a
 * snapshot is due and tries to create one, then compares the pending count, the stored snapshot
 * and the statistics. Journal and pending count are separate records: an event counts after
 * registration when it is reported through recordPersistedEvent.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/snapshot_manager.h"
#include "chronikel/sqlite_event_store.h"
#include "support/temp_dir.h"
#include "support/test_events.h"

namespace chronikel {
namespace {

using namespace std::chrono_literals;

class SnapshotManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _store = SqliteEventStore::open(_dir / "journal.sqlite", _registry, _clock);
  }

  // Passes the current head as the expected version, so repeated calls for one id append without a
  // conflict. The manager is not told about these events.
  void journal(const std::string& id, int count) {
    std::vector<EventPtr> events;
    for (int i = 0; i < count; ++i) events.push_back(testing::itemAdded("x", i));
    _store->persistEvents(id, events, _store->getHighestSequenceNumber(id));
  }
  // Journals and counts, as a persistent actor does.
  void persist(SnapshotManager& manager, const std::string& id, int count) {
    // The append comes first because it throws on failure, and then nothing is counted.
    journal(id, count);
    for (int i = 0; i < count; ++i) manager.recordPersistedEvent(id);
  }
  // Dereferences the optional, so the id must be registered.
  std::int64_t pending(const SnapshotManager& manager, const std::string& id) {
    return manager.snapshotState(id)->eventsSinceLastSnapshot;
  }

  // Members are destroyed in reverse order: the store goes before the clock and registry, and the
  // folder goes last.
  testing::TempDir _dir;
  EventRegistry _registry = testing::testRegistry();
  base::ManualClock _clock;
  std::unique_ptr<SqliteEventStore> _store;
  const Value _state = ValueMap{{"items", 1}};
};

TEST_F(SnapshotManagerTest, CountRuleMakesASnapshotDue) {
  SnapshotManager manager({}, *_store, _clock);
  manager.registerActor("a");
  // The default threshold is 500, so 499 stays one short. Three more give 502, which shows that
  // overshooting the threshold also makes a snapshot due.
  persist(manager, "a", 499);
  EXPECT_FALSE(manager.shouldCreateSnapshot("a"));
  persist(manager, "a", 3);
  EXPECT_EQ(pending(manager, "a"), 502);
  EXPECT_TRUE(manager.shouldCreateSnapshot("a"));
  EXPECT_TRUE(manager.createSnapshot("a", _state));
  EXPECT_EQ(pending(manager, "a"), 0);
  // No trigger was passed, so the snapshot is recorded as manual although the count rule had made
  // it due.
  EXPECT_EQ(manager.snapshotState("a")->lastSnapshotTrigger, SnapshotTrigger::manual);
  EXPECT_EQ(_store->loadSnapshot("a")->sequenceNumber, 502);
  EXPECT_EQ(manager.stats().snapshotsCreated, 1);
}

TEST_F(SnapshotManagerTest, WithoutCountRuleOnlyTimeMakesASnapshotDue) {
  SnapshotConfig config;
  // Zero switches the count rule off, so 1000 pending events alone do not make a snapshot due.
  config.eventCountThreshold = 0;
  config.timeThreshold = 3600s;
  SnapshotManager manager(config, *_store, _clock);
  manager.registerActor("a");
  _clock.advance(2h);
  EXPECT_FALSE(manager.shouldCreateSnapshot("a"));  // nothing pending
  persist(manager, "a", 1000);
  EXPECT_TRUE(manager.shouldCreateSnapshot("a"));
  EXPECT_TRUE(manager.createSnapshot("a", _state));
  persist(manager, "a", 1000);
  EXPECT_FALSE(manager.shouldCreateSnapshot("a"));
  // Exactly 3600 s after the snapshot, so the time threshold is inclusive.
  _clock.advance(1h);
  EXPECT_TRUE(manager.shouldCreateSnapshot("a"));
}

TEST_F(SnapshotManagerTest, SnapshotsAreSpacedApart) {
  SnapshotConfig config;
  config.eventCountThreshold = 2;
  SnapshotManager manager(config, *_store, _clock);
  manager.registerActor("a");
  persist(manager, "a", 2);
  EXPECT_TRUE(manager.createSnapshot("a", _state));
  _clock.advance(10s);
  persist(manager, "a", 2);
  base::LogCapture capture;
  // The spacing rule (30 s by default) is applied by createSnapshot, not here, so a caller must
  // expect true followed by a refusal.
  EXPECT_TRUE(manager.shouldCreateSnapshot("a"));
  EXPECT_FALSE(manager.createSnapshot("a", _state));
  // Refusal for spacing is silent and keeps the pending count, so those events still count towards
  // the next snapshot.
  EXPECT_TRUE(capture.entries().empty());
  EXPECT_EQ(pending(manager, "a"), 2);
  // 10 s + 20 s reaches the 30 s minimum exactly, which is enough. The snapshot then covers 2 + 2
  // + 1 = 5 events.
  _clock.advance(20s);
  persist(manager, "a", 1);
  EXPECT_TRUE(manager.createSnapshot("a", _state));
  EXPECT_EQ(_store->loadSnapshot("a")->sequenceNumber, 5);
}

TEST_F(SnapshotManagerTest, RegistrationSeedsTheCountFromTheJournal) {
  journal("a", 1200);
  journal("b", 1200);
  _store->saveSnapshot("a", _state, 1000);
  // Taken before the clock moves, so the later comparison fails if registration reports its own
  // time instead of the stored one.
  const DateTime savedAt = DateTime::nowLocal(_clock);
  _clock.advance(1min);
  SnapshotManager manager({}, *_store, _clock);
  manager.registerActor("a");
  manager.registerActor("b");
  // 1200 journaled less the 1000 covered by the snapshot leaves 200. Without a snapshot, as for b,
  // all 1200 are pending and the actor is due at once.
  EXPECT_EQ(pending(manager, "a"), 200);
  EXPECT_EQ(manager.snapshotState("a")->lastSnapshotTime, savedAt);
  EXPECT_EQ(pending(manager, "b"), 1200);
  EXPECT_FALSE(manager.snapshotState("b")->lastSnapshotTime.has_value());
  EXPECT_TRUE(manager.shouldCreateSnapshot("b"));
}

TEST_F(SnapshotManagerTest, JournalProblemsAtRegistrationAreLogged) {
  SnapshotManager manager({}, *_store, _clock);
  _store->close();
  base::LogCapture capture;
  // Registration does not throw when the store fails: the actor is registered with a count of 0.
  manager.registerActor("a");
  EXPECT_TRUE(capture.contains("chronikel.SnapshotManager",
                               "Failed to read snapshot position for a: EventStoreException: The "
                               "event store is closed"));
  EXPECT_EQ(pending(manager, "a"), 0);
}

// A state map whose encoding is exactly the given size.
Value stateOfSize(std::size_t size) {
  // Measures the encoding around the blob with a probe. CBOR uses the same five-byte length header
  // for 100000 bytes as for about 10 MB, so the overhead carries over to the wanted size.
  const std::size_t overhead =
      CborSerializer::serializeState(Value(ValueMap{{"b", Bytes(100000, 0)}})).size() - 100000;
  return ValueMap{{"b", Bytes(size - overhead, 0)}};
}

TEST_F(SnapshotManagerTest, SizeLimitRefusesOneByteMore) {
  SnapshotManager manager({}, *_store, _clock);
  manager.registerActor("a");
  persist(manager, "a", 1);
  base::LogCapture capture;
  EXPECT_FALSE(manager.createSnapshot("a", stateOfSize(10485761)));
  EXPECT_TRUE(capture.contains("chronikel.SnapshotManager",
                               "Snapshot for a rejected: 10485761 bytes exceeds maxSnapshotSize "
                               "10485760"));
  EXPECT_EQ(manager.stats().snapshotsRejected, 1);
  EXPECT_EQ(pending(manager, "a"), 1);
  // The refused attempt does not start the spacing period, since this one succeeds without moving
  // the clock.
  EXPECT_TRUE(manager.createSnapshot("a", stateOfSize(10485760)));
  EXPECT_EQ(manager.stats().totalSnapshotSize, 10485760);
}

TEST_F(SnapshotManagerTest, SaveFailureIsLoggedAndAnsweredFalse) {
  SnapshotManager manager({}, *_store, _clock);
  manager.registerActor("a");
  persist(manager, "a", 1);
  // Closed after journaling, so the snapshot save is what fails.
  _store->close();
  base::LogCapture capture;
  EXPECT_FALSE(manager.createSnapshot("a", _state));
  EXPECT_TRUE(capture.contains("chronikel.SnapshotManager", "Failed to create snapshot for a: "));
  EXPECT_EQ(pending(manager, "a"), 1);
}

TEST_F(SnapshotManagerTest, UnregisteredActorsAreIgnored) {
  SnapshotConfig config;
  // With a threshold of 1 the journaled event would make a snapshot due, so the false answers
  // below come from unregistering.
  config.eventCountThreshold = 1;
  SnapshotManager manager(config, *_store, _clock);
  manager.registerActor("a");
  persist(manager, "a", 1);
  manager.unregisterActor("a");
  manager.recordPersistedEvent("a");
  EXPECT_FALSE(manager.snapshotState("a").has_value());
  EXPECT_FALSE(manager.shouldCreateSnapshot("a"));
  EXPECT_FALSE(manager.createSnapshot("a", _state));
}

TEST(SnapshotTypesTest, StatsAndConfigTextForms) {
  // Averages divide by the two creations: (1000 + 3000) / 2 = 2000.0 bytes and (4 + 6) / 2 = 5 ms.
  // The rejection does not enter them.
  const SnapshotStats stats = SnapshotStats()
                                  .addCreation(std::chrono::milliseconds(4), 1000)
                                  .addCreation(std::chrono::milliseconds(6), 3000)
                                  .addRejection();
  EXPECT_EQ(stats.toString(),
            "SnapshotStats(created: 2, loaded: 0, deleted: 0, rejected: 1, avgSize: 2000.0 bytes, "
            "avgCreationTime: 5ms, avgLoadTime: 0ms)");
  // With nothing counted the averages print as zero.
  EXPECT_EQ(SnapshotStats().toString(),
            "SnapshotStats(created: 0, loaded: 0, deleted: 0, rejected: 0, avgSize: 0.0 bytes, "
            "avgCreationTime: 0ms, avgLoadTime: 0ms)");
  EXPECT_EQ(SnapshotConfig().toString(),
            "SnapshotConfig(enabled: true, eventCountThreshold: 500, timeThreshold: 315360000s, "
            "maxSnapshotsToKeep: 3, minTimeBetweenSnapshots: 30s, maxSnapshotSize: 10485760)");
  SnapshotConfig other;
  other.maxSnapshotSize = 1;
  EXPECT_FALSE(other == SnapshotConfig());
  EXPECT_EQ(SnapshotConfig().hash(), SnapshotConfig().hash());
  EXPECT_EQ(toString(SnapshotTrigger::manual), "SnapshotTrigger.manual");
}

}  // namespace
}  // namespace chronikel
