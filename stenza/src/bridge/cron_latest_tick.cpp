/*
 * Finds the latest second after `after` and up to `until` at which a schedule fires. It walks
 * backwards in local time, leaping over days, hours and minutes that cannot match.
 */
#include <algorithm>

#include "stenza/cron.h"

namespace stenza {
namespace {

using std::chrono::seconds;

// An unset field allows everything. A set one must be sorted, as the parser leaves it.
bool allows(const std::optional<std::vector<int>>& field, int value) {
  return !field || std::binary_search(field->begin(), field->end(), value);
}

base::WallTime startOfDay(const base::LocalTime& local) {
  base::LocalTime midnight = local;
  midnight.hour = 0;
  midnight.minute = 0;
  midnight.second = 0;
  return base::fromLocal(midnight);
}

// The step back from t when t cannot fire; always strictly earlier than t.
base::WallTime stepBack(const CronSchedule& schedule, base::WallTime t,
                        const base::LocalTime& local) {
  // Sunday is 7 in the parsed lists but 0 in local time.
  int weekday = local.weekday == 0 ? 7 : local.weekday;
  base::WallTime next = t - seconds(1);
  if (!allows(schedule.months, local.month) || !allows(schedule.daysOfMonth, local.day) ||
      !allows(schedule.weekdays, weekday)) {
    next = startOfDay(local) - seconds(1);
  } else if (!allows(schedule.hours, local.hour)) {
    // From 14:25:10 this takes off 1510 seconds and one more, landing on 13:59:59.
    next = t - seconds(local.minute * 60 + local.second) - seconds(1);
  } else if (!allows(schedule.minutes, local.minute)) {
    next = t - seconds(local.second) - seconds(1);
  }
  // A day start that a zone transition moved past t must still make progress.
  return next < t ? next : t - seconds(1);
}

}  // namespace

std::optional<base::WallTime> latestTick(const CronSchedule& schedule, base::WallTime after,
                                         base::WallTime until) {
  // `until` itself can fire, `after` cannot.
  base::WallTime t = std::chrono::floor<seconds>(until);
  while (t > after) {
    auto local = base::toLocal(t);
    bool dayMatches = allows(schedule.months, local.month) &&
                      allows(schedule.daysOfMonth, local.day) &&
                      allows(schedule.weekdays, local.weekday == 0 ? 7 : local.weekday);
    // Without a seconds field, only second 0 of a matching minute fires.
    bool fires = dayMatches && allows(schedule.hours, local.hour) &&
                 allows(schedule.minutes, local.minute) &&
                 (schedule.seconds ? allows(schedule.seconds, local.second) : local.second == 0);
    if (fires) return t;
    t = stepBack(schedule, t, local);
  }
  return std::nullopt;
}

}  // namespace stenza
