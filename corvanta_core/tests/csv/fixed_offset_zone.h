#pragma once
// A time zone at a fixed distance from UTC, so that readings of local times
// do not depend on the machine running the tests.

#include <chrono>

#include "corvanta_core/csv/local_time_zone.h"

namespace corvanta::fakes {

class FixedOffsetZone final : public LocalTimeZone {
 public:
  explicit FixedOffsetZone(std::chrono::minutes eastOfUtc) : _eastOfUtc(eastOfUtc) {}

  base::WallTime toUtc(const base::LocalTime& local) const override {
    using namespace std::chrono;
    const sys_days day = year_month_day{year{local.year}, month{static_cast<unsigned>(local.month)},
                                        std::chrono::day{static_cast<unsigned>(local.day)}};
    return base::WallTime(day) + hours(local.hour) + minutes(local.minute) + seconds(local.second) -
           _eastOfUtc;
  }

 private:
  std::chrono::minutes _eastOfUtc;
};

}  // namespace corvanta::fakes
