#pragma once
// A local time zone that asks the zone it wraps once per wall-clock hour.
// The system zone asks the C library, which checks the zone file on each
// conversion when TZ is not set; a file of a million date-times must not
// cost a million such checks. An hour whose two ends lie exactly an hour
// apart holds no change of offset, so every time in it is its start plus
// the minutes and seconds; any other hour (a change of offset inside it) is
// asked of the wrapped zone for each time.
//
// Threading: while learning, use from one thread; after freeze() it only
// looks up what it learned (asking the wrapped zone for anything else) and
// is safe to share. The wrapped zone must outlive it.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "corvanta_core/csv/local_time_zone.h"

namespace corvanta::detail {

class HourCachedZone final : public LocalTimeZone {
 public:
  explicit HourCachedZone(const LocalTimeZone& zone) : _zone(zone) {}

  base::WallTime toUtc(const base::LocalTime& local) const override;
  base::CivilTime toLocal(base::WallTime utc) const override { return _zone.toLocal(utc); }

  // Stops learning new hours.
  void freeze() { _frozen = true; }

 private:
  const LocalTimeZone& _zone;
  bool _frozen = false;
  // Hour key to the instant the hour starts, or nothing when the offset
  // changes inside it. Filled only before freeze().
  mutable std::unordered_map<std::int64_t, std::optional<base::WallTime>> _hours;
};

}  // namespace corvanta::detail
