#pragma once
// The messaging tables of app.db, made when the engine opens the folder.

#include "base/clock.h"
#include "base/sqlite.h"

namespace corvanta {

// Creates the messaging tables that are missing and, once per database,
// its `me` and `origin`.
void createMessageTables(base::Database& db, const base::Clock& clock);

}  // namespace corvanta
