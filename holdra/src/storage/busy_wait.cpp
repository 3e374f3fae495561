#include "storage/busy_wait.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>

namespace holdra::detail {
namespace {

// The pauses SQLite's own busy handler uses, in milliseconds.
constexpr std::array<int, 12> kPauses{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

}  // namespace

void BusyWait::install(base::Database& db) {
  db.check(sqlite3_busy_handler(db.handle(), &BusyWait::onBusy, this));
}

int BusyWait::onBusy(void* self, int count) {
  // No exception may cross SQLite's C frames: a failing clock ends the wait.
  try {
    return static_cast<BusyWait*>(self)->waitOnce(count) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

bool BusyWait::waitOnce(int count) {
  const auto now = _clock.steadyNow();
  if (count == 0) _start = now;
  const auto elapsed = std::chrono::duration_cast<base::Duration>(now - _start);
  if (elapsed >= _limit) return false;
  const std::size_t index =
      std::min<std::size_t>(static_cast<std::size_t>(count), kPauses.size() - 1);
  _clock.sleepFor(std::min(base::Duration(kPauses[index]), _limit - elapsed));
  return true;
}

}  // namespace holdra::detail
