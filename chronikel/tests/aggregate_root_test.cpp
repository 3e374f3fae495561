/*
 * Runs CartAggregate against a real SQLite journal in a temporary directory and checks journaling,
 * replay, snapshots and failure handling. A test builds a Runtime on the journal file, starts an
 * actor with preStart, which recovers it, and then sends commands. A restart is played by ending
 * one scope and building a second Runtime on the same file, so what the new actor knows of its
 * cart comes from the journal and its snapshots. Several tests also read the store directly to
 * tell what was written from what the actor holds in memory.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"
#include "chronikel/exceptions.h"
#include "chronikel/sqlite_event_store.h"
#include "support/cart_aggregate.h"
#include "support/temp_dir.h"

namespace chronikel {
namespace {

using testing::AddItems;
using testing::CartAggregate;

class AggregateRootTest : public ::testing::Test {
 protected:
  // One runtime: a store on the journal file and a snapshot manager.
  struct Runtime {
    // The snapshot manager is built from *store, so store has to be declared first: members
    // initialise in declaration order, and swapping the fields would dereference a pointer that
    // does not exist yet.
    Runtime(const std::filesystem::path& file, const EventRegistry& registry,
            const base::Clock& clock, SnapshotConfig config)
        : store(SqliteEventStore::open(file, registry, clock)), snapshots(config, *store, clock) {}
    // Declared first also means destroyed last, so the store outlives the snapshot manager built
    // on it.
    std::unique_ptr<SqliteEventStore> store;
    SnapshotManager snapshots;
  };

  // The path is the same on each call, so a second runtime in one test opens what the first one
  // wrote.
  std::unique_ptr<Runtime> runtime(SnapshotConfig config = {}) {
    return std::make_unique<Runtime>(_dir / "journal.sqlite", _registry, _clock, config);
  }
  // The id "abc" becomes the persistence id "cart_abc", which the tests use when they ask the
  // store directly. The cart is built on parts of rt, so declare rt before the cart and let the
  // cart be destroyed first.
  std::unique_ptr<CartAggregate> started(Runtime& rt, const std::string& id = "abc") {
    auto cart = std::make_unique<CartAggregate>(id, *rt.store, rt.snapshots);
    cart->preStart();
    return cart;
  }

  testing::TempDir _dir;
  EventRegistry _registry = testing::testRegistry();
  base::ManualClock _clock;
};

TEST_F(AggregateRootTest, IdentityAndEmptyRecovery) {
  auto rt = runtime();
  auto cart = started(*rt);
  EXPECT_EQ(cart->persistenceId(), "cart_abc");
  EXPECT_TRUE(cart->isRecovered());
  EXPECT_TRUE(cart->recoveryDone());
  EXPECT_EQ(cart->lastSequenceNumber(), 0);
  try {
    // Recovery of an empty journal succeeds but creates no state, so version 0 can be read while
    // the state cannot. A first command changes that even if it journals nothing, as
    // CommandFailuresJournalNothing shows.
    cart->currentState();
    FAIL() << "no failure";
  } catch (const InvalidStateError& e) {
    EXPECT_STREQ(e.what(), "Aggregate abc has not been initialized");
  }
  EXPECT_EQ(cart->toString(), "AggregateRoot(type: cart, id: abc, version: 0)");
}

TEST_F(AggregateRootTest, PersistentActorRefusesAnEmptyId) {
  auto rt = runtime();
  try {
    // The smallest subclass that can be instantiated. It inherits the constructor, so the empty id
    // reaches PersistentActor unchanged and without a type prefix.
    struct Bare final : PersistentActor {
      using PersistentActor::PersistentActor;
      void eventHandler(const EventPtr&) override {}
      void onSnapshot(const std::optional<Value>&) override {}
      std::optional<Value> getSnapshotState() override { return std::nullopt; }
      void dropState() override {}
    } bare(*rt->store, "", rt->snapshots);
    FAIL() << "no failure";
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "Persistence ID cannot be empty");
  }
}

TEST_F(AggregateRootTest, CommandsJournalApplyAndRecoverAfterRestart) {
  {
    auto rt = runtime();
    auto cart = started(*rt);
    cart->commandHandler(std::make_shared<AddItems>(3));
    // Three events took numbers 1 to 3, so this batch starts at 4, the second argument. The other
    // calls that pass a second argument also give the next sequence number.
    cart->commandHandler(std::make_shared<AddItems>(2, 4));
    EXPECT_EQ(cart->lastSequenceNumber(), 5);
    EXPECT_EQ(cart->currentState()->items(), 5);
    EXPECT_EQ(cart->toString(), "AggregateRoot(type: cart, id: abc, version: 5)");
  }
  auto rt = runtime();
  auto cart = started(*rt);
  EXPECT_EQ(cart->lastSequenceNumber(), 5);
  EXPECT_EQ(cart->currentState()->items(), 5);
  // With no snapshot stored, the new actor replays the journal from its first event.
  EXPECT_EQ(cart->applied, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(AggregateRootTest, RecoveryUsesTheSnapshotAndReplaysOnlyTheTail) {
  {
    auto rt = runtime();
    std::vector<EventPtr> events;
    for (int i = 1; i <= 503; ++i) events.push_back(testing::itemAdded("x", i));
    // The journal is filled without an actor. The last argument is the version expected before the
    // append, 0 for a new id.
    rt->store->persistEvents("cart_abc", events, 0);
    rt->store->saveSnapshot("cart_abc", Value(testing::CartState(500, 500).toMap()), 500);
  }
  auto rt = runtime();
  // The capture has to exist before the actor starts, because recovery logs during preStart. The
  // expected texts stop at or inside the bracket, so the varying rest is not pinned.
  base::LogCapture capture;
  auto cart = started(*rt);
  EXPECT_EQ(cart->applied, (std::vector<std::int64_t>{501, 502, 503}));
  EXPECT_EQ(cart->lastSequenceNumber(), 503);
  // 500 items come from the snapshot and one from each of the events 501 to 503.
  EXPECT_EQ(cart->currentState()->items(), 503);
  EXPECT_TRUE(capture.contains("chronikel.PersistentActor", "Restored snapshot at seq 500 ("));
  EXPECT_TRUE(capture.contains("chronikel.PersistentActor", "Loaded 3 events for cart_abc ("));
  EXPECT_TRUE(capture.contains("chronikel.PersistentActor", "Replayed 3 events ("));
  EXPECT_TRUE(
      capture.contains("chronikel.PersistentActor", "Recovery complete for cart_abc (total: "));
}

TEST_F(AggregateRootTest, AutomaticSnapshotAndRecoveryGiveTheSameState) {
  SnapshotConfig config;
  // The first command journals five events and passes the threshold, giving one snapshot at the
  // end of the batch, at 5 and not at 4. The next two events stay below it, so recovery replays
  // just 6 and 7.
  config.eventCountThreshold = 4;
  std::int64_t itemsBefore = 0;
  {
    auto rt = runtime(config);
    auto cart = started(*rt);
    cart->commandHandler(std::make_shared<AddItems>(5));
    EXPECT_EQ(rt->store->loadSnapshot("cart_abc")->sequenceNumber, 5);
    cart->commandHandler(std::make_shared<AddItems>(2, 6));
    itemsBefore = cart->currentState()->items();
  }
  auto rt = runtime(config);
  auto cart = started(*rt);
  EXPECT_EQ(cart->applied, (std::vector<std::int64_t>{6, 7}));
  EXPECT_EQ(cart->currentState()->items(), itemsBefore);
  EXPECT_EQ(cart->currentState()->version(), 7);
  // Recovery counts the replayed tail, 7 - 5 = 2, so progress towards the next snapshot is not
  // lost by a restart.
  EXPECT_EQ(rt->snapshots.snapshotState("cart_abc")->eventsSinceLastSnapshot, 2);
}

TEST_F(AggregateRootTest, RecoversStateWrittenByAnotherProcess) {
  SnapshotConfig config;
  config.eventCountThreshold = 3;
  // Fork before any store is open: an SQLite connection must not be carried into a child process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      auto rt = runtime(config);
      auto cart = started(*rt);
      for (int i = 0; i < 4; ++i) {
        // This moves the child's copy of the clock; the parent's clock stays where it was.
        _clock.advance(std::chrono::seconds(31));
        cart->commandHandler(std::make_shared<AddItems>(2, 2 * i + 1));
      }
    } catch (...) {
      code = 1;
    }
    // Leaves without unwinding, so the child neither runs the fixture's destructors on the
    // directory the parent still needs nor goes on with the remaining tests. The store was already
    // closed at the end of the try block.
    _exit(code);
  }
  int status = 0;
  // Wait before opening the journal, so that all of the child's writes are complete.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto rt = runtime(config);
  auto cart = started(*rt);
  EXPECT_EQ(cart->currentState()->items(), 8);
  EXPECT_EQ(cart->lastSequenceNumber(), 8);
  EXPECT_EQ(rt->store->loadSnapshot("cart_abc")->sequenceNumber, 8);
  // Four commands of two events end at 8, and the last snapshot is also at 8, which leaves nothing
  // to replay.
  EXPECT_TRUE(cart->applied.empty());
}

TEST_F(AggregateRootTest, RefusedSnapshotFailsTheRecovery) {
  {
    auto rt = runtime();
    rt->store->saveSnapshot("cart_abc", Value("garbage"), 1);
  }
  auto rt = runtime();
  base::LogCapture capture;
  // Not built with started(), because the flag must be set before preStart runs the recovery.
  auto cart = std::make_unique<CartAggregate>("abc", *rt->store, rt->snapshots);
  cart->refuseSnapshots = true;
  cart->preStart();
  EXPECT_FALSE(cart->isRecovered());
  // Done means that recovery has ended, not that it succeeded. preStart does not throw; the
  // failure is kept in recoveryError, and later commands are refused.
  EXPECT_TRUE(cart->recoveryDone());
  ASSERT_TRUE(cart->recoveryError());
  EXPECT_EQ(exceptionText(cart->recoveryError()), "unusable snapshot");
  EXPECT_TRUE(capture.contains("chronikel.PersistentActor", "Recovery FAILED for cart_abc after "));
  EXPECT_TRUE(capture.contains("chronikel.PersistentActor",
                               "Recovery failed for cart_abc: unusable snapshot"));
  try {
    cart->commandHandler(std::make_shared<AddItems>(1));
    FAIL() << "no failure";
  } catch (const InvalidStateError& e) {
    EXPECT_STREQ(e.what(), "Cannot persist events during recovery or before recovery is complete");
  }
}

TEST_F(AggregateRootTest, PersistingBeforeStartIsRefused) {
  auto rt = runtime();
  CartAggregate cart("abc", *rt->store, rt->snapshots);
  EXPECT_THROW(cart.persistEvents({testing::itemAdded("x")}), InvalidStateError);
  // The refusal comes before the append, so the journal stays empty.
  EXPECT_EQ(rt->store->getHighestSequenceNumber("cart_abc"), 0);
}

TEST_F(AggregateRootTest, CommandFailuresJournalNothing) {
  auto rt = runtime();
  auto cart = started(*rt);
  base::LogCapture capture;
  try {
    cart->commandHandler(std::make_shared<AddItems>(-1));
    FAIL() << "no failure";
  } catch (const CommandHandlingException& e) {
    EXPECT_STREQ(
        e.what(),
        "CommandHandlingException for AddItems: Command processing failed: negative count");
  }
  EXPECT_TRUE(capture.contains("chronikel.PersistentActor",
                               "Command processing failed for cart_abc: CommandHandlingException"));
  // A command without events is no error, and the earlier failure has not made the actor unusable.
  cart->commandHandler(std::make_shared<AddItems>(0));
  EXPECT_EQ(rt->store->getHighestSequenceNumber("cart_abc"), 0);
  EXPECT_EQ(cart->currentState()->items(), 0);
}

TEST_F(AggregateRootTest, SecondActorOnTheSameIdLosesAndKeepsItsState) {
  auto rt = runtime();
  auto first = started(*rt);
  auto second = started(*rt);
  first->commandHandler(std::make_shared<AddItems>(1));
  base::LogCapture capture;
  // Both actors recovered at version 0 and the first has since written event 1. The second still
  // expects 0, so the store refuses its batch before anything is applied to its state.
  EXPECT_THROW(second->commandHandler(std::make_shared<AddItems>(1)), ConcurrencyException);
  EXPECT_EQ(second->lastSequenceNumber(), 0);
  EXPECT_EQ(second->currentState()->items(), 0);
  EXPECT_TRUE(capture.contains("chronikel.PersistentActor",
                               "Batch event persistence failed for cart_abc: ConcurrencyException: "
                               "Expected version 0, but current version is 1"));
  EXPECT_TRUE(
      capture.contains("chronikel.PersistentActor", "Command processing failed for cart_abc"));
}

TEST_F(AggregateRootTest, ApplyFailureAfterAppendPassivatesUntilRecovered) {
  auto rt = runtime();
  auto cart = started(*rt);
  cart->commandHandler(std::make_shared<AddItems>(1));
  // The flag works for one apply only: the test does not reset it, yet the later replay of the
  // same events succeeds.
  cart->failNextApply = true;
  base::LogCapture capture;
  EXPECT_THROW(cart->commandHandler(std::make_shared<AddItems>(2, 2)), EventHandlingException);
  EXPECT_TRUE(capture.contains("chronikel.AggregateRoot",
                               "Event application failed for aggregate abc: EventHandlingException "
                               "for ItemAdded: Event application failed: cannot apply"));
  // The journal holds both events; the actor no longer pretends to know the state.
  EXPECT_EQ(rt->store->getHighestSequenceNumber("cart_abc"), 3);
  EXPECT_TRUE(cart->isPassivated());
  EXPECT_FALSE(cart->hasState());
  // The next command recovers from the journal first and then goes on.
  cart->commandHandler(std::make_shared<AddItems>(1, 4));
  EXPECT_FALSE(cart->isPassivated());
  EXPECT_EQ(cart->lastSequenceNumber(), 4);
  // One item from the first command, two from the events that failed to apply but were journaled,
  // and one new.
  EXPECT_EQ(cart->currentState()->items(), 4);
}

TEST_F(AggregateRootTest, SnapshotProblemsDoNotFailTheCommand) {
  SnapshotConfig config;
  // A single event is enough to trigger a snapshot attempt. Its failure is logged and swallowed,
  // because the event is already journaled and the command has succeeded.
  config.eventCountThreshold = 1;
  auto rt = runtime(config);
  auto cart = started(*rt);
  cart->failSnapshotState = true;
  base::LogCapture capture;
  cart->commandHandler(std::make_shared<AddItems>(1));
  EXPECT_TRUE(
      capture.contains("chronikel.PersistentActor",
                       "Failed to create automatic snapshot for cart_abc: state not ready"));
  EXPECT_EQ(cart->lastSequenceNumber(), 1);
  EXPECT_FALSE(rt->store->loadSnapshot("cart_abc").has_value());
}

}  // namespace
}  // namespace chronikel
