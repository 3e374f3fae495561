#pragma once
// Cron expressions: five fields (minute hour day-of-month month day-of-week)
// or six (with a leading second). Parsing gives a schedule of allowed values
// per field; latestTick searches a span of time backwards for the latest
// moment the schedule fires. Times are read in the process's local time zone
// (TZ), the zone schedules are written for.
//
// Threading: pure functions over immutable values; safe from any thread
// that does not change TZ meanwhile.

#include <optional>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace stenza {

struct CronSchedule {
  // nullopt means "any"; otherwise ascending values without duplicates.
  // Weekdays run 1 (Monday) to 7 (Sunday). Any seconds fire at second 0.
  std::optional<std::vector<int>> seconds;
  std::optional<std::vector<int>> minutes;
  std::optional<std::vector<int>> hours;
  std::optional<std::vector<int>> daysOfMonth;
  std::optional<std::vector<int>> months;
  std::optional<std::vector<int>> weekdays;

  bool operator==(const CronSchedule&) const = default;
};

// Throws FormatError naming the first problem found.
CronSchedule parseCronExpression(std::string_view text);

// The latest whole second strictly after `after` and not after `until` at
// which the schedule fires; nullopt when none lies in that span.
std::optional<base::WallTime> latestTick(const CronSchedule& schedule, base::WallTime after,
                                         base::WallTime until);
// The earliest whole second strictly after `after` and not after `until` at
// which the schedule fires; nullopt when none lies in that span (a schedule
// that never fires, such as February 30th, ends at `until`).
std::optional<base::WallTime> nextTick(const CronSchedule& schedule, base::WallTime after,
                                       base::WallTime until);

}  // namespace stenza
