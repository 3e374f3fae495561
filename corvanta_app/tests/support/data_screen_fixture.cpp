/*
 * Calls tzset() after each change of TZ, and unsets TZ again when it was not set before.
 */
#include "support/data_screen_fixture.h"

#include <cstdlib>
#include <ctime>

namespace corvanta::testing {

ZoneFixed::ZoneFixed(const char* zone) {
  if (const char* old = std::getenv("TZ")) _old = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ZoneFixed::~ZoneFixed() {
  if (_old) {
    ::setenv("TZ", _old->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace corvanta::testing
