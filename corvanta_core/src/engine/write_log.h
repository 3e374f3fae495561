#pragma once
// The bound on the app's write-ahead log. SQLite copies the log back into
// the database every thousand pages or so (about 4 MiB), but a single large
// transaction (an import of many rows, a text index built at open) grows
// the file by all it wrote, and the file stays at that size until the log
// is cut. The connection's journal size limit cuts it at the next write
// after a full copy; cutLargeLog cuts it on the writer's next idle turn
// after such a commit (CorvantaApp::idleTurn).
//
// Threading: the engine's thread, outside any transaction.

#include <cstdint>

#include "base/sqlite.h"

namespace corvanta::detail {

inline constexpr std::int64_t kLogSizeLimit = 4 << 20;

// After a commit, on an idle turn: when the log file has reached
// kLogSizeLimit, copies it back and truncates it. Inside a transaction it
// does nothing. It never waits: while a reader holds an older snapshot, what
// it cannot copy, or a failure, stays for SQLite's next checkpoint or a
// later call.
void cutLargeLog(base::Database& db);

}  // namespace corvanta::detail
