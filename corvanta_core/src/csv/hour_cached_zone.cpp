/*
 * Turns local times into UTC by learning each wall-clock hour on first use and answering later
 * times in it from the stored start. Times with a field out of range, and hours not learned before
 * the freeze, go straight to the wrapped zone.
 */
#include "csv/hour_cached_zone.h"

#include <chrono>

namespace corvanta::detail {
namespace {

// Years whose hours and the hour after them are far inside the range of a
// time point; times outside are always asked of the wrapped zone.
constexpr int kFirstCachedYear = 1900;
constexpr int kLastCachedYear = 2200;

// Packs the hour into decimal digits: 10:xx on 2024-05-01 gives 2024050110. The range checks in
// toUtc keep two different hours from sharing a key.
std::int64_t hourKey(const base::LocalTime& local) {
  return ((static_cast<std::int64_t>(local.year) * 100 + local.month) * 100 + local.day) * 100 +
         local.hour;
}

}  // namespace

base::WallTime HourCachedZone::toUtc(const base::LocalTime& local) const {
  const bool plain = local.year >= kFirstCachedYear && local.year <= kLastCachedYear &&
                     local.month >= 1 && local.month <= 12 && local.day >= 1 && local.day <= 31 &&
                     local.hour >= 0 && local.hour <= 23 && local.minute >= 0 &&
                     local.minute <= 59 && local.second >= 0 && local.second <= 59;
  if (!plain) return _zone.toUtc(local);
  const std::int64_t key = hourKey(local);
  auto found = _hours.find(key);
  if (found == _hours.end()) {
    // Inserting here would change the map while other threads read the frozen zone.
    if (_frozen) return _zone.toUtc(local);
    base::LocalTime start = local;
    start.minute = 0;
    start.second = 0;
    base::LocalTime next = start;
    ++next.hour;
    const base::WallTime from = _zone.toUtc(start);
    const bool steady = _zone.toUtc(next) - from == std::chrono::hours(1);
    found = _hours.emplace(key, steady ? std::optional(from) : std::nullopt).first;
  }
  if (!found->second) return _zone.toUtc(local);
  return *found->second + std::chrono::minutes(local.minute) + std::chrono::seconds(local.second);
}

}  // namespace corvanta::detail
