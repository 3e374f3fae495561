/*
 * Drives cron schedules on a clock that the tests move by hand, first through the activator of a
 * trigger node and then through a scheduler that takes its schedules from table rows. Clock, loop
 * and database are shared by the parts under test, and a fake starter records the requested starts
 * so that their keys and inputs can be compared. The activator stores a cursor per workflow and
 * node; after a restart or a failed start it tells which ticks are still open. Moving the clock
 * alone fires nothing, because timers run when the loop does.
 */
#include "stenza/schedule_trigger_activator.h"

#include <gtest/gtest.h>

#include "bridge/cron_ticker.h"
#include "stenza/workflow_registry.h"
#include "stenza/workflow_rows.h"
#include "support/fake_run_starter.h"
#include "support/temp_folder.h"

namespace stenza {
namespace {

using base::Json;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

using testing::testId;

const std::string kWf = testId("wf");

// 2026-01-01T00:00:30Z.
const base::WallTime kStart = base::fromUnixMillis(1'767'225'630'000);

// A manual clock whose wall time may also be set as a person or the system
// sets it: the steady time, and with it every timer's wait, stays put.
class SettableWallClock final : public base::Clock {
 public:
  explicit SettableWallClock(base::WallTime start) : _manual(start) {}
  // The offset applies to the wall time alone. steadyNow leaves it out, so setting the wall clock
  // does not shorten or lengthen a wait that is already running.
  base::WallTime now() const override { return _manual.now() + _offset; }
  std::chrono::steady_clock::time_point steadyNow() const override { return _manual.steadyNow(); }
  void sleepFor(base::Duration span) override { _manual.advance(span); }
  void advance(base::Duration span) { _manual.advance(span); }
  // Adds the gap between the wanted and the shown time, so now() returns exactly the given time
  // afterwards. Setting 01:00 to 00:00 adds minus one hour, and setting it right again adds the
  // hour back.
  void setWall(base::WallTime time) { _offset += time - now(); }

 private:
  base::ManualClock _manual;
  base::WallTime::duration _offset{};
};

class ScheduleTriggerTest : public ::testing::Test {
 protected:
  // The order of these members is the order of construction: the database needs the folder, the
  // loop needs the clock, and the activator needs the starter, the database and the loop. They are
  // destroyed in reverse, so the activator goes first.
  testing::TempFolder _folder;
  SettableWallClock _clock{kStart};
  base::RunLoop _loop{_clock};
  std::unique_ptr<WorkflowDatabase> _db = WorkflowDatabase::file(_folder.path());
  testing::FakeRunStarter _starter;
  std::unique_ptr<ScheduleTriggerActivator> _activator =
      std::make_unique<ScheduleTriggerActivator>(_starter, *_db, _loop);

  // Gives the stored cursor of node "t" as UTC text with milliseconds, or "none" if nothing is
  // stored, so a failed comparison prints readable times.
  std::string cursor() {
    auto value = _activator->readCursor(kWf, "t");
    return value ? base::isoUtcMillis(*value) : "none";
  }

  // A new activator over the same database, as after a restart.
  void restart() {
    // The shutdown has to come first: the assignment builds the new activator before it destroys
    // the old one, and both would otherwise be live for a moment. The new one knows no triggers
    // until a test activates them again.
    _activator->shutdown();
    _activator = std::make_unique<ScheduleTriggerActivator>(_starter, *_db, _loop);
  }
};

// Without a stored cursor there is no past to catch up, so even "once" starts nothing. The cursor
// becomes the time of activation, 00:00:30.
TEST_F(ScheduleTriggerTest, FirstActivationWritesACursorOfNowAndStartsNothing) {
  _activator->activate(Json{{"cron", "*/5 * * * *"}, {"missed", "once"}}, "t", kWf);
  _loop.runUntilIdle();
  EXPECT_TRUE(_starter.requests.empty());
  EXPECT_EQ(cursor(), "2026-01-01T00:00:30.000Z");
}

TEST_F(ScheduleTriggerTest, TicksStartRunsWithTheTickAsIdempotencyKey) {
  _activator->activate(Json{{"cron", "*/5 * * * *"}}, "t", kWf);
  // Eleven minutes from 00:00:30 end at 00:11:30, which passes the ticks at 00:05 and 00:10.
  _loop.runFor(minutes(11));
  ASSERT_EQ(_starter.requests.size(), 2u);
  const auto& first = _starter.requests[0];
  EXPECT_EQ(first.definitionId, kWf);
  // The key is built from the workflow, the node and the time of the tick, not the time of the
  // start, so a later attempt at the same tick carries the same key.
  EXPECT_EQ(first.idempotencyKey, "schedule:" + kWf + ":t:2026-01-01T00:05:00.000Z");
  EXPECT_EQ(
      base::dumpCompact(first.inputs),
      R"({"trigger":{"type":"scheduled","triggerNodeId":"t","firedAt":"2026-01-01T00:05:00.000",)"
      R"("scheduledFor":"2026-01-01T00:05:00.000","late":false,"event":{}}})");
  EXPECT_EQ(_starter.requests[1].idempotencyKey, "schedule:" + kWf + ":t:2026-01-01T00:10:00.000Z");
  // The cursor stands at the last tick that started a run, not at the current time of 00:11:30.
  EXPECT_EQ(cursor(), "2026-01-01T00:10:00.000Z");
}

// The wall clock set back an hour and then right again: nothing runs twice,
// and the next tick after it is set right starts on time.
TEST_F(ScheduleTriggerTest, AClockSetBackAndRightAgainKeepsTheTicksOnTime) {
  _activator->activate(Json{{"cron", "*/5 * * * *"}}, "t", kWf);
  _loop.runFor(minutes(6));
  ASSERT_EQ(_starter.requests.size(), 1u);
  // The wall goes from 00:06:30 to 23:06:30 of the day before. The ten minutes that follow pass
  // 23:10 and 23:15, both earlier than the tick already run at 00:05, so nothing starts.
  _clock.setWall(_clock.now() - hours(1));
  _loop.runFor(minutes(10));
  EXPECT_EQ(_starter.requests.size(), 1u);
  // The wall jumps from 23:16:30 to 00:16:30, and nine more minutes reach 00:25:30. The ticks at
  // 00:20 and 00:25 start on time; 00:10 and 00:15 were never shown by the clock and get no run
  // here.
  _clock.setWall(_clock.now() + hours(1));
  _loop.runFor(minutes(9));
  std::vector<std::string> keys;
  for (const RunStartRequest& request : _starter.requests) {
    keys.push_back(request.idempotencyKey.value_or("") + " " +
                   base::dumpCompact(request.inputs["trigger"]["late"]));
  }
  const std::string prefix = "schedule:" + kWf + ":t:2026-01-01T00:";
  EXPECT_EQ(keys,
            (std::vector<std::string>{prefix + "05:00.000Z false", prefix + "20:00.000Z false",
                                      prefix + "25:00.000Z false"}));
}

// The loop held up across two ticks: the older one, past the late limit, is
// left to the sweep; the newer one, half a second behind, still starts, once.
TEST_F(ScheduleTriggerTest, ALoopHeldUpAcrossTwoTicksStillStartsTheNewerOne) {
  _activator->activate(Json{{"cron", "* * * * *"}}, "t", kWf);
  // Stops at 00:00:59.5, half a second before the first tick.
  _loop.runFor(milliseconds(29'500));
  ASSERT_TRUE(_starter.requests.empty());
  // The clock moves to 00:02:00.5 without the loop running, so the ticks at 00:01 and 00:02 are
  // both overdue when it resumes. That is why the first start below has firedAt half a second
  // after the tick in its key.
  _clock.advance(milliseconds(61'000));
  _loop.runFor(seconds(70));
  std::vector<std::string> keys;
  for (const RunStartRequest& request : _starter.requests) {
    keys.push_back(request.idempotencyKey.value_or("") + " " +
                   base::dumpCompact(request.inputs["trigger"]["firedAt"]));
  }
  const std::string prefix = "schedule:" + kWf + ":t:2026-01-01T00:";
  EXPECT_EQ(keys, (std::vector<std::string>{prefix + "02:00.000Z \"2026-01-01T00:02:00.500\"",
                                            prefix + "03:00.000Z \"2026-01-01T00:03:00.000\""}));
}

TEST_F(ScheduleTriggerTest, DowntimeWithMissedOnceStartsOneLateRunForTheLatestTick) {
  _activator->activate(Json{{"cron", "0 * * * *"}, {"missed", "once"}}, "t", kWf);
  restart();
  // It is now 03:20:30 and the ticks at 01:00, 02:00 and 03:00 have been missed. "once" folds them
  // into a single late run for 03:00.
  _clock.advance(hours(3) + minutes(20));
  _activator->activate(Json{{"cron", "0 * * * *"}, {"missed", "once"}}, "t", kWf);
  _loop.runUntilIdle();
  ASSERT_EQ(_starter.requests.size(), 1u);
  const auto& trigger = _starter.requests[0].inputs["trigger"];
  EXPECT_EQ(trigger["late"], true);
  EXPECT_EQ(trigger["scheduledFor"], "2026-01-01T03:00:00.000");
  EXPECT_EQ(cursor(), "2026-01-01T03:00:00.000Z");
  // The sweep finds nothing more to catch up.
  _loop.runFor(seconds(90));
  // The clock stands at 03:22:00, before the next tick at 04:00, so a second request could come
  // from nothing but a repeated catch-up.
  EXPECT_EQ(_starter.requests.size(), 1u);
}

TEST_F(ScheduleTriggerTest, DowntimeWithSkipStartsNothingAndMovesTheCursorToNow) {
  _activator->activate(Json{{"cron", "0 * * * *"}}, "t", kWf);
  restart();
  _clock.advance(hours(3) + minutes(20));
  _activator->activate(Json{{"cron", "0 * * * *"}, {"missed", "skip"}}, "t", kWf);
  _loop.runUntilIdle();
  EXPECT_TRUE(_starter.requests.empty());
  // Under "skip" the cursor moves to the present, 03:20:30, and not to the last missed tick at
  // 03:00. The three missed ticks are thereby given up for good.
  EXPECT_EQ(cursor(), "2026-01-01T03:20:30.000Z");
}

TEST_F(ScheduleTriggerTest, AFailedFireIsCaughtUpByTheSweepWithTheSameKey) {
  _activator->activate(Json{{"cron", "*/5 * * * *"}, {"missed", "once"}}, "t", kWf);
  _starter.failWith = "database is busy";
  _loop.runFor(minutes(5));
  // The failed start at 00:05 leaves the cursor where it was. This is what lets the sweep still
  // see the tick as open; moving the cursor before a successful start would lose it.
  EXPECT_EQ(cursor(), "2026-01-01T00:00:30.000Z");
  _starter.failWith.reset();
  // This ends at 00:06:31, well before the tick at 00:10, so the one request must be the caught-up
  // tick of 00:05.
  _loop.runFor(seconds(61));
  ASSERT_EQ(_starter.requests.size(), 1u);
  EXPECT_EQ(_starter.requests[0].idempotencyKey, "schedule:" + kWf + ":t:2026-01-01T00:05:00.000Z");
  EXPECT_EQ(_starter.requests[0].inputs["trigger"]["late"], true);
}

TEST_F(ScheduleTriggerTest, DeactivationWritesTheCursorAndStopsTicks) {
  _activator->activate(Json{{"cron", "*/5 * * * *"}}, "t", kWf);
  _clock.advance(minutes(2));
  _activator->deactivate("t", kWf);
  // Deactivation stores the current time, 00:02:30, although no tick has fired since activation.
  EXPECT_EQ(cursor(), "2026-01-01T00:02:30.000Z");
  // Half an hour would cover the six ticks from 00:05 to 00:30.
  _loop.runFor(minutes(30));
  EXPECT_TRUE(_starter.requests.empty());
}

TEST_F(ScheduleTriggerTest, ActivationErrors) {
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "SCHEDULE_TRIGGER requires a non-empty \"cron\" config string."},
      {Json{{"repeat", "1h"}}, "SCHEDULE_TRIGGER requires a non-empty \"cron\" config string."},
      {Json{{"cron", "* * * * *"}, {"missed", "always"}},
       "SCHEDULE_TRIGGER \"missed\" must be \"skip\" or \"once\", got always."},
  };
  for (const auto& [config, message] : cases) {
    try {
      _activator->activate(config, "t", kWf);
      ADD_FAILURE() << "no error for " << config.dump();
    } catch (const TriggerConfigError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  // A cron text that is present but cannot be parsed raises the parser's own error type, not
  // TriggerConfigError.
  EXPECT_THROW(_activator->activate(Json{{"cron", "not cron"}}, "t", kWf), FormatError);
}

TEST_F(ScheduleTriggerTest, AScheduleThatNeverFiresArmsNothing) {
  detail::CronTicker ticker(_loop);
  // 30 February never comes. Scheduling it is no error and still returns a handle, but no timer is
  // armed for it.
  auto never = ticker.schedule(parseCronExpression("0 0 30 2 *"), [] {});
  EXPECT_FALSE(ticker.isArmed(never));
  auto hourly = ticker.schedule(parseCronExpression("0 * * * *"), [] {});
  EXPECT_TRUE(ticker.isArmed(hourly));
  // The search has to reach about 789 days ahead, to the leap day of 2028, which lies inside the
  // limit of 1827 days.
  EXPECT_EQ(nextTick(parseCronExpression("0 0 29 2 *"), kStart, kStart + hours(24 * 1827)),
            base::parseIsoUtc("2028-02-29T00:00:00Z"));
}

// Reuses the clock, loop, database and starter of the base fixture. The registry is a member of
// the derived class, so it is built after them and destroyed before them.
class WorkflowSchedulerTest : public ScheduleTriggerTest {
 protected:
  WorkflowRegistry _registry{*_db, _clock, _loop};

  // Registers a one-node definition and then inserts a schedule row pointing at it: id "a" belongs
  // to the definition testId("defa"). The row goes straight into the table, so a text that is not
  // cron can be stored too.
  void addSchedule(const std::string& id, const std::string& cron, bool enabled = true) {
    WorkflowRegistration definition;
    definition.name = "def" + id;
    definition.workflowId = testId("def" + id);
    definition.graph =
        R"({"schemaVersion":"1.0","name":"g","nodes":{"a":{"type":"NOOP"}},"edges":[]})";
    _registry.registerWorkflow(definition);
    WorkflowSchedulesCompanion row;
    row.id = testId(id);
    row.definitionId = testId("def" + id);
    row.cronExpression = cron;
    row.enabled = enabled;
    row.createdAt = kStart;
    _db->insert(tables::workflowSchedules(), row.values());
  }
};

TEST_F(WorkflowSchedulerTest, StartsRunsFromEnabledRowsAndSkipsBadCronTexts) {
  addSchedule("bad", "every day");
  addSchedule("a", "*/10 * * * *");
  addSchedule("off", "* * * * *", false);
  WorkflowScheduler scheduler(*_db, _starter, _loop);
  scheduler.boot();
  // Ends at 00:10:30, just past the one tick of "a". The disabled row would have fired each
  // minute, and the unreadable one must not keep boot from scheduling the others.
  _loop.runFor(minutes(10));
  ASSERT_EQ(_starter.requests.size(), 1u);
  EXPECT_EQ(_starter.requests[0].definitionId, testId("defa"));
  EXPECT_EQ(base::dumpCompact(_starter.requests[0].inputs),
            R"({"trigger":{"type":"scheduled","scheduleId":")" + testId("a") +
                R"(","firedAt":"2026-01-01T00:10:00.000"}})");
  // Nine and a half minutes after 00:00:30 is 00:10:00, the time of the tick.
  EXPECT_EQ(_db->connection().scalarInt(
                "SELECT last_fired_at FROM workflow_schedules WHERE id = '" + testId("a") + "'"),
            toStoredSeconds(kStart + minutes(9) + seconds(30)));

  // The row is switched off by plain SQL, without a call to the scheduler. The next half hour
  // covers 00:20, 00:30 and 00:40, and none of them may start a run.
  _db->connection().exec("UPDATE workflow_schedules SET enabled = 0 WHERE id = '" + testId("a") +
                         "'");
  _loop.runFor(minutes(30));
  EXPECT_EQ(_starter.requests.size(), 1u);
  scheduler.shutdown();
}

}  // namespace
}  // namespace stenza
