#pragma once
// One write of a record change on a cached statement.

#include <vector>

#include "base/sqlite.h"

namespace corvanta::detail {

// Binds and runs the write. A refusal of the data (a constraint) becomes a
// RecordError with the person's message; other database failures pass up.
void execWrite(base::Statement& write, const std::vector<base::SqlValue>& binds);
// The same with the texts bound without a copy: `binds` must stay unchanged
// until the write returns, after which the statement holds no bindings.
void execWriteUncopied(base::Statement& write, const std::vector<base::SqlValue>& binds);

}  // namespace corvanta::detail
