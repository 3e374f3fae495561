#pragma once
// One write of a record change on a cached statement.

#include <vector>

#include "base/sqlite.h"

namespace corvanta::detail {

// Binds and runs the write. A refusal of the data (a constraint) becomes a
// RecordError with the person's message; other database failures pass up.
void execWrite(base::Statement& write, const std::vector<base::SqlValue>& binds);

}  // namespace corvanta::detail
