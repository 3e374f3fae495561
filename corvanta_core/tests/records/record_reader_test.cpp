// The reader off the caller's thread: what it reads, that a newer read in a
// slot replaces the older one, and that nothing stale is ever handed over.
// Every wait here waits for an event the reader signals; none sleeps.

#include "corvanta_core/records/record_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "corvanta_core/records/record_reads.h"

#include "records/records_fixture.h"

namespace corvanta::testing {
namespace {

using Ids = std::vector<std::int64_t>;

// Holds the reader's thread at its first progress check after hold(),
// until release(): the read then running is known to be mid-statement.
class ProgressGate {
 public:
  // Holds at the progress check `skip` checks after the next one.
  void hold(int skip = 0) {
    std::lock_guard lock(_mutex);
    _skip = skip;
    _holding = true;
    _reached = {};
    _released = {};
    _reachedFuture = _reached.get_future();
    _releasedFuture = _released.get_future().share();
  }
  // On the reader's thread.
  void check() {
    std::shared_future<void> released;
    {
      std::lock_guard lock(_mutex);
      if (!_holding) return;
      if (_skip-- > 0) return;
      _holding = false;
      _reached.set_value();
      released = _releasedFuture;
    }
    released.wait();
  }
  void waitReached() { _reachedFuture.wait(); }
  void release() { _released.set_value(); }

 private:
  std::mutex _mutex;
  bool _holding = false;
  int _skip = 0;
  std::promise<void> _reached;
  std::promise<void> _released;
  std::future<void> _reachedFuture;
  std::shared_future<void> _releasedFuture;
};

class RecordReaderTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    exec(
        "INSERT INTO customer (id, name) VALUES (1, 'bob'), (2, 'Alice'), (3, 'carl');"
        "INSERT INTO invoice (id, number, date, customer_id, status) VALUES "
        "(1, 1, '2024-01-05', 1, 'draft'), (2, 2, '2024-03-01', 2, 'sent')");
    RecordReaderOptions options;
    options.zone = &_zone;
    options.checkEvery = 1;
    options.onProgress = [this] { _gate.check(); };
    _reader = std::make_unique<RecordReader>(_folder, options);
  }
  void TearDown() override {
    _reader.reset();
    RecordsTest::TearDown();
  }

  // Posts a list read of the entity whose ids arrive in the future.
  std::future<Ids> listIds(RecordReader::Slot slot, const std::string& entity,
                           ListOptions options = {}) {
    auto answer = std::make_shared<std::promise<Ids>>();
    std::future<Ids> future = answer->get_future();
    _lastTicket = _reader->post(
        slot,
        [answer, entity, options](RecordReads records) -> RecordReader::HandOver {
          Ids ids = RecordsTest::ids(records.list(entity, options));
          return [answer, ids] { answer->set_value(ids); };
        },
        [answer](std::exception_ptr error) { answer->set_exception(error); });
    return future;
  }

  // Posts a list of the customers' ids under the label, in the background
  // when asked; `handed()` then names the labels in the order handed over.
  std::future<Ids> customerIds(RecordReader::Slot slot, const std::string& label, bool background) {
    auto answer = std::make_shared<std::promise<Ids>>();
    std::future<Ids> future = answer->get_future();
    RecordReader::Read read = [this, answer, label](RecordReads records) -> RecordReader::HandOver {
      {
        std::lock_guard lock(_handedMutex);
        ++_started[label];
      }
      Ids ids = RecordsTest::ids(records.list("customer"));
      return [this, answer, ids, label] {
        {
          std::lock_guard lock(_handedMutex);
          _handed.push_back(label);
        }
        answer->set_value(ids);
      };
    };
    if (background) {
      _reader->postBackground(slot, std::move(read));
    } else {
      _reader->post(slot, std::move(read));
    }
    return future;
  }
  std::vector<std::string> handed() {
    std::lock_guard lock(_handedMutex);
    return _handed;
  }
  int started(const std::string& label) {
    std::lock_guard lock(_handedMutex);
    return _started[label];
  }

  ProgressGate _gate;
  std::mutex _handedMutex;
  std::vector<std::string> _handed;
  std::map<std::string, int> _started;
  std::unique_ptr<RecordReader> _reader;
  RecordReader::Ticket _lastTicket = 0;
};

TEST_F(RecordReaderTest, ReadsWhatTheWriterCommittedUnderTheCurrentModel) {
  const RecordReader::Slot slot = _reader->newSlot();
  EXPECT_EQ(listIds(slot, "customer").get(), (Ids{2, 1, 3}));
  exec("INSERT INTO customer (id, name) VALUES (4, 'aaron')");
  EXPECT_EQ(listIds(slot, "customer").get(), (Ids{4, 2, 1, 3}));

  // A model stored by the writer is the one the next read lists under.
  AppModel model = _records->model();
  model.entities.erase(std::find_if(model.entities.begin(), model.entities.end(),
                                    [](const Entity& e) { return e.name == "payment"; }));
  storeModel(model);
  std::future<Ids> gone = listIds(slot, "payment");
  try {
    gone.get();
    FAIL() << "payment still listed";
  } catch (const RecordError& error) {
    EXPECT_EQ(std::string(error.what()), "no entity \"payment\"");
  }
  const RecordReader::Counts counts = _reader->counts();
  EXPECT_EQ(counts.answered, 2);
  EXPECT_EQ(counts.failed, 1);
}

TEST_F(RecordReaderTest, ANewerReadInTheSlotStopsTheRunningOneWhichIsNeverHandedOver) {
  const RecordReader::Slot slot = _reader->newSlot();
  _gate.hold();
  std::future<Ids> stale = listIds(slot, "customer");
  _gate.waitReached();
  ListOptions search;
  search.search = "ca";
  std::future<Ids> newer = listIds(slot, "customer", search);
  _gate.release();
  EXPECT_EQ(newer.get(), (Ids{3}));
  // The stale read's promise was dropped with its job: broken, never set.
  EXPECT_THROW(stale.get(), std::future_error);
  const RecordReader::Counts counts = _reader->counts();
  EXPECT_EQ(counts.stopped, 1);
  EXPECT_EQ(counts.answered, 1);
}

TEST_F(RecordReaderTest, AQueuedReadReplacedBeforeItStartsIsDroppedAndOtherSlotsStay) {
  const RecordReader::Slot busy = _reader->newSlot();
  const RecordReader::Slot slot = _reader->newSlot();
  _gate.hold();
  std::future<Ids> first = listIds(busy, "invoice");
  _gate.waitReached();
  std::future<Ids> replaced = listIds(slot, "customer");
  std::future<Ids> kept = listIds(slot, "invoice");
  _gate.release();
  EXPECT_EQ(first.get(), (Ids{2, 1}));
  EXPECT_EQ(kept.get(), (Ids{2, 1}));
  EXPECT_THROW(replaced.get(), std::future_error);
  const RecordReader::Counts counts = _reader->counts();
  EXPECT_EQ(counts.dropped, 1);
  EXPECT_EQ(counts.answered, 2);
}

TEST_F(RecordReaderTest, CancelStopsTheRunningReadBeforeItReturns) {
  const RecordReader::Slot slot = _reader->newSlot();
  _gate.hold();
  const std::future<Ids> cancelled = listIds(slot, "customer");
  const RecordReader::Ticket ticket = _lastTicket;
  _gate.waitReached();
  EXPECT_TRUE(_reader->current(slot, ticket));
  std::thread release([this] { _gate.release(); });
  _reader->cancel(slot);
  release.join();
  EXPECT_FALSE(_reader->current(slot, ticket));
  EXPECT_EQ(_reader->counts().stopped, 1);
  EXPECT_EQ(_reader->counts().answered, 0);
}

TEST_F(RecordReaderTest, ABackgroundReadYieldsToAReadAskedForAndRunsAgainAfterIt) {
  const RecordReader::Slot ahead = _reader->newSlot();
  const RecordReader::Slot asked = _reader->newSlot();
  _gate.hold();
  std::future<Ids> background = customerIds(ahead, "ahead", true);
  _gate.waitReached();
  std::future<Ids> foreground = customerIds(asked, "asked", false);
  _gate.release();
  EXPECT_EQ(foreground.get(), (Ids{2, 1, 3}));
  EXPECT_EQ(background.get(), (Ids{2, 1, 3}));
  // Stopped at a progress check for the read asked for, then run again.
  EXPECT_EQ(handed(), (std::vector<std::string>{"asked", "ahead"}));
  EXPECT_EQ(started("asked"), 1);
  const RecordReader::Counts counts = _reader->counts();
  EXPECT_EQ(counts.yielded, 1);
  EXPECT_EQ(counts.stopped, 0);
  EXPECT_EQ(counts.answered, 2);
}

TEST_F(RecordReaderTest, ABackgroundReadWaitsForTheQueueAndGoesWithItsSlot) {
  const RecordReader::Slot busy = _reader->newSlot();
  const RecordReader::Slot ahead = _reader->newSlot();
  const RecordReader::Slot gone = _reader->newSlot();
  const RecordReader::Slot other = _reader->newSlot();
  _gate.hold();
  std::future<Ids> first = customerIds(busy, "busy", false);
  _gate.waitReached();
  std::future<Ids> replaced = customerIds(ahead, "replaced", true);
  std::future<Ids> cancelled = customerIds(gone, "cancelled", true);
  std::future<Ids> later = customerIds(other, "other", false);
  std::future<Ids> newer = customerIds(ahead, "newer", true);
  _reader->cancel(gone);
  _gate.release();
  _reader->waitIdle();
  // Posted before the read asked for, yet run after it; the older read of
  // its slot and the cancelled one never run.
  EXPECT_EQ(handed(), (std::vector<std::string>{"busy", "other", "newer"}));
  EXPECT_EQ(started("replaced") + started("cancelled"), 0);
  EXPECT_THROW(replaced.get(), std::future_error);
  EXPECT_THROW(cancelled.get(), std::future_error);
  EXPECT_EQ(newer.get(), (Ids{2, 1, 3}));
  const RecordReader::Counts counts = _reader->counts();
  EXPECT_EQ(counts.dropped, 2);
  EXPECT_EQ(counts.yielded, 0);
  EXPECT_EQ(counts.answered, 3);
}

TEST_F(RecordReaderTest, WaitingForTheReadsAskedForLeavesABackgroundOneRunning) {
  const RecordReader::Slot ahead = _reader->newSlot();
  const RecordReader::Slot asked = _reader->newSlot();
  _gate.hold();
  std::future<Ids> background = customerIds(ahead, "ahead", true);
  _gate.waitReached();
  _reader->waitAsked();
  EXPECT_EQ(_reader->counts().answered, 0);
  std::future<Ids> foreground = customerIds(asked, "asked", false);
  std::thread release([this] { _gate.release(); });
  _reader->waitAsked();
  release.join();
  // The background read may have run again since, never before it.
  EXPECT_EQ(foreground.get(), (Ids{2, 1, 3}));
  EXPECT_EQ(handed().front(), "asked");
  EXPECT_EQ(background.get(), (Ids{2, 1, 3}));
}

// However often reads are stopped, each at a different step of its
// statements, the connection is left outside any transaction: the next
// read begins its own.
TEST_F(RecordReaderTest, ReadsStoppedAtEveryStepLeaveNoTransactionOpen) {
  const RecordReader::Slot slot = _reader->newSlot();
  for (int round = 0; round < 40; ++round) {
    _gate.hold(round);
    std::future<Ids> stopped = listIds(slot, "customer");
    _gate.waitReached();
    std::future<Ids> newer = listIds(slot, "customer");
    _gate.release();
    ASSERT_EQ(newer.get(), (Ids{2, 1, 3})) << "round " << round;
  }
}

TEST_F(RecordReaderTest, OneAnswerSeesOneSnapshotWhileTheWriterCommits) {
  const RecordReader::Slot slot = _reader->newSlot();
  std::promise<void> firstRead;
  std::promise<void> written;
  std::shared_future<void> writtenFuture = written.get_future().share();
  std::promise<std::pair<std::int64_t, std::int64_t>> counts;
  _reader->post(slot, [&](RecordReads records) -> RecordReader::HandOver {
    const std::int64_t before = records.lists().count("customer");
    firstRead.set_value();
    writtenFuture.wait();
    const std::int64_t after = records.lists().count("customer");
    return [&counts, before, after] { counts.set_value({before, after}); };
  });
  firstRead.get_future().wait();
  // The writer commits beside the open read transaction without waiting.
  exec("INSERT INTO customer (id, name) VALUES (4, 'aaron')");
  written.set_value();
  EXPECT_EQ(counts.get_future().get(), std::make_pair(std::int64_t(3), std::int64_t(3)));
  EXPECT_EQ(listIds(slot, "customer").get(), (Ids{4, 2, 1, 3}));
}

// A read is given the reads of its Records alone: a closure over the whole
// Records is no read, and the reads offer no save.
template <typename Face>
concept Saves = requires(Face face) {
  face.save(std::string_view(), base::Json());
};
static_assert(Saves<Records&>);
static_assert(!Saves<RecordReads>);
static_assert(
    !std::is_constructible_v<RecordReader::Read, std::function<RecordReader::HandOver(Records&)>>);
static_assert(std::is_constructible_v<RecordReader::Read,
                                      std::function<RecordReader::HandOver(RecordReads)>>);

// Under the reads, the reader's engine refuses a write that reached it.
TEST_F(RecordReaderTest, TheReaderRefusesToWrite) {
  std::unique_ptr<CorvantaApp> reading = CorvantaApp::openReading(_folder);
  Records records(*reading);
  try {
    records.save("customer", base::Json{{"name", "zed"}});
    ADD_FAILURE() << "the reading engine wrote";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "attempt to write a readonly database");
  }
  EXPECT_EQ(_records->lists().count("customer"), 3);
}

TEST_F(RecordReaderTest, AFolderWithoutItsDatabaseFailsEveryRead) {
  RecordReader reader(_root + "/missing.vemilota");
  std::promise<bool> failed;
  reader.post(
      reader.newSlot(), [](RecordReads) -> RecordReader::HandOver { return {}; },
      [&failed](std::exception_ptr) { failed.set_value(true); });
  EXPECT_TRUE(failed.get_future().get());
  EXPECT_EQ(reader.counts().failed, 1);
}

}  // namespace
}  // namespace corvanta::testing
