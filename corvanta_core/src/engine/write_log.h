#pragma once
// The bound on the app's write-ahead log. SQLite copies the log back into
// the database every thousand pages or so (about 4 MiB), but a single large
// transaction (an import of many rows, a text index built at open) grows
// the file by all it wrote, and the file stays at that size until the log
// is cut. The connection's journal size limit cuts it at the next write
// after a full copy; cutLargeLog cuts it at once after such a commit.
//
// Threading: the engine's thread, outside any transaction.

#include <cstdint>

#include "base/sqlite.h"

namespace corvanta::detail {

inline constexpr std::int64_t kLogSizeLimit = 4 << 20;

// After a commit: when the log file has reached kLogSizeLimit, copies it
// back and truncates it. Inside a transaction it does nothing. A reader
// that holds an older snapshot makes it wait up to the busy timeout; what
// it cannot copy, or a failure, stays for SQLite's next checkpoint.
void cutLargeLog(base::Database& db);

}  // namespace corvanta::detail
