#pragma once
// DateTime: an instant with microsecond precision and a flag that says
// whether it is meant as UTC or as local time. The flag only changes how the
// instant is written as text: a UTC value ends in "Z", a local value is
// written in the local zone without a suffix.
//
// Immutable value type, safe to share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace chronikel {

class DateTime {
 public:
  // The Unix epoch as a local value.
  constexpr DateTime() = default;
  constexpr DateTime(std::int64_t microsSinceEpoch, bool isUtc)
      : _micros(microsSinceEpoch), _utc(isUtc) {}

  static DateTime nowLocal(const base::Clock& clock);
  static DateTime fromWallTime(base::WallTime time, bool isUtc);

  std::int64_t microsSinceEpoch() const { return _micros; }
  bool isUtc() const { return _utc; }

  // "2025-03-01T09:30:00.125" (local) or "2025-03-01T09:30:00.125Z" (UTC);
  // three more digits follow the milliseconds when the microseconds are not
  // zero.
  std::string toIso() const;
  // Reads the form toIso writes (1 to 6 fraction digits, or none); a
  // trailing "Z" makes a UTC value. nullopt when the text is no date-time.
  static std::optional<DateTime> parseIso(std::string_view text);

  // Same instant and same flag.
  bool operator==(const DateTime&) const = default;

 private:
  std::int64_t _micros = 0;
  bool _utc = false;
};

}  // namespace chronikel
