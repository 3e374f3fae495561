#pragma once
// Prepared statements kept for reuse on one connection: the queue runs the
// same dozen statements for every job, and preparing them each time costs
// more than running them. A Use hands out one statement and, when it ends,
// resets it and clears its bindings, so that no statement keeps a read
// transaction open between calls.
//
// Threading: belongs to the connection's thread; the database must outlive
// the cache.

#include <memory>
#include <string>
#include <unordered_map>

#include "base/sqlite.h"

namespace holdra::detail {

class StatementCache {
 public:
  class Use {
   public:
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();
    base::Statement& operator*() { return _statement; }
    base::Statement* operator->() { return &_statement; }

   private:
    friend class StatementCache;
    Use(base::Statement& statement, bool& inUse) : _statement(statement), _inUse(inUse) {}
    base::Statement& _statement;
    bool& _inUse;
  };

  explicit StatementCache(base::Database& db) : _db(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement for `sql`, prepared on first use. Precondition: the same
  // SQL is not in use already.
  Use get(const std::string& sql);

 private:
  struct Entry {
    base::Statement statement;
    bool inUse = false;
  };
  base::Database& _db;
  std::unordered_map<std::string, std::unique_ptr<Entry>> _entries;
};

}  // namespace holdra::detail
