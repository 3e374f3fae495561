/*
 * Opens apps in a temporary folder and checks what opening creates, adds to an older store, loads
 * again or refuses. Closing an app and opening the same name takes the path of an existing store,
 * while a plain connection to app.db damages or locks it from outside. The later tests cover what
 * an open app does with its clock, its transactions and the versions that others store.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call to mkdtemp replaces the X characters in place, so the pattern has to be a string
    // that can be written to.
    std::string pattern = ::testing::TempDir() + "cv_boot_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    _root = pattern;
  }
  void TearDown() override { fs::remove_all(_root); }

  // The app gets a pointer to the fixture's clock, so it must not outlive the fixture. The tests
  // keep their apps in locals, which go first.
  std::unique_ptr<CorvantaApp> open(const std::string& name) {
    return CorvantaApp::open(_root + "/" + name, EngineOptions{&_clock});
  }

  std::string _root;
  base::ManualClock _clock;
};

TEST_F(BootTest, OpeningAnEmptyFolderMakesTheDatabaseAndVersionZero) {
  auto app = open("Shop Floor.vemilota");
  EXPECT_TRUE(fs::is_directory(_root + "/Shop Floor.vemilota/files"));
  EXPECT_TRUE(fs::exists(_root + "/Shop Floor.vemilota/app.db"));
  // The ending is dropped, the space becomes an underscore and the letters become small.
  EXPECT_EQ(app->model().name, "shop_floor");
  // An empty app has a stored version too: the empty model is kept as version 0, and the first
  // operation makes version 1.
  EXPECT_EQ(app->version(), 0);
  EXPECT_EQ(app->loadedVersion(), 0);
  EXPECT_EQ(internals::nextSeq(*app), 1);
  EXPECT_EQ(app->folder(), _root + "/Shop Floor.vemilota");
  // The last name is an index and the others are tables; sqlite_master lists both.
  for (const char* table : {"_cv_model", "_cv_ops", "_cv_turns", "_cv_rows", "_cv_asks",
                            "_cv_layout", "_cv_events", "_cv_steps_done", "_cv_events_pending"}) {
    EXPECT_EQ(internals::appDatabase(*app).scalarInt(
                  "SELECT count(*) FROM sqlite_master WHERE name = ?", {table}),
              1)
        << table;
  }
  // SQLite keeps this setting and the busy timeout for each connection and not in the file, so
  // every open has to set them again. The WAL mode checked below is stored in the file.
  EXPECT_EQ(internals::appDatabase(*app).scalarInt("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(internals::appDatabase(*app).scalarInt("PRAGMA busy_timeout"), 10000);
  EXPECT_EQ(std::get<std::string>(*internals::appDatabase(*app).scalar("PRAGMA journal_mode")),
            "wal");
  EXPECT_EQ(
      std::get<std::string>(*internals::appDatabase(*app).scalar("SELECT json FROM _cv_model")),
      AppModel("shop_floor").toJsonText());
}

// Each engine table column as "name type notnull default pk".
TEST_F(BootTest, EngineTablesHaveExactlyTheirColumns) {
  auto app = open("shop");
  auto describe = [&](const std::string& table) {
    base::Statement info = internals::appDatabase(*app).prepare(
        "SELECT name, type, \"notnull\", coalesce(dflt_value, '-'), pk FROM pragma_table_info(?)");
    info.bind(1, table);
    std::vector<std::string> out;
    while (info.step()) {
      out.push_back(info.getText(0) + " " + info.getText(1) + " " + std::to_string(info.getInt(2)) +
                    " " + info.getText(3) + " " + std::to_string(info.getInt(4)));
    }
    return out;
  };
  using Names = std::vector<std::string>;
  const std::vector<std::pair<std::string, Names>> cases = {
      {"_cv_model", {"version INTEGER 0 - 1", "json TEXT 1 - 0"}},
      {"_cv_ops",
       {"seq INTEGER 0 - 1", "ts TEXT 1 - 0", "turn TEXT 0 - 0", "actor TEXT 1 - 0",
        "op TEXT 1 - 0", "args TEXT 1 - 0", "model_version INTEGER 1 - 0"}},
      {"_cv_turns",
       {"id TEXT 0 - 1", "n INTEGER 1 - 0", "started_at TEXT 1 - 0", "ended_at TEXT 0 - 0",
        "actor TEXT 1 - 0", "prompt TEXT 0 - 0", "model TEXT 0 - 0", "session TEXT 0 - 0",
        "stop TEXT 0 - 0"}},
      {"_cv_rows",
       {"seq INTEGER 1 - 0", "entity TEXT 1 - 0", "row INTEGER 1 - 0", "before TEXT 0 - 0"}},
      {"_cv_asks",
       {"id INTEGER 0 - 1", "ts TEXT 1 - 0", "turn TEXT 0 - 0", "actor TEXT 1 - 0", "op TEXT 1 - 0",
        "args TEXT 1 - 0", "message TEXT 1 - 0", "answer TEXT 0 - 0", "answered_at TEXT 0 - 0"}},
      {"_cv_layout", {"entity TEXT 0 - 1", "x REAL 1 - 0", "y REAL 1 - 0"}},
      {"_cv_events",
       {"seq INTEGER 0 - 1", "ts TEXT 1 - 0", "entity TEXT 1 - 0", "record INTEGER 1 - 0",
        "event TEXT 1 - 0", "state TEXT 0 - 0", "actor TEXT 1 - 0", "fires INTEGER 1 1 0",
        "done_at TEXT 0 - 0", "depth INTEGER 1 0 0", "chain TEXT 0 - 0"}},
      {"_cv_chains", {"chain TEXT 0 - 1", "runs INTEGER 1 - 0"}},
      {"_cv_steps_done", {"key TEXT 0 - 1", "ts TEXT 1 - 0", "result TEXT 0 - 0"}},
  };
  // The lists are compared in order, so a column that moved fails as surely as one that is
  // missing.
  for (const auto& [table, columns] : cases) EXPECT_EQ(describe(table), columns) << table;
  // n is unique; the pending-events index is partial.
  EXPECT_EQ(internals::appDatabase(*app).scalarInt(
                "SELECT count(*) FROM pragma_index_list('_cv_turns') WHERE "
                "\"unique\" = 1 AND origin = 'u'"),
            1);
  EXPECT_EQ(internals::appDatabase(*app).scalarInt(
                "SELECT partial FROM pragma_index_list('_cv_events') WHERE "
                "name = '_cv_events_pending'"),
            1);
  // The index is on seq, the order in which pending events are read.
  EXPECT_EQ(internals::appDatabase(*app).scalarInt(
                "SELECT count(*) FROM pragma_index_info('_cv_events_pending') "
                "WHERE name = 'seq'"),
            1);
}

TEST_F(BootTest, AStoreWhoseEventsHaveNoDepthOrChainGetsThemAndKeepsItsEvents) {
  // The first open makes the tables, and the reset closes the app before the file is changed
  // underneath it.
  open("shop").reset();
  {
    base::Database old(_root + "/shop/app.db");
    // Takes the table back to the shape without the two columns, so the next open has something to
    // add.
    old.exec("ALTER TABLE _cv_events DROP COLUMN chain");
    old.exec("ALTER TABLE _cv_events DROP COLUMN depth");
    // The row is written while the columns are gone, so its depth and chain can only come from
    // what the upgrade gives to rows already there.
    old.exec(
        "INSERT INTO _cv_events (ts, entity, record, event, state, actor, fires) VALUES "
        "('2026-06-01T09:00:00Z', 'order', 7, 'updated', NULL, 'automation:order.bump', 1)");
  }
  auto app = open("shop");
  const std::vector<RecordEvent> events = app->pendingEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text(), "#1 order/7 updated by automation:order.bump");
  EXPECT_EQ(events[0].depth, 0);
  // The chain column may be null, and a null is read as an empty string.
  EXPECT_EQ(events[0].chain, "");
  // A second boot finds the column and leaves it be.
  app.reset();
  // SQLite refuses to add a column that exists, so an upgrade that did not look first would fail
  // this open.
  EXPECT_EQ(open("shop")->pendingEvents(), events);
}

TEST_F(BootTest, NamesThatGiveNoValidNameBecomeApp) {
  // A name that begins with a digit is not valid.
  EXPECT_EQ(open("123.vemilota")->model().name, "app");
  // SQLite reserves names that begin with "sqlite_" for itself.
  EXPECT_EQ(open("sqlite_things.vemilota")->model().name, "app");
  // The path is reduced to the app's folder before its name is taken. A slash at the end, a "/."
  // or a "files/.." must not become the name.
  EXPECT_EQ(open("Corner Shop.vemilota/")->model().name, "corner_shop");
  EXPECT_EQ(open("Back Room.vemilota/.")->model().name, "back_room");
  EXPECT_EQ(open("Side Room.vemilota/files/..//")->model().name, "side_room");
}

// The inner block closes the app, so what the second open shows was read from the file.
TEST_F(BootTest, ReopeningLoadsTheNewestVersionAndAddsNone) {
  {
    auto app = open("shop");
    ASSERT_TRUE(
        app->applyOne("set_entity", base::Json{{"name", "customer"}}, "human", std::nullopt).ok);
    ASSERT_TRUE(
        app->applyOne("set_entity", base::Json{{"name", "product"}}, "human", std::nullopt).ok);
  }
  auto app = open("shop");
  EXPECT_EQ(app->loadedVersion(), 2);
  EXPECT_EQ(app->version(), 2);
  EXPECT_NE(app->model().entity("product"), nullptr);
  // Versions 0, 1 and 2 make three rows; a reopening that stored the model again would make a
  // fourth.
  EXPECT_EQ(internals::appDatabase(*app).scalarInt("SELECT count(*) FROM _cv_model"), 3);
  // The indexes the model calls for are in place already, so opening has no reason to write.
  EXPECT_FALSE(syncIndexesNeeded(internals::appDatabase(*app), app->model()));
  // Two operations are in the journal, so the next one is number 3, although the counter belongs
  // to a new app object.
  EXPECT_EQ(internals::nextSeq(*app), 3);
}

TEST_F(BootTest, AnUnreadableStoredModelFailsTheOpen) {
  open("shop");
  {
    base::Database db(_root + "/shop/app.db");
    // The text is cut off in the middle and stored as version 1, which makes it the newest. The
    // open must fail and not fall back to the good version 0.
    db.exec("INSERT INTO _cv_model VALUES (1, '{\"schemaVersion\":')");
  }
  EXPECT_THROW(open("shop"), CorvantaError);
}

// An entity and a record are stored first, so the second open meets a store with tables and
// indexes to look over.
TEST_F(BootTest, ReopeningWhileAnotherConnectionWritesOpensWithoutWaitingForIt) {
  {
    auto app = open("shop");
    ASSERT_TRUE(
        app->applyAll({OpCall{"set_entity", base::Json{{"name", "customer"}}}}).results.front().ok);
    Records(*app).save("customer", base::Json{{"name", "Acme"}});
  }
  base::DatabaseOptions options;
  // With no wait, the writer fails at once if something still holds the lock, and does not hide it
  // behind a pause.
  options.busyTimeout = std::chrono::milliseconds(0);
  base::Database writer(_root + "/shop/app.db", options);
  // In WAL mode a writer does not block readers. An open that only reads gets through, while one
  // that wrote would wait for its busy timeout and fail.
  writer.exec("BEGIN IMMEDIATE");
  // Opening an app that has all it needs writes nothing, so the writer's
  // lock does not hold it up.
  auto app = open("shop");
  EXPECT_EQ(app->model().entities.size(), 1u);
  EXPECT_EQ(Records(*app).list("customer").size(), 1u);
  writer.exec("ROLLBACK");
}

// The same millisecond is shown with three digits, then with six once 456 microseconds are added.
TEST_F(BootTest, TimeStampsShowMicrosecondsOnlyWhenThereAreAny) {
  auto app = open("shop");
  _clock.set(base::fromUnixMillis(1741064767123));
  EXPECT_EQ(app->ts(), "2025-03-04T05:06:07.123Z");
  _clock.set(base::fromUnixMillis(1741064767123) + std::chrono::microseconds(456));
  EXPECT_EQ(app->ts(), "2025-03-04T05:06:07.123456Z");
}

// Without an open transaction, locked() begins one, commits it on return and rolls it back on an
// exception. Inside the caller's transaction it leaves the ending to the caller.
TEST_F(BootTest, LockedReusesAnOpenTransactionAndRollsBackItsOwn) {
  auto app = open("shop");
  internals::appDatabase(*app).exec("CREATE TABLE t (v INTEGER)");
  // The exception must reach the caller as well as undo the insert.
  EXPECT_THROW(app->locked([&] {
    EXPECT_TRUE(internals::appDatabase(*app).inTransaction());
    internals::appDatabase(*app).exec("INSERT INTO t VALUES (1)");
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_FALSE(internals::appDatabase(*app).inTransaction());
  EXPECT_EQ(internals::appDatabase(*app).scalarInt("SELECT count(*) FROM t"), 0);

  internals::appDatabase(*app).exec("BEGIN");
  EXPECT_EQ(app->locked([&] {
    internals::appDatabase(*app).exec("INSERT INTO t VALUES (2)");
    return 7;
  }),
            7);
  // The call returned without a commit, so the caller's ROLLBACK can still take the row with the
  // value 2 away.
  EXPECT_TRUE(internals::appDatabase(*app).inTransaction());
  internals::appDatabase(*app).exec("ROLLBACK");
  EXPECT_EQ(internals::appDatabase(*app).scalarInt("SELECT count(*) FROM t"), 0);
  EXPECT_EQ(app->locked([&] {
    internals::appDatabase(*app).exec("INSERT INTO t VALUES (3)");
    return 1;
  }),
            1);
  // Only the row with the value 3 is left, as it was written in a transaction that locked() began
  // and committed itself.
  EXPECT_EQ(internals::appDatabase(*app).scalarInt("SELECT count(*) FROM t"), 1);
}

// Two apps on one folder play two processes, each with a model of its own in memory.
TEST_F(BootTest, RefreshFollowsAnotherWriter) {
  auto app = open("shop");
  auto other = open("shop");
  ASSERT_TRUE(
      other->applyOne("set_entity", base::Json{{"name", "customer"}}, "agent", std::nullopt).ok);
  EXPECT_EQ(app->model().entity("customer"), nullptr);
  // This reads the version from the store, which is why it is 1 while the loaded model still lacks
  // customer.
  EXPECT_EQ(app->version(), 1);
  app->refresh();
  EXPECT_EQ(app->loadedVersion(), 1);
  EXPECT_NE(app->model().entity("customer"), nullptr);
  ASSERT_TRUE(
      other->applyOne("set_entity", base::Json{{"name", "product"}}, "agent", std::nullopt).ok);
  // No refresh() is called before this: outline() loads the newer model itself, as the loaded
  // version below shows.
  EXPECT_NE(app->outline().find("product"), std::string::npos);
  EXPECT_EQ(app->loadedVersion(), 2);
}

TEST_F(BootTest, RefreshReadsNoModelTextWhileTheVersionIsUnchanged) {
  auto app = open("shop");
  ASSERT_TRUE(
      app->applyOne("set_entity", base::Json{{"name", "customer"}}, "human", std::nullopt).ok);
  // A damaged text of the loaded version is never read again.
  internals::appDatabase(*app).exec("UPDATE _cv_model SET json = 'not json' WHERE version = 1");
  EXPECT_NO_THROW(app->refresh());
  EXPECT_NE(app->model().entity("customer"), nullptr);
  // A higher version number makes refresh() read the text, and this one cannot be read.
  internals::appDatabase(*app).exec("INSERT INTO _cv_model VALUES (2, 'not json either')");
  EXPECT_THROW(app->refresh(), CorvantaError);
  // A failed refresh leaves the app at the version it had.
  EXPECT_EQ(app->loadedVersion(), 1);
}

}  // namespace
}  // namespace corvanta
