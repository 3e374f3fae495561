#pragma once
// Creating the schema in a new file and upgrading an older one to the
// current version. Both run inside the caller's transaction, with foreign
// keys off.

#include "base/sqlite.h"

namespace stenza::detail {

void createSchema(base::Database& db);
// Runs the upgrade steps that lead from `version` (1 to 8) to the current one.
void upgradeSchema(base::Database& db, int version);

}  // namespace stenza::detail
