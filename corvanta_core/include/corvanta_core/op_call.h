#pragma once
// One operation call: an operation's name and its argument map, whose keys
// keep the order in which they were written. The outline diff, the patterns
// and the engine's batches pass lists of them.
//
// Threading: a plain value.

#include <string>

#include "base/json.h"

namespace corvanta {

struct OpCall {
  std::string op;
  base::Json args = base::Json::object();

  bool operator==(const OpCall&) const = default;
};

}  // namespace corvanta
