// Files written with the lease in a table of its own (layout version 2) are
// converted on open, and every entry goes on as it would have; the lookups
// of the current layout go through an index.

#include <filesystem>

#include <gtest/gtest.h>

#include "holdra/queue.h"
#include "holdra/sqlite_storage.h"
#include "storage/entry_sql.h"
#include "support/recording_clock.h"
#include "support/temp_dir.h"

namespace holdra {
namespace {

using namespace std::chrono_literals;

// The layout as version 2 wrote it: the entries, their five indexes, and the
// lock table with its expiry index.
constexpr const char* kVersion2Layout =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE queues (name TEXT PRIMARY KEY);"
    "CREATE TABLE queue_entries (id TEXT NOT NULL, queue_name TEXT NOT NULL,"
    " data TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
    " expires_at INTEGER, scheduled_for INTEGER, next_retry_at INTEGER,"
    " attempts INTEGER NOT NULL DEFAULT 0, priority INTEGER NOT NULL DEFAULT 0,"
    " status TEXT NOT NULL DEFAULT 'pending', error_message TEXT,"
    " PRIMARY KEY (queue_name, id), FOREIGN KEY (queue_name) REFERENCES queues(name));"
    "CREATE INDEX idx_queue_entries_retrieval"
    " ON queue_entries (queue_name, status, priority, created_at);"
    "CREATE INDEX idx_queue_entries_expiration"
    " ON queue_entries (expires_at) WHERE expires_at IS NOT NULL;"
    "CREATE INDEX idx_queue_entries_queue_expiration"
    " ON queue_entries (queue_name, expires_at) WHERE expires_at IS NOT NULL;"
    "CREATE INDEX idx_queue_entries_retry"
    " ON queue_entries (next_retry_at) WHERE next_retry_at IS NOT NULL;"
    "CREATE INDEX idx_queue_entries_scheduled"
    " ON queue_entries (scheduled_for) WHERE scheduled_for IS NOT NULL;"
    "CREATE TABLE queue_locks (queue_name TEXT NOT NULL, entry_id TEXT NOT NULL,"
    " lock_id TEXT NOT NULL, acquired_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,"
    " PRIMARY KEY (queue_name, entry_id));"
    "CREATE INDEX idx_queue_locks_expiration ON queue_locks (expires_at);"
    "PRAGMA user_version = 2";

// Builds a version-2 file by hand, opens it through the storage, which converts it, and describes
// entries as short strings. Times are offsets from _now, which is fixed at construction, so an
// expected string stays valid after a test has advanced the clock.
class LeaseLayoutTest : public ::testing::Test {
 protected:
  // Reads _clock, which is already built because it is declared before _now; members are
  // initialised in order of declaration, whatever this list says.
  LeaseLayoutTest() : _now(base::toUnixMillis(_clock.now())) {}

  std::string path() const { return (_dir / "holdra/queue.sqlite").string(); }

  // A version-2 file of queue "jobs": entries of every kind, relative to now
  // (`t` is now in milliseconds).
  void writeVersion2File() {
    // SQLite creates a missing file but not a missing directory.
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
    base::Database db(path());
    db.exec(kVersion2Layout);
    // The entries refer to this row through their foreign key, so it goes in first.
    db.exec("INSERT INTO queues VALUES ('jobs')");
    base::Statement insert(db,
                           "INSERT INTO queue_entries (id, queue_name, data, created_at,"
                           " updated_at, expires_at, scheduled_for, attempts, status,"
                           " error_message) VALUES (?, 'jobs', ?, ?, ?, ?, ?, ?, ?, ?)");
    // Times are milliseconds: age counts back from now, the two optional ones count forward, and
    // an empty one becomes NULL.
    struct Row {
      const char* id;
      std::int64_t age;
      std::optional<std::int64_t> expiresIn;
      std::optional<std::int64_t> scheduledIn;
      int attempts;
      const char* status;
      std::optional<std::string> error;
    };
    // The ages fall from top to bottom, so at equal priority this is also the order of delivery.
    // "orphan" is processing but gets no lock row below, and its 4 attempts put it one loss away
    // from the dead letters.
    const Row rows[] = {
        {"pend", 50, {}, {}, 0, "pending", {}},
        {"live", 40, {}, {}, 0, "processing", {}},
        {"held", 35, {}, {}, 0, "processing", {}},
        {"lapsed", 30, {}, {}, 1, "processing", {}},
        {"orphan", 20, {}, {}, 4, "processing", {}},
        {"dead", 10, {}, {}, 1, "deadLetter", std::string("boom")},
        {"later", 5, {}, 60'000, 0, "pending", {}},
        {"soon", 4, 30'000, {}, 0, "pending", {}},
    };
    for (const Row& row : rows) {
      // A statement that has run must be reset before SQLite accepts new bindings for it.
      insert.reset();
      insert.bind(1, row.id).bind(2, "{\"id\":\"" + std::string(row.id) + "\"}");
      insert.bind(3, _now - row.age).bind(4, _now - row.age);
      // For "soon" this gives now + 30000; for a row without an expiry the empty optional is bound
      // as NULL.
      insert.bind(5, row.expiresIn ? std::optional(_now + *row.expiresIn) : std::nullopt);
      insert.bind(6, row.scheduledIn ? std::optional(_now + *row.scheduledIn) : std::nullopt);
      insert.bind(7, row.attempts).bind(8, row.status).bind(9, row.error);
      insert.exec();
    }
    base::Statement lock(db, "INSERT INTO queue_locks VALUES ('jobs', ?, ?, ?, ?)");
    // The last value is the lease end relative to now. "lapsed" ended 1 ms ago, and "ghost" names
    // an entry that does not exist, so the conversion meets a lock with nowhere to go.
    const std::tuple<const char*, const char*, std::int64_t> locks[] = {
        {"live", "jobs_live_old", 100'000},
        {"held", "jobs_held_old", 100'000},
        {"lapsed", "jobs_lapsed_old", -1},
        {"ghost", "jobs_ghost_old", 100'000},
    };
    for (const auto& [id, lockId, expiresIn] : locks) {
      lock.reset();
      lock.bind(1, id).bind(2, lockId).bind(3, _now - 1000).bind(4, _now + expiresIn);
      lock.exec();
    }
  }

  std::unique_ptr<SQLiteStorage> open() {
    StorageOptions options;
    // The storage gets a pointer to the fixture's clock. Tests keep the storage in a local
    // variable, so it is gone before the clock is destroyed.
    options.clock = &_clock;
    return std::make_unique<SQLiteStorage>(path(), options);
  }

  // `status attempts locked_by lock_expires_at-now error`, for one entry.
  std::string state(SQLiteStorage& storage, const std::string& id) {
    base::Statement select(storage.database(),
                           "SELECT status, attempts, locked_by, lock_expires_at, error_message"
                           " FROM queue_entries WHERE queue_name = 'jobs' AND id = ?");
    select.bind(1, id);
    // No row means no such entry, which the tests use to show that a stray lock did not create
    // one.
    if (!select.step()) return "<none>";
    std::string out = select.getText(0) + " " + std::to_string(select.getInt(1));
    out += select.isNull(2) ? " -" : " " + select.getText(2);
    // Subtracting _now makes the lease end a fixed number: a lease stored as now + 100000 prints
    // as 100000, and one that ended 1 ms before prints as -1. NULL prints as a dash.
    out += select.isNull(3) ? " -" : " " + std::to_string(select.getInt(3) - _now);
    // The error is appended when there is one, with no dash in its place otherwise, so a plain
    // pending entry reads "pending 0 - -".
    if (!select.isNull(4)) out += " " + select.getText(4);
    return out;
  }

  // Leases the entry it reports, and adds the attempts so that a take-back shows: "lapsed/2" is an
  // entry that had 1 attempt and lost one more delivery.
  static std::string retrievedId(SQLiteStorage& storage) {
    const auto entry = storage.retrieve("jobs");
    return entry ? entry->id + "/" + std::to_string(entry->attempts) : "<none>";
  }

  testing::TempDir _dir;
  testing::RecordingClock _clock;
  std::int64_t _now;
};

TEST_F(LeaseLayoutTest, ConversionMovesLeasesIntoTheirEntriesInOneStep) {
  writeVersion2File();
  auto storage = open();
  base::Database& db = storage->database();
  EXPECT_EQ(db.scalarInt("PRAGMA user_version"), 3);
  EXPECT_FALSE(db.tableExists("queue_locks"));
  // Names starting with sqlite_ belong to indexes SQLite makes itself, such as the one behind a
  // primary key, and are left out of the count.
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT "
                         "LIKE 'sqlite_%'"),
            2);
  EXPECT_EQ(state(*storage, "pend"), "pending 0 - -");
  EXPECT_EQ(state(*storage, "live"), "processing 0 jobs_live_old 100000");
  EXPECT_EQ(state(*storage, "held"), "processing 0 jobs_held_old 100000");
  // The conversion carries a lease over as it stands, even one that has run out; judging it is
  // left to the next retrieval.
  EXPECT_EQ(state(*storage, "lapsed"), "processing 1 jobs_lapsed_old -1");
  EXPECT_EQ(state(*storage, "orphan"), "processing 4 - -");
  EXPECT_EQ(state(*storage, "dead"), "deadLetter 1 - - boom");
  // The lock without an entry disappears with its table, and the count of 8 below confirms that no
  // row was added or lost.
  EXPECT_EQ(state(*storage, "ghost"), "<none>");
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM queue_entries"), 8);
}

TEST_F(LeaseLayoutTest, ConvertedEntriesBehaveAsBefore) {
  writeVersion2File();
  auto storage = open();
  // A lease taken before the conversion still belongs to its holder.
  storage->updateEntryStatus("jobs", "held", EntryStatus::completed,
                             {std::string("jobs_held_old"), {}, {}});
  EXPECT_EQ(state(*storage, "held"), "completed 0 - -");

  // The take-back: the entry without a lease on its last delivery goes to
  // the dead letters; the lapsed lease puts its entry back in line.
  EXPECT_EQ(retrievedId(*storage), "pend/0");
  // The retrieval that delivered "pend" also did this: 4 attempts plus the lost delivery make 5,
  // the limit.
  EXPECT_EQ(state(*storage, "orphan"),
            "deadLetter 5 - - Lease expired without acknowledgement after 5 deliveries");
  // The same pass put "lapsed" back in line with 1 + 1 attempts. It is older than "soon", so it
  // goes first, while "live" is still leased and "later" is not yet due.
  EXPECT_EQ(retrievedId(*storage), "lapsed/2");
  EXPECT_EQ(state(*storage, "dead"), "deadLetter 1 - - boom");

  // Exactly the expiry of "soon", which is therefore expired instead of delivered. "later" is due
  // 30 s after this.
  _clock.advance(30s);
  EXPECT_EQ(retrievedId(*storage), "<none>");
  EXPECT_EQ(state(*storage, "soon"), "expired 0 - -");
  _clock.advance(30s);
  EXPECT_EQ(retrievedId(*storage), "later/0");

  // The live lease holds until its time, then the entry is taken back and
  // leased anew; the old holder's completion then changes nothing.
  EXPECT_EQ(state(*storage, "live"), "processing 0 jobs_live_old 100000");
  // The steps add up to 30 + 30 + 40 = 100 s, the very end of the lease carried over from the old
  // file.
  _clock.advance(40s);
  const auto stolen = storage->retrieve("jobs");
  ASSERT_TRUE(stolen);
  EXPECT_EQ(stolen->id, "live");
  EXPECT_EQ(stolen->attempts, 1);
  storage->updateEntryStatus("jobs", "live", EntryStatus::completed,
                             {std::string("jobs_live_old"), {}, {}});
  // The new lock id is not known in advance, so the comparison stops after 13 characters, just
  // before it.
  EXPECT_EQ(state(*storage, "live").substr(0, 13), "processing 1 ");
  storage->updateEntryStatus("jobs", "live", EntryStatus::completed, {stolen->lockId, {}, {}});
  EXPECT_EQ(state(*storage, "live"), "completed 1 - -");

  Queue queue("jobs", *storage);
  queue.enqueueEntry(QueueEntry::create("fresh", base::Json{{"n", 7}}, _clock.now()));
  base::Json seen;
  // "fresh" is the one entry that can be delivered here: "pend", "lapsed" and "later" are still
  // leased, and the others have reached a final status. Once the handler returns, the entry is
  // completed.
  EXPECT_TRUE(queue.processNext([&](const base::Json& payload) { seen = payload; }));
  EXPECT_EQ(seen, (base::Json{{"n", 7}}));
  EXPECT_EQ(state(*storage, "fresh"), "completed 0 - -");
  // An entry that is leased still counts as live; completed, expired and dead-lettered ones do
  // not.
  EXPECT_EQ(storage->liveEntryIds("jobs"), (std::set<std::string>{"pend", "lapsed", "later"}));
}

// A process that opened the file under version 2 and keeps running after
// another one converted it fails its next lease statement loudly; the lease
// it took before the conversion is kept.
TEST_F(LeaseLayoutTest, ProcessOfTheOldLayoutGetsAnErrorAfterTheConversion) {
  writeVersion2File();
  // This connection is opened before the conversion and stays open across it, with both statements
  // prepared while the lock table still exists.
  base::Database oldProcess(path());
  base::Statement takeBack(
      oldProcess,
      "UPDATE queue_entries SET status = 'pending' WHERE queue_name = ? AND status ="
      " 'processing' AND NOT EXISTS (SELECT 1 FROM queue_locks WHERE queue_locks.queue_name ="
      " queue_entries.queue_name AND queue_locks.entry_id = queue_entries.id"
      " AND queue_locks.expires_at > ?)");
  base::Statement takeLock(oldProcess, "INSERT INTO queue_locks VALUES ('jobs', ?, ?, ?, ?)");
  takeLock.bind(1, "pend").bind(2, "jobs_pend_old").bind(3, _now).bind(4, _now + 300'000);
  // The lock row is written without touching the status, which is why the converted entry is
  // pending and leased at once.
  takeLock.exec();

  auto storage = open();
  EXPECT_EQ(state(*storage, "pend"), "pending 0 jobs_pend_old 300000");
  // "pend" is older, but the lease carried over from the old process keeps it from being
  // delivered.
  EXPECT_EQ(retrievedId(*storage), "lapsed/2");

  takeBack.bind(1, "jobs").bind(2, _now);
  try {
    // SQLite prepares a statement again when the schema has changed, so the missing table surfaces
    // here, at execution.
    takeBack.exec();
    FAIL() << "the old take-back ran on the converted file";
  } catch (const base::SqliteError& error) {
    EXPECT_NE(std::string(error.what()).find("no such table: queue_locks"), std::string::npos)
        << error.what();
  }
  takeLock.reset();
  takeLock.bind(1, "later").bind(2, "jobs_later_old").bind(3, _now).bind(4, _now + 300'000);
  EXPECT_THROW(takeLock.exec(), base::SqliteError);
  // The refused insert left no trace: the entry has no lease that its would-be holder could
  // believe in.
  EXPECT_EQ(state(*storage, "later"), "pending 0 - -");
}

TEST_F(LeaseLayoutTest, LookupsGoThroughAnIndex) {
  auto storage = open();
  // Pairs a statement with text its query plan must contain. The two "live" and "expiration"
  // indexes are told apart by name, so a plan that picks the wrong one fails as well.
  struct Lookup {
    const char* sql;
    const char* access;
  };
  // A statement with two lookups is listed once for each.
  const Lookup lookups[] = {
      {detail::entry_sql::kSelectDue, "USING INDEX idx_queue_entries_live"},
      {detail::entry_sql::kClaim, "USING INTEGER PRIMARY KEY"},
      {detail::entry_sql::kReclaim, "USING INDEX idx_queue_entries_live"},
      {detail::entry_sql::kMarkExpired, "USING INDEX idx_queue_entries_queue_expiration"},
      {detail::entry_sql::kNextDue, "USING INDEX idx_queue_entries_live"},
      {detail::entry_sql::kNextDue, "USING INDEX idx_queue_entries_queue_expiration"},
      {detail::entry_sql::kLiveIds, "USING INDEX idx_queue_entries_live"},
  };
  for (const Lookup& lookup : lookups) {
    // EXPLAIN QUERY PLAN describes the statement without running it, so its parameters can stay
    // unbound and the tables empty. Column 3 of each row holds the readable text.
    base::Statement plan(storage->database(), std::string("EXPLAIN QUERY PLAN ") + lookup.sql);
    std::string details;
    while (plan.step()) {
      // The outer row of a select made of sub-selects reads no table.
      if (plan.getText(3) != "SCAN CONSTANT ROW") details += plan.getText(3) + "\n";
    }
    EXPECT_NE(details.find(lookup.access), std::string::npos) << lookup.sql << "\n" << details;
    // SCAN in a plan means walking a whole table or index, which grows with the file, whereas a
    // lookup is reported as SEARCH.
    EXPECT_EQ(details.find("SCAN"), std::string::npos) << lookup.sql << "\n" << details;
    // A temporary B-tree is a separate sorting step; its absence shows that rows already come out
    // of the index in the wanted order.
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << lookup.sql << "\n" << details;
  }
}

}  // namespace
}  // namespace holdra
