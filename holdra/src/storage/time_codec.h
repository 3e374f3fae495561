#pragma once
// Times in the queue database are INTEGER milliseconds since the Unix epoch,
// the floor of the clock's finer reading.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace holdra::detail {

inline std::int64_t toMillis(base::WallTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

inline std::optional<std::int64_t> toMillis(const std::optional<base::WallTime>& time) {
  if (!time) return std::nullopt;
  return toMillis(*time);
}

inline base::WallTime fromMillis(std::int64_t millis) {
  return base::WallTime(std::chrono::milliseconds(millis));
}

inline std::optional<base::WallTime> fromMillis(const std::optional<std::int64_t>& millis) {
  if (!millis) return std::nullopt;
  return fromMillis(*millis);
}

}  // namespace holdra::detail
