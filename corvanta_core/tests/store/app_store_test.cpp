/*
 * Drives an AppStore through its life on a real folder and database: opening, the start of its
 * automations, noticing writes, and closing. Time and threads are replaced by a manual clock and a
 * run loop, so polls and posted work happen only when a test runs the loop. FakeStarter holds the
 * store's start request until the test answers it with a process or a failure, and FakeProcess
 * logs its close. A test calls openStore first and then usually compares _notified and changes()
 * to see what was reported.
 */
#include "corvanta_core/store/app_store.h"

#include "base/sqlite.h"
#include "corvanta_core/testing/app_internals.h"
#include "engine/search_index.h"
#include "engine/search_index_build.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace corvanta {
namespace {

using base::Json;
using Texts = std::vector<std::string>;

// A process whose steps the test makes write, and whose close it watches.
class FakeProcess : public AutomationProcess {
 public:
  // Keeps references to the log and the app, so both must outlive the process.
  FakeProcess(Texts& log, CorvantaApp& app, bool failClose)
      : _log(log), _app(app), _failClose(failClose) {}
  void listenWrote(std::function<void()> listener) override {
    _listeners.push_back(std::move(listener));
  }
  // Reading the version needs a working engine, so the logged text also proves the order of
  // closing. The entry is written before the throw, so a failed close still shows up in the log.
  void close() override {
    // The engine is still open while the process closes.
    _log.push_back("process closed at model v" + std::to_string(_app.version()));
    if (_failClose) throw std::runtime_error("stuck");
  }
  void wrote() {
    for (const auto& listener : _listeners) listener();
  }

 private:
  Texts& _log;
  CorvantaApp& _app;
  bool _failClose;
  std::vector<std::function<void()>> _listeners;
};

// Keeps each start until the test answers it.
class FakeStarter : public AutomationStarter {
 public:
  void start(CorvantaApp& app, std::function<void(AutomationStartResult)> done) override {
    _app = &app;
    _pending.push_back(std::move(done));
  }
  // Needs a start under way, as _app is set there. Ownership goes to the receiver of the answer,
  // so the returned pointer may be used only while that process is alive.
  FakeProcess* succeed(bool failClose = false) {
    auto process = std::make_unique<FakeProcess>(log, *_app, failClose);
    FakeProcess* raw = process.get();
    answer(std::move(process));
    return raw;
  }
  void answer(AutomationStartResult result) {
    ASSERT_EQ(_pending.size(), 1u);
    // The callback is moved out and the list emptied before the call, so each start is answered
    // once and a new one asked for during the callback would not be lost.
    auto done = std::move(_pending.front());
    _pending.clear();
    done(std::move(result));
  }
  std::size_t pending() const { return _pending.size(); }

  Texts log;

 private:
  CorvantaApp* _app = nullptr;
  std::vector<std::function<void(AutomationStartResult)>> _pending;
};

class AppStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "cv_store_XXXXXX";
    // mkdtemp writes the real name over the X's in place, so it needs the string's own buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    _root = pattern;
    _folder = _root + "/Shop.vemilota";
  }
  void TearDown() override {
    // The store goes first, so the database is closed before its folder is deleted.
    _store.reset();
    std::filesystem::remove_all(_root);
  }

  void openStore() {
    AppStoreOptions options;
    options.automations = &_starter;
    options.engine.clock = &_clock;
    _store = AppStore::open(_folder, _loop, options);
    _store->listen([this] { ++_notified; });
    // Runs what opening has posted. The start of the automations stays pending until the test
    // answers it through _starter.
    _loop.runUntilIdle();
  }
  // A "customer" entity with a text "name".
  void makeCustomers() {
    ASSERT_FALSE(
        _store->app()
            .applyAll({OpCall{"set_entity", Json{{"name", "customer"}}},
                       OpCall{"set_field",
                              Json{{"entity", "customer"}, {"name", "name"}, {"type", "text"}}}})
            .failedAt);
  }
  // Another process's connection to the same app.db.
  void otherWrite(const std::string& sql) {
    base::Database other(_folder + "/app.db");
    other.exec(sql);
  }

  std::string _root;
  std::string _folder;
  base::ManualClock _clock;
  // Built on the clock, which therefore has to be declared before it.
  base::RunLoop _loop{_clock};
  FakeStarter _starter;
  std::unique_ptr<AppStore> _store;
  int _notified = 0;
};

TEST_F(AppStoreTest, AnotherProcesssCommitIsReportedOnceWithinAPoll) {
  openStore();
  _starter.succeed();
  _loop.runUntilIdle();
  ASSERT_NE(_store->process(), nullptr);
  // The end of the start is notified once but doesn't count as a change of content.
  EXPECT_EQ(_notified, 1);
  EXPECT_EQ(_store->changes(), 0);
  // Time passes with nothing written, and the polls stay silent.
  _loop.runFor(std::chrono::milliseconds(1400));
  EXPECT_EQ(_notified, 1);

  otherWrite("INSERT INTO _cv_layout (entity, x, y) VALUES ('e1', 1, 2)");
  _loop.runFor(AppStore::kPollInterval);
  EXPECT_EQ(_notified, 2);
  EXPECT_EQ(_store->changes(), 1);
  // The same commit must not be reported again by later polls.
  _loop.runFor(std::chrono::milliseconds(2100));
  EXPECT_EQ(_notified, 2);
}

TEST_F(AppStoreTest, ItsMessagingReadsWhatTheEnginesOperationsPosted) {
  openStore();
  makeCustomers();
  const std::int64_t id = _store->records().save("customer", Json{{"name", "Ann"}});
  const BatchResult noted = _store->app().applyAll({OpCall{
      "discussion", Json{{"entity", "customer"}, {"record", id}, {"note", "Call her back"}}}});
  ASSERT_FALSE(noted.failedAt) << noted.results.back().text;

  Messaging& messaging = _store->messaging();
  const std::vector<Message> thread = messaging.discussion("customer", id);
  ASSERT_EQ(thread.size(), 1u);
  EXPECT_EQ(thread[0].body, "Call her back");
  EXPECT_EQ(messaging.senderName(thread[0].sender), "You");

  const Message notice = messaging.post("Stock is low", "notice", "system:Stock");
  // Only the notice counts as unread; the note written as "You" above does not.
  EXPECT_EQ(messaging.unreadCount(), 1);
  EXPECT_EQ(messaging.inbox(10).at(0).message.id, notice.id);
}

TEST_F(AppStoreTest, OwnWritesAreReportedByChangedAndModelVersionsByThePoll) {
  openStore();
  const BatchResult made = _store->app().applyAll(
      {OpCall{"set_entity", Json{{"name", "customer"}}},
       OpCall{"set_field", Json{{"entity", "customer"}, {"name", "name"}, {"type", "text"}}}});
  ASSERT_FALSE(made.failedAt);
  // A new model version is found by the poll itself, without a call to changed().
  _store->pollOnce();
  EXPECT_EQ(_notified, 1);
  EXPECT_GT(_store->modelVersion(), 0);
  EXPECT_EQ(_store->modelVersion(), _store->app().version());

  _store->records().save("customer", Json{{"name", "Ann"}});
  // A saved record is this store's own write, so the poll doesn't report it; that is left to
  // changed() below.
  _store->pollOnce();
  EXPECT_EQ(_notified, 1);
  // Taken after the save but before it is reported. It still differs from the later stamp, so the
  // stamp moves with the report and not with the save.
  const AppStore::ContentStamp before = _store->contentStamp();
  _store->changed();
  EXPECT_EQ(_notified, 2);
  // changed() has already covered the write, so the poll finds nothing new to tell.
  _store->pollOnce();
  EXPECT_EQ(_notified, 2);
  EXPECT_EQ(_store->changes(), 2);
  // The own write moved the stamp; a notification after no write does not.
  const AppStore::ContentStamp after = _store->contentStamp();
  EXPECT_NE(after, before);
  EXPECT_GT(after.writes, before.writes);
  _store->changed();
  EXPECT_EQ(_store->contentStamp(), after);
}

TEST_F(AppStoreTest, TheModelIsTheNewestStored) {
  openStore();
  AppModel newer("renamed");
  // The loop is not run after this insert, so model() has to find the newer version without
  // waiting for a poll.
  otherWrite("INSERT INTO _cv_model (version, json) VALUES (1, '" + newer.toJsonText() + "')");
  EXPECT_EQ(_store->model().name, "renamed");
}

TEST_F(AppStoreTest, AFailedStartLeavesAProblemAndAWorkingStore) {
  struct Case {
    AutomationStartFailure failure;
    const char* problem;
  };
  // The flag marks a folder already in use, which gets a fixed message for the user; with any
  // other failure the reason is appended to a general one.
  const Case cases[] = {
      {{true, "RuntimeDirectoryInUse: another runtime has x open."},
       "This app is open in another window, which runs its automations"},
      {{false, "disk full"}, "Automations could not start: disk full"},
  };
  for (const Case& c : cases) {
    openStore();
    _notified = 0;
    _starter.answer(tl::unexpected(c.failure));
    _loop.runUntilIdle();
    EXPECT_EQ(_store->problem(), c.problem);
    EXPECT_EQ(_store->process(), nullptr);
    EXPECT_EQ(_notified, 1);
    // The engine answers although the automations failed to start.
    EXPECT_EQ(_store->app().version(), 0);
    // Each case opens the same folder again, so the previous store has to be gone first.
    _store.reset();
  }
}

TEST_F(AppStoreTest, AStarterThatThrowsIsAProblemToo) {
  class Throwing : public AutomationStarter {
    // Throws before the callback is used, so the store has to turn the exception into a problem by
    // itself.
    void start(CorvantaApp&, std::function<void(AutomationStartResult)>) override {
      throw std::runtime_error("no runtime");
    }
  } throwing;
  AppStoreOptions options;
  options.automations = &throwing;
  options.engine.clock = &_clock;
  _store = AppStore::open(_folder, _loop, options);
  _loop.runUntilIdle();
  EXPECT_EQ(_store->problem(), "Automations could not start: no runtime");
}

TEST_F(AppStoreTest, TheProcessWritesAreChangesUntilDisposed) {
  openStore();
  // The process's close will throw, and disposing must still come to its end.
  FakeProcess* process = _starter.succeed(true);
  _loop.runUntilIdle();
  _notified = 0;
  process->wrote();
  EXPECT_EQ(_notified, 1);
  EXPECT_EQ(_store->changes(), 1);
  _store->dispose();
  EXPECT_TRUE(_store->disposed());
  EXPECT_EQ(_starter.log, (Texts{"process closed at model v0"}));
  EXPECT_EQ(_store->process(), nullptr);
  // Long enough for further polls, which must no longer notify anyone.
  _loop.runFor(std::chrono::seconds(3));
  EXPECT_EQ(_notified, 1);
}

TEST_F(AppStoreTest, DisposingBeforeTheStartEndsClosesTheLateProcessThenTheEngine) {
  openStore();
  ASSERT_EQ(_starter.pending(), 1u);
  _store->dispose();
  // A write from outside after disposal is not reported, as the count of 0 at the end shows.
  otherWrite("INSERT INTO _cv_layout (entity, x, y) VALUES ('e1', 1, 2)");
  _loop.runFor(std::chrono::seconds(2));
  // The engine stays open while a start is under way, because the process that may still arrive
  // uses it.
  EXPECT_FALSE(_store->closed());
  _starter.succeed();
  // Answering the start doesn't close anything at once; that happens when the loop runs next.
  EXPECT_FALSE(_store->closed());
  _loop.runUntilIdle();
  EXPECT_TRUE(_store->closed());
  EXPECT_EQ(_starter.log, (Texts{"process closed at model v0"}));
  EXPECT_EQ(_notified, 0);
  EXPECT_EQ(_store->process(), nullptr);
  _store.reset();
}

TEST_F(AppStoreTest, AStoreDisposedWithNoStartUnderWayIsClosedAtOnce) {
  openStore();
  _starter.succeed();
  _loop.runUntilIdle();
  EXPECT_FALSE(_store->closed());
  _store->dispose();
  // With no start to wait for, closing is finished inside dispose() and needs no turn of the loop.
  EXPECT_TRUE(_store->closed());
  EXPECT_EQ(_starter.log, (Texts{"process closed at model v0"}));
}

TEST_F(AppStoreTest, ADroppedStoreStillClosesALateProcess) {
  openStore();
  // Dropped without dispose() and with the start still pending. The late process logs the app's
  // version when it closes, so the engine must outlive the store until then.
  _store.reset();
  _starter.succeed();
  _loop.runUntilIdle();
  EXPECT_EQ(_starter.log, (Texts{"process closed at model v0"}));
}

TEST_F(AppStoreTest, BuildsALargeTextIndexOneChunkPerPassOfTheLoop) {
  openStore();
  makeCustomers();
  base::Database& db = internals::appDatabase(_store->app());
  // Rows written behind the index's back: it is filled anew over them.
  detail::setAsideSearchTriggers(db, "customer");
  // One row more than two full chunks, so a third chunk is needed for the last row.
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(2 * detail::kSearchBuildChunk + 1) +
          ") INSERT INTO customer (id, name) SELECT i, 'Person ' || i FROM n");
  _store->changed();
  const Entity& customer = *_store->model().entity("customer");
  int passes = 0;
  // Each pass of the loop runs what was posted before it: one chunk, then
  // the screens' events.
  while (_loop.processDue() > 0) {
    // processDue returns how much it ran, so the loop ends with the first pass that has nothing to
    // do. Until the third pass the index must not be offered as ready, since it would miss rows.
    ++passes;
    if (passes < 3) {
      EXPECT_FALSE(detail::readySearchIndex(db, customer).has_value()) << passes;
    }
  }
  EXPECT_EQ(passes, 3);
  EXPECT_TRUE(detail::readySearchIndex(db, customer).has_value());
  ListOptions options;
  // Searches from the middle of "Person" for the highest number. That row falls in the last chunk,
  // and no longer number starts with the same digits, so exactly one record matches.
  options.search = "son " + std::to_string(2 * detail::kSearchBuildChunk + 1);
  EXPECT_EQ(_store->records().list("customer", options).size(), 1u);
}

}  // namespace
}  // namespace corvanta
