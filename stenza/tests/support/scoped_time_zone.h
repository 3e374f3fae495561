#pragma once
// Sets the process's local time zone (TZ) for the life of the object and
// puts the previous setting back afterwards.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace stenza::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) _previous = previous;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (_previous) {
      ::setenv("TZ", _previous->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> _previous;
};

}  // namespace stenza::testing
