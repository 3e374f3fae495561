#pragma once
// One operation call: an operation's name and its argument map, whose keys
// keep the order in which they were written. The outline diff, the patterns
// and the engine's batches pass lists of them.
//
// Threading: a plain value.

#include <string>
#include <utility>

#include "base/json.h"
#include "corvanta_core/ops/op_id.h"

namespace corvanta {

struct OpCall {
  // The name as called: the stored word of an operation, a synonym, or a
  // name no operation has.
  std::string op;
  base::Json args = base::Json::object();

  // The operation the name calls (Unknown for a name no operation has).
  OpName name() const { return opName(op); }

  bool operator==(const OpCall&) const = default;
};

// A call of a known operation under its stored word; callers name the
// operation by its id, never by a hand-written name.
inline OpCall opCall(OpId id, base::Json args = base::Json::object()) {
  return OpCall{std::string(opWord(id)), std::move(args)};
}

}  // namespace corvanta
