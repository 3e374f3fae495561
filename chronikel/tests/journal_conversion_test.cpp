// A journal written by the version-1 layout (positions numbered through
// AUTOINCREMENT) is converted on open: every row and position is kept, and
// appends go on after the highest position.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/sqlite.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/exceptions.h"
#include "chronikel/sqlite_event_store.h"
#include "storage/journal_schema.h"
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

// Names no position, so AUTOINCREMENT assigns it and records the highest one in sqlite_sequence.
constexpr const char* kVersion1Insert =
    "INSERT INTO events (persistence_id, sequence_number, event_type, event_id, timestamp, "
    "schema_version, payload, metadata) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kVersion1SaveSnapshot =
    "INSERT OR REPLACE INTO snapshots (persistence_id, sequence_number, timestamp, state_type, "
    "schema_version, state, metadata) VALUES (?, ?, ?, ?, 1, ?, ?)";

// Every row of the three tables, as text, in key order.
std::vector<std::string> journalRows(base::Database& db) {
  std::vector<std::string> rows;
  // json_array folds a row into one text column, in which a NULL last_error stays distinct from an
  // empty text. The blobs go through hex because SQLite's JSON functions don't accept blob values.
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
  // The indexes SQLite makes for UNIQUE and PRIMARY KEY have a NULL sql, which would turn the
  // whole joined text into NULL without ifnull. Sorting by the text makes the result independent
  // of the order in which the entries were created.
  auto statement = db.prepare(
      "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '') FROM sqlite_master "
      "WHERE name <> 'sqlite_sequence' ORDER BY 1");
  while (statement.step()) entries.push_back(statement.getText(0));
  return entries;
}

// A query's one text answer.
std::string textOf(base::Database& db, std::string_view query) {
  auto statement = db.prepare(query);
  return statement.step() ? statement.getText(0) : "";
}

constexpr const char* kEventsTableText =
    "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'events'";
// The page where the table's tree starts tells the two ways of converting apart: it stays the same
// when the table is converted in place and changes when the rows are copied to a new table.
constexpr const char* kEventsRootPage =
    "SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = 'events'";

// Gives each test its own directory, event registry and hand-set clock. A test usually lays out a
// version-1 file, opens it through openStore, which converts it, and then looks at the file
// through a separate connection.
class JournalConversionTest : public ::testing::Test {
 protected:
  std::filesystem::path journalFile() const { return _dir / _fileName; }

  std::unique_ptr<SqliteEventStore> openStore() {
    return SqliteEventStore::open(journalFile(), _registry, _clock);
  }

  // A connection to a journal file the store has just created.
  base::Database newJournal() {
    // The store creates the file and is closed before the plain connection is opened, so the
    // result shows the layout of a journal that was never converted.
    const std::filesystem::path fresh = _dir / "fresh.sqlite";
    SqliteEventStore::open(fresh, _registry, _clock)->close();
    return base::Database(fresh.string());
  }

  // Lays the file out as version 1 did and appends the way it appended:
  // two streams interleaved, a snapshot and a projection checkpoint, then
  // `bulkEvents` events of a stream "bulk".
  void writeVersion1File(int bulkEvents = 0) {
    base::Database db(journalFile().string());
    // Has to come before the transaction, since SQLite can't switch to write-ahead logging inside
    // one. The mode is stored in the file and holds for later connections.
    db.exec("PRAGMA journal_mode = WAL");
    base::Transaction transaction(db);
    for (const char* statement : kVersion1Layout) db.exec(statement);
    // The layout version is kept in user_version; the tests expect 2 here after a conversion and 1
    // after a failed one.
    db.exec("PRAGMA user_version = 1");
    auto insert = db.prepare(kVersion1Insert);
    // These take positions 1 to 5: cart-1 has 1, 3 and 4, cart-2 has 2 and 5. Bulk events follow
    // from position 6.
    const std::vector<std::pair<std::string, std::int64_t>> appends = {
        {"cart-1", 1}, {"cart-2", 1}, {"cart-1", 2}, {"cart-1", 3}, {"cart-2", 2}};
    for (const auto& [stream, sequence] : appends) appendVersion1(insert, stream, sequence);
    for (int sequence = 1; sequence <= bulkEvents; ++sequence) {
      appendVersion1(insert, "bulk", sequence);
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

  // One append through version 1's insert statement.
  static void appendVersion1(base::Statement& insert, const std::string& stream,
                             std::int64_t sequence) {
    // The stream name becomes the item and the sequence number the count, so a row read back
    // through itemsOf shows where it belongs: the second event of cart-1 gives "cart-1#2".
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
    // SQLite takes new bindings only on a reset statement, and a reset keeps the old values, so
    // both calls are needed before the statement is used for the next row.
    insert.reset();
    insert.clearBindings();
  }

  testing::TempDir _dir;
  // Read anew by each call of journalFile, so a test can change it to work on several files in one
  // directory.
  std::string _fileName = "journal.sqlite";
  EventRegistry _registry = testing::testRegistry();
  base::ManualClock _clock;
};

std::vector<std::string> itemsOf(const std::vector<EventPtr>& events) {
  std::vector<std::string> out;
  for (const EventPtr& event : events) {
    // The cast to a reference throws if an event comes back as another type, which fails the test.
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
  // Five events, one snapshot and two checkpoints.
  ASSERT_EQ(before.size(), 8u);

  auto store = openStore();
  {
    base::Database db(journalFile().string());
    EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 2);
    EXPECT_EQ(journalRows(db), before);
    // The counter row is gone: positions now continue from the highest rowid in the table.
    EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_sequence"), 0);
  }
  EXPECT_EQ(itemsOf(store->getEvents("cart-1", 0)),
            (std::vector<std::string>{"cart-1#1", "cart-1#2", "cart-1#3"}));
  EXPECT_EQ(itemsOf(store->getEvents("cart-2", 1)), (std::vector<std::string>{"cart-2#2"}));
  const std::optional<SnapshotData> snapshot = store->loadSnapshot("cart-1");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->sequenceNumber, 2);

  std::vector<JournalEntry> appended;
  // Subscribed before the append, and read right after it: the entries must have been delivered by
  // the time persistEvents returns.
  store->journalEntries().subscribe([&](const JournalEntry& entry) { appended.push_back(entry); });
  store->persistEvents("cart-2", {itemAdded("cart-2", 3), itemAdded("cart-2", 4)}, 2);
  // The last argument is the sequence number the caller believes to be the highest. cart-1 stands
  // at 3, so 2 is refused, and the count of two entries below shows that the refused append
  // published nothing.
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
  // The events come first in journalRows, ordered by position, so the first five rows are the ones
  // from before the conversion; the two new events follow them.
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
  // The comparison includes the SQL text of each entry, so a converted table has to carry the same
  // CREATE statement as a new one, not just the same columns.
  EXPECT_EQ(journalSchema(converted), journalSchema(created));
  EXPECT_EQ(converted.scalar("PRAGMA integrity_check"), base::SqlValue(std::string("ok")));
  EXPECT_EQ(created.scalarInt("PRAGMA user_version"), 2);
  // SQLite creates this table along with the first AUTOINCREMENT table, so its absence shows that
  // the new layout doesn't use one.
  EXPECT_FALSE(created.tableExists("sqlite_sequence"));
}

// Refuses one action to a connection, as its authorizer: a statement of
// the given action on the given table or pragma (a pragma only when it sets
// a value).
struct Refusal {
  int action;
  std::string_view name;
};

int refuseAction(void* data, int action, const char* first, const char* second, const char*,
                 const char*) {
  const auto& refusal = *static_cast<const Refusal*>(data);
  const bool setsValue = action != SQLITE_PRAGMA || second != nullptr;
  return action == refusal.action && first != nullptr && first == refusal.name && setsValue
             ? SQLITE_DENY
             : SQLITE_OK;
}

TEST_F(JournalConversionTest, AFailedConversionLeavesTheVersion1File) {
  struct Case {
    const char* name;
    bool defensive;  // a connection that may not write the schema copies
    Refusal refusal;
  };
  // Each case stops the conversion at another statement. The first goes the copying way, the other
  // three the way that edits the schema in place.
  const Case cases[] = {
      // A table in the way of the copy makes it fail.
      {"copy", true, {SQLITE_INSERT, "events_converted"}},
      {"schema cookie", false, {SQLITE_PRAGMA, "schema_version"}},
      {"sequence row", false, {SQLITE_DELETE, "sqlite_sequence"}},
      {"version", false, {SQLITE_PRAGMA, "user_version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own for each case, so that none starts from what the case before left behind.
    _fileName = std::string(c.name) + ".sqlite";
    writeVersion1File();
    base::Database db(journalFile().string());
    if (c.defensive) db.exec("CREATE TABLE events_converted (x)");
    const std::vector<std::string> before = journalRows(db);
    const std::string tableText = textOf(db, kEventsTableText);
    // Set explicitly in both directions, because this switch decides which way the conversion
    // goes: a defensive connection can't edit the schema table directly.
    ASSERT_EQ(
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, c.defensive ? 1 : 0, nullptr),
        SQLITE_OK);
    // A copy that isn't const, since the authorizer takes a plain void pointer. It goes out of
    // scope before the connection does, so the authorizer has to be removed first.
    Refusal refusal = c.refusal;
    sqlite3_set_authorizer(db.handle(), refuseAction, &refusal);
    // Called directly rather than through openStore, because the authorizer and the defensive
    // switch belong to this one connection.
    EXPECT_THROW(detail::configureJournal(db), base::SqliteError);
    sqlite3_set_authorizer(db.handle(), nullptr, nullptr);

    // This setting belongs to the connection and isn't undone by a rollback, so the conversion has
    // to switch it off itself when it fails.
    EXPECT_EQ(db.scalarInt("PRAGMA writable_schema"), 0);
    EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 1);
    EXPECT_EQ(textOf(db, kEventsTableText), tableText);
    EXPECT_EQ(journalRows(db), before);
    // The connection reads the version-1 layout again: an append still
    // counts in sqlite_sequence.
    auto insert = db.prepare(kVersion1Insert);
    appendVersion1(insert, "cart-3", 1);
    EXPECT_EQ(db.scalarInt("SELECT seq FROM sqlite_sequence WHERE name = 'events'"), 6);
    // A second connection reads the schema from the file, so these checks don't depend on what the
    // first one holds in memory.
    base::Database other(journalFile().string());
    EXPECT_EQ(other.scalarInt("SELECT seq FROM sqlite_sequence WHERE name = 'events'"), 6);
    EXPECT_EQ(other.scalar("PRAGMA integrity_check"), base::SqlValue(std::string("ok")));
  }
}

TEST_F(JournalConversionTest, ConvertsInPlaceWithoutGrowingTheFile) {
  constexpr int kBulkEvents = 5000;
  writeVersion1File(kBulkEvents);
  std::vector<std::string> before;
  std::int64_t pagesBefore = 0;
  std::int64_t rootPage = 0;
  {
    base::Database db(journalFile().string());
    before = journalRows(db);
    pagesBefore = db.scalarInt("PRAGMA page_count");
    rootPage = db.scalarInt(kEventsRootPage);
  }
  // Makes the limits below meaningful: a copy of a table this large would add far more than two
  // pages.
  ASSERT_GT(pagesBefore, 100);

  // Has to stay open during the checks: when the last connection closes, SQLite normally writes
  // the log back into the file and deletes it, and its size could no longer be measured.
  auto store = openStore();
  {
    base::Database db(journalFile().string());
    EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 2);
    EXPECT_EQ(db.scalar("PRAGMA integrity_check"), base::SqlValue(std::string("ok")));
    EXPECT_EQ(journalRows(db), before);
    EXPECT_LE(db.scalarInt("PRAGMA page_count"), pagesBefore + 2);
    // Copying the rows and dropping the old table would leave its pages on the free list.
    EXPECT_EQ(db.scalarInt("PRAGMA freelist_count"), 0);
    EXPECT_EQ(db.scalarInt(kEventsRootPage), rootPage);
    // The write-ahead log holds the conversion's few pages, not the table.
    const std::int64_t pageSize = db.scalarInt("PRAGMA page_size");
    // A log has a header of 32 bytes, and each logged page one of 24, so this allows eight pages.
    // With pages of 4096 bytes that is 32 + 8 * 4120 = 32992 bytes.
    EXPECT_LE(std::filesystem::file_size(journalFile().string() + "-wal"),
              static_cast<std::uintmax_t>(32 + 8 * (pageSize + 24)));
  }

  std::vector<JournalEntry> appended;
  store->journalEntries().subscribe([&](const JournalEntry& entry) { appended.push_back(entry); });
  store->persistEvents("bulk", {itemAdded("bulk", kBulkEvents + 1)}, kBulkEvents);
  ASSERT_EQ(appended.size(), 1u);
  // The 5 events of the two carts, the 5000 bulk events and this one: 5006.
  EXPECT_EQ(appended[0].position, 5 + kBulkEvents + 1);
  EXPECT_EQ(store->getHighestSequenceNumber("bulk"), kBulkEvents + 1);
  store->close();
  base::Database db(journalFile().string());
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_sequence"), 0);
  EXPECT_EQ(db.scalar("PRAGMA integrity_check"), base::SqlValue(std::string("ok")));
}

TEST_F(JournalConversionTest, AConnectionThatMayNotWriteTheSchemaConvertsByCopying) {
  writeVersion1File();
  base::Database db(journalFile().string());
  const std::vector<std::string> before = journalRows(db);
  const std::int64_t rootPage = db.scalarInt(kEventsRootPage);
  // In defensive mode SQLite refuses direct writes to the schema table, so the in-place way is
  // closed and the conversion has to build a new table.
  ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr), SQLITE_OK);
  detail::configureJournal(db);

  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 2);
  EXPECT_EQ(journalRows(db), before);
  // A new root page proves that the copying way was taken; the rows and the layout must come out
  // the same as in place.
  EXPECT_NE(db.scalarInt(kEventsRootPage), rootPage);
  EXPECT_EQ(db.scalar("PRAGMA integrity_check"), base::SqlValue(std::string("ok")));
  base::Database created = newJournal();
  EXPECT_EQ(journalSchema(db), journalSchema(created));
}

TEST_F(JournalConversionTest, AConnectionOpenBeforeTheConversionReadsTheNewLayout) {
  writeVersion1File();
  base::Database early(journalFile().string());
  // Prepared before the conversion and kept, so that it holds a program compiled for the version-1
  // table.
  auto insert = early.prepare(kVersion1Insert);
  appendVersion1(insert, "early", 1);
  // The five events of the file and the one just appended.
  ASSERT_EQ(early.scalarInt("SELECT seq FROM sqlite_sequence WHERE name = 'events'"), 6);

  auto store = openStore();
  // Its statement prepared against version 1 runs against version 2: the
  // append takes the next rowid and no longer counts in sqlite_sequence.
  appendVersion1(insert, "early", 2);
  EXPECT_EQ(early.lastInsertRowId(), 7);
  EXPECT_EQ(early.scalarInt("SELECT count(*) FROM sqlite_sequence"), 0);
  base::Database created = newJournal();
  EXPECT_EQ(textOf(early, kEventsTableText), textOf(created, kEventsTableText));

  std::vector<JournalEntry> appended;
  store->journalEntries().subscribe([&](const JournalEntry& entry) { appended.push_back(entry); });
  store->persistEvents("early", {itemAdded("early", 3)}, 2);
  ASSERT_EQ(appended.size(), 1u);
  // Position 7 went to the other connection, so the store must take the next one from the file and
  // not from a count of its own.
  EXPECT_EQ(appended[0].position, 8);
  EXPECT_EQ(store->getHighestSequenceNumber("early"), 3);
  EXPECT_EQ(early.scalar("PRAGMA integrity_check"), base::SqlValue(std::string("ok")));
}

TEST_F(JournalConversionTest, ProcessesOpeningTheFileAtOnceConvertItOnce) {
  constexpr int kProcesses = 4;
  // The connection used here is closed again before the fork, as an SQLite connection must not be
  // carried into a child process.
  writeVersion1File();
  // Holds the children back: each blocks in read until the parent has started all of them, so that
  // they open the file as nearly at once as possible.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(gate[1]);
      char go = 0;
      // The exit code tells the outcomes apart: 0 for success, 1 for an exception, 3 when no byte
      // arrived through the pipe.
      int code = read(gate[0], &go, 1) == 1 ? 0 : 3;
      try {
        auto store = openStore();
        const std::string stream = "process-" + std::to_string(i);
        store->persistEvents(stream, {itemAdded(stream, 1)}, 0);
      } catch (...) {
        code = 1;
      }
      // Ends the child on the spot, so it neither returns into the test runner nor runs the
      // destructors of the fixture it shares with the parent's copy.
      _exit(code);
    }
    children.push_back(child);
  }
  close(gate[0]);
  // One byte for each child; the number of bytes counts, not their value.
  const char go[kProcesses] = {};
  ASSERT_EQ(write(gate[1], go, kProcesses), kProcesses);
  close(gate[1]);
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  base::Database db(journalFile().string());
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 2);
  EXPECT_EQ(db.scalar("PRAGMA integrity_check"), base::SqlValue(std::string("ok")));
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_sequence"), 0);
  // Four distinct positions above 5 with a maximum of 9 can only be 6, 7, 8 and 9: no append was
  // lost and no position skipped.
  EXPECT_EQ(db.scalarInt("SELECT count(DISTINCT position) FROM events WHERE position > 5"),
            kProcesses);
  EXPECT_EQ(db.scalarInt("SELECT max(position) FROM events"), 5 + kProcesses);
  base::Database created = newJournal();
  EXPECT_EQ(journalSchema(db), journalSchema(created));
  auto store = openStore();
  EXPECT_EQ(itemsOf(store->getEvents("cart-1", 0)),
            (std::vector<std::string>{"cart-1#1", "cart-1#2", "cart-1#3"}));
}

}  // namespace
}  // namespace chronikel
