// A journal written by the version-1 layout (positions numbered through
// AUTOINCREMENT) is converted on open: every row and position is kept, and
// appends go on after the highest position.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sqlite.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/exceptions.h"
#include "chronikel/sqlite_event_store.h"
#include "support/temp_dir.h"
#include "support/test_events.h"

namespace chronikel {
namespace {

using testing::ItemAdded;
using testing::itemAdded;

// The version-1 layout, statement for statement as that version ran it.
constexpr const char* kVersion1Layout[] = {
    "CREATE TABLE IF NOT EXISTS events ("
    "position INTEGER PRIMARY KEY AUTOINCREMENT, "
    "persistence_id TEXT NOT NULL, "
    "sequence_number INTEGER NOT NULL, "
    "event_type TEXT NOT NULL, "
    "event_id TEXT NOT NULL, "
    "timestamp INTEGER NOT NULL, "
    "schema_version INTEGER NOT NULL, "
    "payload BLOB NOT NULL, "
    "metadata BLOB NOT NULL, "
    "UNIQUE (persistence_id, sequence_number))",
    "CREATE TABLE IF NOT EXISTS snapshots ("
    "persistence_id TEXT PRIMARY KEY, "
    "sequence_number INTEGER NOT NULL, "
    "timestamp INTEGER NOT NULL, "
    "state_type TEXT NOT NULL, "
    "schema_version INTEGER NOT NULL, "
    "state BLOB NOT NULL, "
    "metadata BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS projection_checkpoints ("
    "projection_id TEXT PRIMARY KEY, "
    "last_processed_sequence INTEGER NOT NULL, "
    "status TEXT NOT NULL, "
    "last_error TEXT, "
    "last_updated INTEGER NOT NULL, "
    "events_processed INTEGER NOT NULL)",
};

constexpr const char* kVersion1Insert =
    "INSERT INTO events (persistence_id, sequence_number, event_type, event_id, timestamp, "
    "schema_version, payload, metadata) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kVersion1SaveSnapshot =
    "INSERT OR REPLACE INTO snapshots (persistence_id, sequence_number, timestamp, state_type, "
    "schema_version, state, metadata) VALUES (?, ?, ?, ?, 1, ?, ?)";

// Every row of the three tables, as text, in key order.
std::vector<std::string> journalRows(base::Database& db) {
  std::vector<std::string> rows;
  for (const char* query :
       {"SELECT json_array(position, persistence_id, sequence_number, event_type, event_id, "
        "timestamp, schema_version, hex(payload), hex(metadata)) FROM events ORDER BY position",
        "SELECT json_array(persistence_id, sequence_number, timestamp, state_type, "
        "schema_version, hex(state), hex(metadata)) FROM snapshots ORDER BY persistence_id",
        "SELECT json_array(projection_id, last_processed_sequence, status, last_error, "
        "last_updated, events_processed) FROM projection_checkpoints ORDER BY projection_id"}) {
    auto statement = db.prepare(query);
    while (statement.step()) rows.push_back(statement.getText(0));
  }
  return rows;
}

// type, name, table and SQL of every schema entry but sqlite_sequence,
// which a converted file keeps empty (SQLite does not drop it).
std::vector<std::string> journalSchema(base::Database& db) {
  std::vector<std::string> entries;
  auto statement = db.prepare(
      "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '') FROM sqlite_master "
      "WHERE name <> 'sqlite_sequence' ORDER BY 1");
  while (statement.step()) entries.push_back(statement.getText(0));
  return entries;
}

class JournalConversionTest : public ::testing::Test {
 protected:
  std::filesystem::path journalFile() const { return _dir / "journal.sqlite"; }

  std::unique_ptr<SqliteEventStore> openStore() {
    return SqliteEventStore::open(journalFile(), _registry, _clock);
  }

  // Lays the file out as version 1 did and appends the way it appended:
  // two streams interleaved, a snapshot and a projection checkpoint.
  void writeVersion1File() {
    base::Database db(journalFile().string());
    db.exec("PRAGMA journal_mode = WAL");
    base::Transaction transaction(db);
    for (const char* statement : kVersion1Layout) db.exec(statement);
    db.exec("PRAGMA user_version = 1");
    auto insert = db.prepare(kVersion1Insert);
    const std::vector<std::pair<std::string, std::int64_t>> appends = {
        {"cart-1", 1}, {"cart-2", 1}, {"cart-1", 2}, {"cart-1", 3}, {"cart-2", 2}};
    for (const auto& [stream, sequence] : appends) {
      const auto event = itemAdded(stream, sequence);
      insert.bind(1, stream)
          .bind(2, sequence)
          .bind(3, event->typeName())
          .bind(4, event->eventId())
          .bind(5, event->timestamp().microsSinceEpoch())
          .bind(6, 1)
          .bind(7, CborSerializer::serializeEvent(*event))
          .bind(8, CborSerializer::serializeMetadata(event->persistableMetadata()));
      insert.exec();
      insert.reset();
      insert.clearBindings();
    }
    auto snapshot = db.prepare(kVersion1SaveSnapshot);
    snapshot.bind(1, std::string_view("cart-1"))
        .bind(2, 2)
        .bind(3, 1234567)
        .bind(4, std::string_view("CartState"))
        .bind(5, CborSerializer::serializeState(testing::CartState(2, 5)))
        .bind(6, CborSerializer::serializeMetadata(ValueMap()));
    snapshot.exec();
    db.exec(
        "INSERT INTO projection_checkpoints VALUES ('carts', 4, 'running', NULL, 1234567, 4), "
        "('totals', 2, 'failed', 'no such cart', 7654321, 2)");
    transaction.commit();
  }

  testing::TempDir _dir;
  EventRegistry _registry = testing::testRegistry();
  base::ManualClock _clock;
};

std::vector<std::string> itemsOf(const std::vector<EventPtr>& events) {
  std::vector<std::string> out;
  for (const EventPtr& event : events) {
    const auto& item = dynamic_cast<const ItemAdded&>(*event);
    out.push_back(item.item() + "#" + std::to_string(item.count()));
  }
  return out;
}

TEST_F(JournalConversionTest, KeepsEveryRowAndPositionAndAppendsAfterThem) {
  writeVersion1File();
  std::vector<std::string> before;
  {
    base::Database db(journalFile().string());
    before = journalRows(db);
    ASSERT_EQ(db.scalarInt("SELECT seq FROM sqlite_sequence WHERE name = 'events'"), 5);
  }
  ASSERT_EQ(before.size(), 8u);

  auto store = openStore();
  {
    base::Database db(journalFile().string());
    EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 2);
    EXPECT_EQ(journalRows(db), before);
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_sequence"), 0);
  }
  EXPECT_EQ(itemsOf(store->getEvents("cart-1", 0)),
            (std::vector<std::string>{"cart-1#1", "cart-1#2", "cart-1#3"}));
  EXPECT_EQ(itemsOf(store->getEvents("cart-2", 1)), (std::vector<std::string>{"cart-2#2"}));
  const std::optional<SnapshotData> snapshot = store->loadSnapshot("cart-1");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->sequenceNumber, 2);

  std::vector<JournalEntry> appended;
  store->journalEntries().subscribe([&](const JournalEntry& entry) { appended.push_back(entry); });
  store->persistEvents("cart-2", {itemAdded("cart-2", 3), itemAdded("cart-2", 4)}, 2);
  EXPECT_THROW(store->persistEvents("cart-1", {itemAdded("late")}, 2), ConcurrencyException);
  ASSERT_EQ(appended.size(), 2u);
  EXPECT_EQ(appended[0].position, 6);
  EXPECT_EQ(appended[1].position, 7);
  EXPECT_EQ(itemsOf(store->getEvents("cart-2", 0)),
            (std::vector<std::string>{"cart-2#1", "cart-2#2", "cart-2#3", "cart-2#4"}));
  EXPECT_EQ(store->getHighestSequenceNumber("cart-2"), 4);
  store->close();

  // Opened again, the converted file is left as it is.
  base::Database db(journalFile().string());
  const std::vector<std::string> after = journalRows(db);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 5),
            std::vector<std::string>(before.begin(), before.begin() + 5));
  openStore()->close();
  EXPECT_EQ(journalRows(db), after);
}

TEST_F(JournalConversionTest, ConvertedFileHasTheLayoutOfANewOne) {
  writeVersion1File();
  openStore()->close();
  const std::filesystem::path fresh = _dir / "fresh.sqlite";
  SqliteEventStore::open(fresh, _registry, _clock)->close();
  base::Database converted(journalFile().string());
  base::Database created(fresh.string());
  EXPECT_EQ(journalSchema(converted), journalSchema(created));
  EXPECT_EQ(created.scalarInt("PRAGMA user_version"), 2);
  EXPECT_FALSE(created.tableExists("sqlite_sequence"));
}

TEST_F(JournalConversionTest, AFailedConversionLeavesTheVersion1File) {
  writeVersion1File();
  std::vector<std::string> before;
  {
    base::Database db(journalFile().string());
    // A table in the way of the conversion's copy makes it fail.
    db.exec("CREATE TABLE events_converted (x)");
    before = journalRows(db);
  }
  EXPECT_THROW(openStore(), base::SqliteError);
  base::Database db(journalFile().string());
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 1);
  EXPECT_EQ(journalRows(db), before);
  EXPECT_EQ(db.scalarInt("SELECT seq FROM sqlite_sequence WHERE name = 'events'"), 5);
}

}  // namespace
}  // namespace chronikel
