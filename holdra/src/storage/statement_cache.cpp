/*
 * Prepares each SQL text once and lends its statement out through a Use, whose end makes it
 * available to the next get().
 */
#include "storage/statement_cache.h"

#include "base/check.h"

namespace holdra::detail {

StatementCache::Use::~Use() {
  _statement.reset();
  _statement.clearBindings();
  _inUse = false;
}

StatementCache::Use StatementCache::get(const std::string& sql) {
  auto it = _entries.find(sql);
  if (it == _entries.end()) {
    auto entry = std::unique_ptr<Entry>(new Entry{base::Statement(_db, sql)});
    it = _entries.emplace(sql, std::move(entry)).first;
  }
  Entry& entry = *it->second;
  // Two users of one statement would overwrite each other's bindings and cursor.
  CHECK(!entry.inUse, "statement already in use: {}", sql);
  entry.inUse = true;
  return Use(entry.statement, entry.inUse);
}

}  // namespace holdra::detail
