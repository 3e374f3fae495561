#pragma once
// The row log `_cv_rows`: record rows that operations changed, so that a
// revert can put them back. One row per changed record: the operation's
// sequence number, the entity's id, the record id and the row's earlier
// values as JSON (NULL when the row did not exist before).
//
// Threading: the engine's thread.

#include "base/sqlite.h"

namespace corvanta {

// Creates `_cv_rows` when it is missing.
void createRowLog(base::Database& db);

}  // namespace corvanta
