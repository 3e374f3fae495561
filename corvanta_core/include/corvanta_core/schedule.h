#pragma once
// The schedule language of scheduled automations: «every weekday at 7:30am»
// and the like. parseEvery reads a schedule into its normalised text (what
// the model stores) and a five-field cron text; nextScheduled finds the next
// time a schedule fires; scheduleText phrases a normalised schedule.
//
// Times are local: nextScheduled works in the process's time zone (TZ).
//
// Threading: pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace corvanta {

struct Schedule {
  // "minute hour day-of-month month day-of-week", e.g. "30 19 * * 1-5".
  std::string cron;
  // "hour", or "<period> at <HH>:<MM>", e.g. "weekday at 19:30".
  std::string text;

  bool operator==(const Schedule&) const = default;
};

// Nothing when the text is not a schedule. A normalised text reads back to
// itself.
std::optional<Schedule> parseEvery(std::string_view text);

// The next time, strictly after `after`, at which the schedule fires;
// nothing when the text is not a schedule or no day of the next forty fits.
std::optional<base::WallTime> nextScheduled(std::string_view text, base::WallTime after);

// "Every weekday at 07:30", "On the 1st of every month at 09:00", ...
std::string scheduleText(std::string_view text);

}  // namespace corvanta
