#pragma once
// VersionTree: the states the applied operations passed through, as a tree.
// Every operation other than a revert leads from the state before it to a
// new state, its child; a revert leads back to the state of an earlier
// version, which it does not change. A state is named by the sequence
// number of the operation that made it (0: the state before any operation).
// The row log holds each row as it was in the state before the operation
// that logged it, so two entries agree on a row where the path between
// their states holds no operation that changed it.
//
// Immutable once built; read from one connection on the GUI thread.

#include <cstdint>
#include <map>
#include <vector>

#include "base/sqlite.h"

namespace corvanta::detail {

class VersionTree {
 public:
  // Reads every applied operation from `_cv_ops`.
  explicit VersionTree(base::Database& db);

  // The state an operation ran on; the state after the operation with the
  // sequence number, for a number no operation has (0 among them).
  std::int64_t stateBefore(std::int64_t seq) const;
  // The state the operation with the sequence number left, 0 for 0.
  std::int64_t stateAfter(std::int64_t seq) const;
  // The way from one state to another: the operations that led to the
  // first since the two parted, to be undone newest first, then those that
  // led from there to the second, oldest first. Each operation is named by
  // the state it made; both lists are empty when the states are one.
  struct Route {
    std::vector<std::int64_t> undone;
    std::vector<std::int64_t> redone;
  };
  Route route(std::int64_t from, std::int64_t to) const;

 private:
  std::int64_t depth(std::int64_t state) const;

  // By sequence number, the state before and after each operation.
  std::map<std::int64_t, std::int64_t> _before;
  std::map<std::int64_t, std::int64_t> _after;
  // The state each state grew from; the first state has none.
  std::map<std::int64_t, std::int64_t> _parent;
};

}  // namespace corvanta::detail
