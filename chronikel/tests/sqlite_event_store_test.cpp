/*
 * Checks the SQLite event store on a real journal file: versioned appends, reads, published
 * entries, snapshots, size limits, schema checks and closing. Tests go through the store's own
 * calls, and some open a second raw connection to the same file to inspect rows, damage them or
 * set a schema version. Failed appends are followed by a look at the highest sequence number,
 * because a batch must be stored whole or not at all. Many tests match complete exception texts,
 * nested causes included, so rewording a message breaks them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/log.h"
#include "base/sqlite.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/exceptions.h"
#include "chronikel/limits.h"
#include "chronikel/sqlite_event_store.h"
#include "support/temp_dir.h"
#include "support/test_events.h"

namespace chronikel {
namespace {

using testing::BlobAttached;
using testing::ItemAdded;
using testing::itemAdded;

class SqliteEventStoreTest : public ::testing::Test {
 protected:
  // Each call opens another store on the same file, which lets tests play a second writer or a
  // restart.
  std::unique_ptr<SqliteEventStore> openStore() {
    return SqliteEventStore::open(_dir / "journal.sqlite", _registry, _clock);
  }
  // Numbers the events from first upwards, so items(2, 4) carries counts 4 and 5 and the order can
  // be checked after reading.
  std::vector<EventPtr> items(int count, int first = 1) {
    std::vector<EventPtr> events;
    for (int i = 0; i < count; ++i) events.push_back(itemAdded("item", first + i));
    return events;
  }
  // The reference cast throws if an event reads back as another type, which fails the test.
  static std::vector<std::int64_t> counts(const std::vector<EventPtr>& events) {
    std::vector<std::int64_t> out;
    for (const EventPtr& e : events) out.push_back(dynamic_cast<const ItemAdded&>(*e).count());
    return out;
  }

  testing::TempDir _dir;
  EventRegistry _registry = testing::testRegistry();
  base::ManualClock _clock;
};

TEST_F(SqliteEventStoreTest, AppendsInOrderAndReadsBack) {
  auto store = openStore();
  EXPECT_EQ(store->getHighestSequenceNumber("cart-1"), 0);
  store->persistEvents("cart-1", items(3), 0);
  EXPECT_EQ(store->getHighestSequenceNumber("cart-1"), 3);
  // The expected version is the head before the append: 3 after the first batch, 5 after this one.
  // Every id has its own sequence, so cart-2 starts again from 0.
  store->persistEvents("cart-1", items(2, 4), 3);
  store->persistEvents("cart-2", items(1, 100), 0);
  EXPECT_EQ(counts(store->getEvents("cart-1", 0)), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // The starting number is exclusive: 3 yields events 4 and 5, and 5 yields nothing.
  EXPECT_EQ(counts(store->getEvents("cart-1", 3)), (std::vector<std::int64_t>{4, 5}));
  EXPECT_TRUE(store->getEvents("cart-1", 5).empty());
  EXPECT_TRUE(store->getEvents("nobody", 0).empty());
  // An empty batch is accepted without a version check; 99 would otherwise conflict with the head
  // at 5.
  store->persistEvents("cart-1", {}, 99);
  EXPECT_EQ(store->getHighestSequenceNumber("cart-1"), 5);
}

TEST_F(SqliteEventStoreTest, EventsReadBackWithTheirFields) {
  auto store = openStore();
  auto event = std::make_shared<ItemAdded>(
      "pear", 7,
      Event::Fields{
          .eventId = "evt_x", .metadata = {{"by", "ann"}}, .timestamp = DateTime(1234567, false)});
  store->persistEvents("p", {event}, 0);
  const auto back = store->getEvents("p", 0);
  ASSERT_EQ(back.size(), 1u);
  const auto& typed = dynamic_cast<const ItemAdded&>(*back[0]);
  EXPECT_EQ(typed.eventId(), "evt_x");
  EXPECT_EQ(typed.timestamp(), DateTime(1234567, false));
  EXPECT_EQ(typed.metadata(), (Metadata{{"by", "ann"}}));
  EXPECT_EQ(typed.item(), "pear");

  // A separate connection, opened while the store is still open, sees the row because the append
  // has been committed.
  base::Database raw((_dir / "journal.sqlite").string());
  base::Statement row(raw,
                      "SELECT position, sequence_number, event_type, event_id, timestamp, "
                      "schema_version, payload, metadata FROM events");
  ASSERT_TRUE(row.step());
  // Column indexes start at 0, so 1 is sequence_number.
  EXPECT_EQ(row.getInt(1), 1);
  EXPECT_EQ(row.getText(2), "ItemAdded");
  EXPECT_EQ(row.getText(3), "evt_x");
  EXPECT_EQ(row.getInt(4), 1234567);
  EXPECT_EQ(row.getInt(5), 1);
  EXPECT_EQ(row.getBlob(6), CborSerializer::serializeEvent(*event));
  EXPECT_EQ(row.getBlob(7), CborSerializer::serializeMetadata({{"by", "ann"}}));
}

TEST_F(SqliteEventStoreTest, StaleVersionStoresAndPublishesNothing) {
  auto store = openStore();
  store->persistEvents("p", items(5), 0);
  int published = 0;
  // Subscribed after the first five events, so the counter covers just the rejected append.
  store->journalEntries().subscribe([&](const JournalEntry&) { ++published; });
  try {
    store->persistEvents("p", items(2), 3);
    FAIL() << "no failure";
  } catch (const ConcurrencyException& e) {
    EXPECT_STREQ(e.what(), "ConcurrencyException: Expected version 3, but current version is 5");
  }
  EXPECT_EQ(store->getHighestSequenceNumber("p"), 5);
  EXPECT_EQ(published, 0);
}

TEST_F(SqliteEventStoreTest, PublishesEntriesAfterCommit) {
  auto store = openStore();
  std::vector<JournalEntry> entries;
  store->journalEntries().subscribe([&](const JournalEntry& entry) { entries.push_back(entry); });
  store->persistEvents("p", items(2), 0);
  ASSERT_EQ(entries.size(), 2u);
  // In a fresh journal holding one id, the second event has both sequence number and position 2.
  EXPECT_EQ(entries[1].sequenceNumber, 2);
  EXPECT_EQ(entries[1].position, 2);
  EXPECT_EQ(entries[0].eventType, "ItemAdded");
}

// The batch is committed before anyone hears of it: a failing listener must
// not turn the acknowledged append into a reported failure.
TEST_F(SqliteEventStoreTest, FailingListenerDoesNotFailACommittedAppend) {
  auto store = openStore();
  int heard = 0;
  store->journalEntries().subscribe([](const JournalEntry&) { throw std::runtime_error("deaf"); });
  // Subscribed after the throwing listener and expected to hear both entries, so a failure must be
  // contained per listener and per entry.
  store->journalEntries().subscribe([&](const JournalEntry&) { ++heard; });
  base::LogCapture capture;
  EXPECT_NO_THROW(store->persistEvents("p", items(2), 0));
  EXPECT_EQ(store->getHighestSequenceNumber("p"), 2);
  EXPECT_EQ(heard, 2);
  EXPECT_TRUE(capture.contains("chronikel.SqliteEventStore",
                               "Journal entry listener failed for p at seq 1: deaf"));
  // The expected version is 2: the append that upset the listener counts in full, and a caller
  // that retried it with version 0 would meet a conflict.
  store->persistEvents("p", items(1), 2);
  EXPECT_EQ(store->getHighestSequenceNumber("p"), 3);
}

TEST_F(SqliteEventStoreTest, SecondWriterOnTheSameFileLosesTheVersionCheck) {
  auto first = openStore();
  // Both stores are open before either writes. The second must therefore check against the head in
  // the file, not one remembered from opening.
  auto second = openStore();
  first->persistEvents("p", items(1), 0);
  EXPECT_THROW(second->persistEvents("p", items(1), 0), ConcurrencyException);
  EXPECT_EQ(counts(second->getEvents("p", 0)), (std::vector<std::int64_t>{1}));
}

std::shared_ptr<BlobAttached> blobEvent(std::size_t size) {
  // Id and timestamp are fixed so that the encoded size varies with the blob alone.
  return std::make_shared<BlobAttached>(
      Bytes(size, 0x5a), Event::Fields{.eventId = "evt_blob", .timestamp = DateTime(0, true)});
}

// A blob size whose event encodes to exactly the wanted total (payload plus
// the one byte of empty metadata).
std::size_t blobSizeFor(std::size_t total) {
  // The probe is close to the size sought, so both lengths take the same five-byte CBOR header and
  // each extra blob byte adds exactly one encoded byte. If the probe came to 15,000,100 in total,
  // a target of 15,728,640 would need 728,540 more blob bytes.
  const std::size_t probe = 15'000'000;
  const std::size_t probeTotal = CborSerializer::serializeEvent(*blobEvent(probe)).size() + 1;
  return probe + (total - probeTotal);
}

TEST_F(SqliteEventStoreTest, SizeLimitIsInclusiveAndStopsTheWholeBatch) {
  auto store = openStore();
  const std::size_t atLimit = blobSizeFor(kMaxEncodedBytes);
  try {
    // The first event would fit, yet the head stays at 0: one oversized event refuses the batch.
    store->persistEvents("p", {itemAdded("first"), blobEvent(atLimit + 1)}, 0);
    FAIL() << "no failure";
  } catch (const EventTooLargeException& e) {
    EXPECT_STREQ(
        e.what(),
        "EventStoreException: BlobAttached is 15728641 bytes encoded; the journal takes at "
        "most 15728640");
  }
  EXPECT_EQ(store->getHighestSequenceNumber("p"), 0);
  store->persistEvents("p", {itemAdded("first"), blobEvent(atLimit)}, 0);
  EXPECT_EQ(store->getHighestSequenceNumber("p"), 2);
}

TEST_F(SqliteEventStoreTest, UnwritableEventFailsWithItsSerializationError) {
  auto store = openStore();
  // The writable event comes first, so a store that inserted while encoding without rolling back
  // would leave it behind.
  EXPECT_THROW(
      store->persistEvents("p", {itemAdded("a"), std::make_shared<testing::Unwritable>()}, 0),
      EventSerializationException);
  EXPECT_EQ(store->getHighestSequenceNumber("p"), 0);
}

// Text that is no UTF-8 would be stored but could never be read back, so
// the journal refuses it up front, whether in a value or in a key.
TEST_F(SqliteEventStoreTest, TextThatIsNoUtf8IsRefusedBeforeStoring) {
  auto store = openStore();
  // Three places for bad text: an item value, a metadata key and a key in a nested map. They break
  // UTF-8 differently: 0xff occurs in no valid text, 0xc3 needs a continuation byte after it, and
  // ed a0 80 would encode a surrogate.
  const std::vector<EventPtr> batches[] = {
      {itemAdded("a"), itemAdded("bad \xff text")},
      {std::make_shared<ItemAdded>("a", 1, Event::Fields{.metadata = {{"\xc3(", 1}}})},
      {std::make_shared<ItemAdded>(
          "a", 1, Event::Fields{.metadata = {{"m", ValueMap{{"\xed\xa0\x80", 1}}}}})},
  };
  for (const auto& batch : batches) {
    try {
      store->persistEvents("p", batch, 0);
      // ADD_FAILURE lets the loop go on to the remaining batches, where FAIL would leave the test.
      ADD_FAILURE() << "no failure";
    } catch (const ChronikelException& e) {
      EXPECT_STREQ(e.what(),
                   "EventSerializationException: Failed to serialize event ItemAdded (caused by: "
                   "CBOR text string is not valid UTF-8)");
    }
  }
  EXPECT_EQ(store->getHighestSequenceNumber("p"), 0);
  try {
    store->saveSnapshot("p", Value(ValueMap{{"name", "\x80"}}), 0);
    FAIL() << "no failure";
  } catch (const EventStoreException& e) {
    // Snapshot errors are wrapped twice: the encoder's message inside a state serialization error,
    // and that inside the store's own exception naming the id.
    EXPECT_STREQ(e.what(),
                 "EventStoreException: Failed to save snapshot for p (caused by: "
                 "StateSerializationException: Failed to serialize state Map (caused by: CBOR "
                 "text string is not valid UTF-8))");
  }
  EXPECT_FALSE(store->loadSnapshot("p").has_value());
  // Valid non-ASCII text must still pass. The literal is split because a \x escape takes in all
  // hex digits that follow, so the e would become part of \x9f.
  store->persistEvents("p",
                       {itemAdded("gr\xc3\xbc\xc3\x9f"
                                  "e")},
                       0);
  EXPECT_EQ(dynamic_cast<const ItemAdded&>(*store->getEvents("p", 0).at(0)).item(),
            "gr\xc3\xbc\xc3\x9f"
            "e");
}

TEST_F(SqliteEventStoreTest, DamagedRowFailsTheWholeRead) {
  auto store = openStore();
  auto event = std::make_shared<ItemAdded>("a", 1, Event::Fields{.eventId = "evt_bad"});
  store->persistEvents("p", {itemAdded("ok"), event}, 0);
  {
    // The block closes this connection before the store reads the file again.
    base::Database raw((_dir / "journal.sqlite").string());
    raw.exec("UPDATE events SET payload = x'a16474797065' WHERE event_id = 'evt_bad'");
  }
  try {
    // The intact first event is not returned either; a caller gets the full history or an
    // exception, not a shortened list.
    store->getEvents("p", 0);
    FAIL() << "no failure";
  } catch (const EventStoreException& e) {
    // rfind with position 0 tests for a prefix, which leaves the decoder's closing detail open.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "EventStoreException: Failed to deserialize event evt_bad of type ItemAdded "
                  "(caused by: EventDeserializationException: Failed to deserialize event of type "
                  "ItemAdded (caused by: Malformed CBOR",
                  0),
              0u)
        << e.what();
  }
}

TEST_F(SqliteEventStoreTest, SnapshotsReplaceEachOther) {
  auto store = openStore();
  EXPECT_FALSE(store->loadSnapshot("p").has_value());
  // Nothing was journaled for p, so saving does not compare the sequence number with the journal.
  store->saveSnapshot("p", testing::CartState(1, 1), 10);
  _clock.advance(std::chrono::seconds(5));
  store->saveSnapshot("p", Value(ValueMap{{"items", 4}}), 20);
  auto loaded = store->loadSnapshot("p");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->sequenceNumber, 20);
  EXPECT_EQ(loaded->state, Value(ValueMap{{"items", 4}}));
  EXPECT_EQ(loaded->timestamp, DateTime::nowLocal(_clock));

  base::Database raw((_dir / "journal.sqlite").string());
  EXPECT_EQ(raw.scalarInt("SELECT COUNT(*) FROM snapshots"), 1);
  EXPECT_EQ(std::get<std::string>(*raw.scalar("SELECT state_type FROM snapshots")), "Map");
  // 0xa0 is the CBOR encoding of an empty map: missing metadata is stored as that, not as NULL.
  EXPECT_EQ(std::get<base::Blob>(*raw.scalar("SELECT metadata FROM snapshots")), base::Blob{0xa0});
}

TEST_F(SqliteEventStoreTest, OversizedSnapshotIsRefused) {
  auto store = openStore();
  // The blob alone fills the limit. The map header (1 byte), the key (5) and the blob's length
  // header (5) add 11, hence 15728651 in the message.
  const Value big = ValueMap{{"blob", Bytes(kMaxEncodedBytes, 0)}};
  try {
    store->saveSnapshot("p", big, 1);
    FAIL() << "no failure";
  } catch (const EventStoreException& e) {
    EXPECT_STREQ(e.what(),
                 "EventStoreException: Failed to save snapshot for p (caused by: "
                 "EventStoreException: Snapshot of p is 15728651 bytes encoded; at most 15728640 "
                 "are stored)");
  }
  EXPECT_FALSE(store->loadSnapshot("p").has_value());
}

TEST_F(SqliteEventStoreTest, ClosedStoreRefusesWork) {
  auto store = openStore();
  store->close();
  // Closing twice is allowed.
  store->close();
  try {
    store->getEvents("p", 0);
    FAIL() << "no failure";
  } catch (const EventStoreException& e) {
    EXPECT_STREQ(e.what(), "EventStoreException: The event store is closed");
    // Reads raise the closed error directly, whereas saveSnapshot below wraps it as the cause of
    // its own failure.
    EXPECT_FALSE(e.hasCause());
  }
  // An empty batch returns before the closed check, so it succeeds even here.
  EXPECT_NO_THROW(store->persistEvents("p", {}, 0));
  EXPECT_THROW(store->persistEvents("p", items(1), 0), EventStoreException);
  EXPECT_THROW(store->getHighestSequenceNumber("p"), EventStoreException);
  EXPECT_THROW(store->loadSnapshot("p"), EventStoreException);
  try {
    store->saveSnapshot("p", testing::CartState(1), 1);
    FAIL() << "no failure";
  } catch (const EventStoreException& e) {
    EXPECT_STREQ(e.what(),
                 "EventStoreException: Failed to save snapshot for p (caused by: "
                 "EventStoreException: The event store is closed)");
  }
}

TEST_F(SqliteEventStoreTest, NewerSchemaIsRefused) {
  const auto path = _dir / "journal.sqlite";
  {
    // Creates a database that has a version number but no tables, so the refusal can rest on the
    // number alone.
    base::Database raw(path.string());
    raw.exec("PRAGMA user_version = 3");
  }
  try {
    openStore();
    FAIL() << "no failure";
  } catch (const EventStoreException& e) {
    EXPECT_STREQ(e.what(),
                 "EventStoreException: The journal is at schema version 3; this chronikel reads up "
                 "to 2");
  }
  base::Database raw(path.string());
  // The version is checked before any table is created, and a refused file keeps its number.
  EXPECT_FALSE(raw.tableExists("events"));
  EXPECT_EQ(raw.scalarInt("PRAGMA user_version"), 3);
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SqliteEventStoreTest, SchemaAndReopening) {
  // The temporary store is destroyed at the end of this statement, so the bytes below are read
  // with no store open.
  openStore()->persistEvents("p", items(1), 0);
  const auto path = _dir / "journal.sqlite";
  const std::string before = fileBytes(path);
  openStore()->close();
  // Opening a journal that is already current must leave the main database file byte for byte as
  // it was.
  EXPECT_EQ(fileBytes(path), before);

  base::Database raw(path.string());
  EXPECT_EQ(raw.scalarInt("PRAGMA user_version"), 2);
  // WAL mode is kept in the database file, so a plain connection reports it too.
  EXPECT_EQ(std::get<std::string>(*raw.scalar("PRAGMA journal_mode")), "wal");
  std::vector<std::string> columns;
  base::Statement info(raw, "SELECT name, type FROM pragma_table_info('projection_checkpoints')");
  while (info.step()) columns.push_back(info.getText(0) + " " + info.getText(1));
  EXPECT_EQ(columns, (std::vector<std::string>{
                         "projection_id TEXT", "last_processed_sequence INTEGER", "status TEXT",
                         "last_error TEXT", "last_updated INTEGER", "events_processed INTEGER"}));
  // Indexes that SQLite builds itself for PRIMARY KEY or UNIQUE have a NULL sql column. The count
  // therefore covers explicitly created indexes, and there must be none.
  EXPECT_EQ(
      raw.scalarInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
      0);
}

TEST_F(SqliteEventStoreTest, MissingFoldersAreCreated) {
  auto store = SqliteEventStore::open(_dir / "a" / "b" / "journal.sqlite", _registry, _clock);
  EXPECT_TRUE(std::filesystem::exists(_dir / "a" / "b" / "journal.sqlite"));
}

}  // namespace
}  // namespace chronikel
