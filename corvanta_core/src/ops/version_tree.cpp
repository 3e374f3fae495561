/*
 * Replays the operation log to find the state before and after each operation. A state is named by
 * the seq of the operation that made it, with 0 for the start. An ordinary operation adds a state
 * under the current one, while a revert only moves to an existing state. Routes are then found by
 * climbing parents.
 */
#include "ops/version_tree.h"

#include <algorithm>

namespace corvanta::detail {

VersionTree::VersionTree(base::Database& db) {
  // A revert's target is a version; the state of a version is the one the
  // last operation that reached it left.
  base::Statement ops = db.prepare(
      "SELECT o.seq, CASE WHEN o.op = 'revert' THEN (SELECT coalesce(max(p.seq), 0) FROM _cv_ops "
      "p WHERE p.seq < o.seq AND p.model_version <= json_extract(o.args, '$.to_version')) END "
      "FROM _cv_ops o ORDER BY o.seq");
  std::int64_t state = 0;
  while (ops.step()) {
    const std::int64_t seq = ops.getInt(0);
    _before[seq] = state;
    if (ops.isNull(1)) {
      _parent[seq] = state;
      state = seq;
    } else {
      // Reverts point to earlier operations, so _after already holds the answer, even if the
      // target was itself a revert.
      state = stateAfter(ops.getInt(1));
    }
    _after[seq] = state;
  }
}

std::int64_t VersionTree::stateBefore(std::int64_t seq) const {
  const auto found = _before.find(seq);
  if (found != _before.end()) return found->second;
  return stateAfter(seq);
}

std::int64_t VersionTree::stateAfter(std::int64_t seq) const {
  auto found = _after.upper_bound(seq);
  if (found == _after.begin()) return 0;
  return std::prev(found)->second;
}

std::int64_t VersionTree::depth(std::int64_t state) const {
  std::int64_t out = 0;
  for (auto up = _parent.find(state); up != _parent.end(); up = _parent.find(up->second)) ++out;
  return out;
}

VersionTree::Route VersionTree::route(std::int64_t from, std::int64_t to) const {
  Route out;
  std::int64_t a = from;
  std::int64_t b = to;
  std::int64_t da = depth(a);
  std::int64_t db = depth(b);
  // If 2 and 4 both have parent 1, the route from 2 to 4 undoes 2 and redoes 4.
  const auto up = [&](std::int64_t& state, std::int64_t& at, std::vector<std::int64_t>& into) {
    into.push_back(state);
    state = _parent.at(state);
    --at;
  };
  while (da > db) up(a, da, out.undone);
  while (db > da) up(b, db, out.redone);
  while (a != b) {
    up(a, da, out.undone);
    up(b, db, out.redone);
  }
  // Collected from the target upwards, so it is turned round to redo the oldest first.
  std::reverse(out.redone.begin(), out.redone.end());
  return out;
}

}  // namespace corvanta::detail
