#include <algorithm>

#include "stenza/cron.h"

namespace stenza {
namespace {

using std::chrono::seconds;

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

// nullopt when t fires; otherwise the step back from t to the next instant
// that might, always strictly earlier than t.
std::optional<base::WallTime> stepBack(const CronSchedule& schedule, base::WallTime t) {
  auto local = base::toLocal(t);
  int weekday = local.weekday == 0 ? 7 : local.weekday;
  base::WallTime next = t - seconds(1);
  if (!allows(schedule.months, local.month) || !allows(schedule.daysOfMonth, local.day) ||
      !allows(schedule.weekdays, weekday)) {
    next = startOfDay(local) - seconds(1);
  } else if (!allows(schedule.hours, local.hour)) {
    next = t - seconds(local.minute * 60 + local.second) - seconds(1);
  } else if (!allows(schedule.minutes, local.minute)) {
    next = t - seconds(local.second) - seconds(1);
  } else if (schedule.seconds ? allows(schedule.seconds, local.second) : local.second == 0) {
    return std::nullopt;
  }
  // A day start that a zone transition moved past t must still make progress.
  return next < t ? next : t - seconds(1);
}

base::WallTime startOfNextDay(const base::LocalTime& local) {
  base::LocalTime next = local;
  next.day += 1;
  next.hour = 0;
  next.minute = 0;
  next.second = 0;
  return base::fromLocal(next);
}

// nullopt when t fires; otherwise the step forward from t to the next instant
// that might, always strictly later than t.
std::optional<base::WallTime> stepForward(const CronSchedule& schedule, base::WallTime t) {
  auto local = base::toLocal(t);
  int weekday = local.weekday == 0 ? 7 : local.weekday;
  base::WallTime next = t + seconds(1);
  if (!allows(schedule.months, local.month) || !allows(schedule.daysOfMonth, local.day) ||
      !allows(schedule.weekdays, weekday)) {
    next = startOfNextDay(local);
  } else if (!allows(schedule.hours, local.hour)) {
    next = t + seconds(3600 - local.minute * 60 - local.second);
  } else if (!allows(schedule.minutes, local.minute)) {
    next = t + seconds(60 - local.second);
  } else if (schedule.seconds ? allows(schedule.seconds, local.second) : local.second == 0) {
    return std::nullopt;
  }
  // A day start that a zone transition moved before t must still make progress.
  return next > t ? next : t + seconds(1);
}

}  // namespace

std::optional<base::WallTime> latestTick(const CronSchedule& schedule, base::WallTime after,
                                         base::WallTime until) {
  base::WallTime t = std::chrono::floor<seconds>(until);
  while (t > after) {
    auto earlier = stepBack(schedule, t);
    if (!earlier) return t;
    t = *earlier;
  }
  return std::nullopt;
}

std::optional<base::WallTime> nextTick(const CronSchedule& schedule, base::WallTime after,
                                       base::WallTime until) {
  base::WallTime t = std::chrono::floor<seconds>(after) + seconds(1);
  while (t <= until) {
    auto later = stepForward(schedule, t);
    if (!later) return t;
    t = *later;
  }
  return std::nullopt;
}

}  // namespace stenza
