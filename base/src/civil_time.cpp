// Civil date-times in whole seconds, and the local zone's offsets kept per
// stretch of time so that bulk conversions (a journal replay, a CSV column)
// do no time-zone work per value.

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/clock.h"

namespace base {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian), and back
// (H. Hinnant's algorithms, exact over the whole int64 range we use).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, CivilTime& out) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  out.month = static_cast<int>(m);
  out.day = static_cast<int>(d);
}

long libcOffset(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return 0;
  return parts.tm_gmtoff;
}

// The C library's reading of local fields (mktime: out-of-range fields are
// normalised; isDst -1 lets the library decide), in time_t seconds, wide
// enough for any year here.
std::int64_t libcLocalToUtc(const CivilTime& local, int isDst = -1) {
  std::tm parts{};
  parts.tm_year = local.year - 1900;
  parts.tm_mon = local.month - 1;
  parts.tm_mday = local.day;
  parts.tm_hour = local.hour;
  parts.tm_min = local.minute;
  parts.tm_sec = local.second;
  parts.tm_isdst = isDst;
  return static_cast<std::int64_t>(std::mktime(&parts));
}

// Probes lie this far apart. The cache assumes that no zone changes its
// offset and changes it back within one step; no zone in the time-zone
// database does anything close.
constexpr std::int64_t kProbeStep = 6 * 3600;
constexpr int kProbes = 32;
// More than the widest gap between two offsets of one zone (UTC-12 to
// UTC+14): farther than this from any transition, a local time names exactly
// one instant.
constexpr std::int64_t kAmbiguityMargin = 27 * 3600;

// A stretch [from, to] of UTC seconds over which the zone keeps one offset.
// An end marked as a transition is where the offset really changes; other
// ends are only as far as the probes went.
struct Stretch {
  std::int64_t from = 0, to = -1;
  long offset = 0;
  bool fromIsTransition = false, toIsTransition = false;

  bool contains(std::int64_t t) const { return from <= t && t <= to; }
  // True when t lies far enough inside that its local time is unambiguous,
  // or only near an end that is a real transition.
  bool coversWithMargin(std::int64_t t) const {
    return (fromIsTransition || t - from >= kAmbiguityMargin) &&
           (toIsTransition || to - t >= kAmbiguityMargin);
  }
};

// The offsets of the local zone, per thread: the C library's zone state is
// process-wide, and each thread only memoises what it asked.
class ZoneCache {
 public:
  const Stretch& stretchAt(std::int64_t t) {
    noticeZoneChange();
    for (const Stretch& stretch : _stretches) {
      if (stretch.contains(t) && stretch.coversWithMargin(t)) return stretch;
    }
    Stretch& slot = _stretches[_next];
    _next = (_next + 1) % _stretches.size();
    slot = probe(t);
    return slot;
  }

 private:
  void noticeZoneChange() {
    const char* zone = std::getenv("TZ");
    const bool hasZone = zone != nullptr;
    if (hasZone == _hasZone && (!hasZone || _zone == zone)) return;
    _hasZone = hasZone;
    _zone = hasZone ? zone : "";
    // localtime_r only reads TZ when the zone state is first set up.
    tzset();
    _stretches = {};
  }

  static Stretch probe(std::int64_t t) {
    Stretch stretch;
    stretch.offset = libcOffset(t);
    stretch.from = stretch.to = t;
    for (int i = 0; i < kProbes && !stretch.toIsTransition; ++i) {
      if (libcOffset(stretch.to + kProbeStep) == stretch.offset) {
        stretch.to += kProbeStep;
      } else {
        stretch.to = lastWithOffset(stretch.to, stretch.to + kProbeStep, stretch.offset);
        stretch.toIsTransition = true;
      }
    }
    for (int i = 0; i < kProbes && !stretch.fromIsTransition; ++i) {
      if (libcOffset(stretch.from - kProbeStep) == stretch.offset) {
        stretch.from -= kProbeStep;
      } else {
        stretch.from = firstWithOffset(stretch.from - kProbeStep, stretch.from, stretch.offset);
        stretch.fromIsTransition = true;
      }
    }
    return stretch;
  }

  // The last second of (same, other] still at the offset; `same` has it,
  // `other` does not.
  static std::int64_t lastWithOffset(std::int64_t same, std::int64_t other, long offset) {
    while (other - same > 1) {
      const std::int64_t middle = same + (other - same) / 2;
      (libcOffset(middle) == offset ? same : other) = middle;
    }
    return same;
  }

  static std::int64_t firstWithOffset(std::int64_t other, std::int64_t same, long offset) {
    while (same - other > 1) {
      const std::int64_t middle = other + (same - other) / 2;
      (libcOffset(middle) == offset ? same : other) = middle;
    }
    return same;
  }

  std::array<Stretch, 4> _stretches{};
  std::size_t _next = 0;
  bool _hasZone = false;
  std::string _zone;
};

ZoneCache& zoneCache() {
  thread_local ZoneCache cache;
  return cache;
}

}  // namespace

std::int64_t secondsFromCivil(const CivilTime& time) {
  return daysFromCivil(time.year, static_cast<unsigned>(time.month),
                       static_cast<unsigned>(time.day)) *
             kSecondsPerDay +
         time.hour * 3600 + time.minute * 60 + time.second;
}

CivilTime civilFromSeconds(std::int64_t seconds) {
  const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
  const auto inDay = static_cast<int>(seconds - days * kSecondsPerDay);
  CivilTime time;
  civilFromDays(days, time);
  time.hour = inDay / 3600;
  time.minute = inDay / 60 % 60;
  time.second = inDay % 60;
  return time;
}

std::optional<WallTime> wallTimeFromSeconds(std::int64_t seconds) {
  using std::chrono::duration_cast;
  // A second inside each end, so that adding a fraction of a second stays inside.
  constexpr std::int64_t kFirst =
      duration_cast<std::chrono::seconds>(WallTime::min().time_since_epoch()).count() + 1;
  constexpr std::int64_t kLast =
      duration_cast<std::chrono::seconds>(WallTime::max().time_since_epoch()).count() - 1;
  if (seconds < kFirst || seconds > kLast) return std::nullopt;
  return WallTime(std::chrono::seconds(seconds));
}

long localUtcOffset(std::int64_t utcSeconds) { return zoneCache().stretchAt(utcSeconds).offset; }

CivilTime localCivilFromSeconds(std::int64_t utcSeconds) {
  return civilFromSeconds(utcSeconds + localUtcOffset(utcSeconds));
}

std::int64_t secondsFromLocalCivil(const CivilTime& local) {
  const std::int64_t asUtc = secondsFromCivil(local);
  ZoneCache& cache = zoneCache();
  const long guess = cache.stretchAt(asUtc).offset;
  const std::int64_t t = asUtc - guess;
  const Stretch& stretch = cache.stretchAt(t);
  const bool unambiguous = stretch.contains(t) && stretch.offset == guess &&
                           t - stretch.from >= kAmbiguityMargin &&
                           stretch.to - t >= kAmbiguityMargin;
  if (unambiguous) return t;
  // Near a transition: the C library decides, as it always has.
  return libcLocalToUtc(local);
}

std::optional<WallTime> tryFromLocal(const LocalTime& local, int isDst) {
  const CivilTime fields{local.year, local.month,  local.day,
                         local.hour, local.minute, local.second};
  // The range check comes before the nanosecond time point is made.
  return wallTimeFromSeconds(libcLocalToUtc(fields, isDst));
}

}  // namespace base
