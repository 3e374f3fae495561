#pragma once
// A write refused because the row's key is already taken (a primary key or
// UNIQUE clash; other constraint failures do not count).

#include <sqlite3.h>

#include "base/sqlite.h"

namespace holdra::detail {

inline bool isKeyConflict(const base::SqliteError& error) {
  return error.code() == SQLITE_CONSTRAINT_PRIMARYKEY || error.code() == SQLITE_CONSTRAINT_UNIQUE;
}

}  // namespace holdra::detail
