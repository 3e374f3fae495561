/*
 * Writes a wall time as local date and time with three fraction digits, or six when the
 * microseconds aren't whole milliseconds: 120000 gives .120, 120500 gives .120500.
 */
#include "stenza/time_text.h"

#include <fmt/format.h>

namespace stenza {

std::string isoLocal(base::WallTime time) {
  // Rounds down before the epoch too, so the fraction is never negative.
  auto whole = std::chrono::floor<std::chrono::seconds>(time);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time - whole).count();
  auto text = base::formatLocal(whole, "%Y-%m-%dT%H:%M:%S");
  if (micros % 1000 == 0) return text + fmt::format(".{:03}", micros / 1000);
  return text + fmt::format(".{:06}", micros);
}

}  // namespace stenza
