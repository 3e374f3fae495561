#pragma once
// Messaging's cached statements, lent out one use at a time.

#include "base/sqlite.h"
#include "corvanta_core/messaging/messaging.h"

namespace corvanta {

// A cached prepared statement, reset when the lease ends, so that no read
// stays open on the connection.
class Messaging::Lease {
 public:
  explicit Lease(base::Statement& statement) : _statement(statement) {}
  ~Lease() { _statement.reset(); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  base::Statement* operator->() { return &_statement; }
  base::Statement& operator*() { return _statement; }

 private:
  base::Statement& _statement;
};

}  // namespace corvanta
