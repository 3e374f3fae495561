// Whether compiled SQL nests too deeply for SQLite where the app puts it.

#include <memory>
#include <string>

#include <sqlite3.h>

#include "base/sqlite.h"
#include "nesting.h"

namespace corvanta::detail {
namespace {

// The deepest place the app gives compiled SQL: a condition in the
// sub-select that picks a list's page of rows, as a filter of a view stands
// there (first, before the other conditions).
std::string inDeepestPlace(std::string_view sql) {
  return "SELECT * FROM (SELECT * FROM \"t\" t WHERE coalesce((" + std::string(sql) +
         "), 0) ORDER BY t.\"id\" LIMIT 1) t";
}

// SQLite's refusals of a statement nested past its parser's stack or its
// expression depth; they come while it reads the statement, before it looks
// for the tables and columns the statement names.
bool nestedTooDeeply(std::string_view message) {
  return message.starts_with("parser stack overflow") ||
         message.starts_with("Expression tree is too large");
}

}  // namespace

void checkSqlNesting(std::string_view sql) {
  // A database of its own, empty: reading the statement is all that is
  // asked of it, and its other refusals (the tables it lacks) are not ours.
  thread_local base::Database scratch(":memory:");
  const std::string statement = inDeepestPlace(sql);
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(scratch.handle(), statement.data(),
                                    static_cast<int>(statement.size()), &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> prepared(raw, &sqlite3_finalize);
  if (rc != SQLITE_OK && nestedTooDeeply(sqlite3_errmsg(scratch.handle()))) {
    throw FormulaError(kNestedTooDeeply);
  }
}

}  // namespace corvanta::detail
