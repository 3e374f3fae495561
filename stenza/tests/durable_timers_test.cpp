/*
 * Fires timers from a queue stored in SQLite and reads the outcome straight from the queue's
 * table. A scheduled entry is handed to the callback when the loop reaches its due time, and how
 * the callback ends decides its fate: a return completes it, a busy database delays it, another
 * failure dead-letters it. Time comes from a manual clock that the loop moves, so the back-off
 * passes without real waiting.
 */
#include "stenza/durable_timers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/sqlite.h"
#include "holdra/sqlite_storage.h"
#include "support/temp_folder.h"

namespace stenza {
namespace {

using base::Json;

class DurableTimersTest : public ::testing::Test {
 protected:
  testing::TempFolder _folder;
  base::ManualClock _clock;
  base::RunLoop _loop{_clock};
  // Members are initialised in declaration order: this needs the folder and the clock above, and
  // the queue below needs the storage.
  std::unique_ptr<holdra::SQLiteStorage> _storage = [this] {
    holdra::StorageOptions options;
    options.clock = &_clock;
    return std::make_unique<holdra::SQLiteStorage>((_folder.path() / "queue.sqlite").string(),
                                                   options);
  }();
  holdra::Queue _queue{"workflow-timers", *_storage};

  std::string statusOf(const std::string& id) {
    auto statement = _storage->database().prepare(
        "SELECT status FROM queue_entries WHERE queue_name = 'workflow-timers' AND id = ?");
    statement.bind(1, id);
    return statement.step() ? statement.getText(0) : "<none>";
  }
};

TEST_F(DurableTimersTest, ABusyDatabaseIsTriedAgainBeforeTheEntryIsDeadLettered) {
  std::map<std::string, int> calls;
  // "flaky" is busy twice, "stuck" always.
  DurableTimerService timers(_queue, _loop, [&](const std::string&, const Json& payload) {
    const std::string name = payload.at("name");
    const int call = ++calls[name];
    if (name == "stuck" || call <= 2) throw base::SqliteError(SQLITE_BUSY, "database is locked");
  });
  timers.start();
  timers.schedule("t-flaky", "test", Json{{"name", "flaky"}}, _clock.now());
  timers.schedule("t-stuck", "test", Json{{"name", "stuck"}}, _clock.now());
  // Back-off 1 s, then 2 s: the third try succeeds.
  _loop.runFor(std::chrono::milliseconds(3500));
  // The tries fall at 0, 1 and 3 s, all within the 3.5 s run.
  EXPECT_EQ(calls["flaky"], 3);
  EXPECT_EQ(statusOf("t-flaky"), "completed");
  EXPECT_EQ(statusOf("t-stuck"), "pending");
  // 1 + 2 + 4 + 8 + 16 s after the first try, the sixth failure is final.
  _loop.runFor(std::chrono::seconds(30));
  EXPECT_EQ(calls["stuck"], 6);
  EXPECT_EQ(statusOf("t-stuck"), "deadLetter");
}

TEST_F(DurableTimersTest, OtherFailuresDeadLetterAtOnceAndTheRestStillFire) {
  std::vector<std::string> fired;
  DurableTimerService timers(_queue, _loop, [&](const std::string&, const Json& payload) {
    const std::string name = payload.at("name");
    fired.push_back(name);
    // Not a busy error, so there is no second try: "bad" appears once in `fired`.
    if (name == "bad") throw FormatError("bad payload");
  });
  timers.start();
  timers.schedule("t-bad", "test", Json{{"name", "bad"}}, _clock.now());
  timers.schedule("t-good", "test", Json{{"name", "good"}}, _clock.now());
  _loop.runFor(std::chrono::seconds(5));
  EXPECT_EQ(fired, (std::vector<std::string>{"bad", "good"}));
  EXPECT_EQ(statusOf("t-bad"), "deadLetter");
  EXPECT_EQ(statusOf("t-good"), "completed");
}

}  // namespace
}  // namespace stenza
