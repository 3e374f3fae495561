#pragma once
// SQLite's busy handler, waiting through the Clock instead of SQLite's own
// sleep: a statement that meets a locked file retries for at most `limit`
// with growing pauses, as "PRAGMA busy_timeout" would, but a test's
// ManualClock lets those pauses pass at once.
//
// Threading: belongs to the connection it is installed on.

#include <chrono>

#include "base/clock.h"
#include "base/sqlite.h"

namespace holdra::detail {

class BusyWait {
 public:
  explicit BusyWait(base::Clock& clock) : _clock(clock) {}
  BusyWait(const BusyWait&) = delete;
  BusyWait& operator=(const BusyWait&) = delete;

  // Makes this the connection's busy handler; it must outlive the connection.
  void install(base::Database& db);
  // The longest SQLite keeps retrying one lock; zero fails at once.
  void setLimit(base::Duration limit) { _limit = limit; }
  base::Duration limit() const { return _limit; }

 private:
  static int onBusy(void* self, int count);
  bool waitOnce(int count);

  base::Clock& _clock;
  base::Duration _limit{0};
  std::chrono::steady_clock::time_point _start;
};

}  // namespace holdra::detail
