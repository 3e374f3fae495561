#pragma once
// FormulaError: the one failure of the formula language (syntax, names,
// types). It carries a single message written for the person; nothing else.

#include "base/json.h"
#include "corvanta_core/errors.h"

namespace corvanta {

class FormulaError : public CorvantaError {
 public:
  using CorvantaError::CorvantaError;
};

// Trees nested deeper than this are refused ("the formula is nested too
// deeply") by the parser, the resolver, the renderer and the compiler, so
// that no formula text or stored tree can exhaust the stack.
//
// Each level of a tree is two levels of the model's JSON (a node and its
// operand list), and a stored model is read back with at most
// base::kMaxJsonDepth levels: an accepted tree, with the model around it (an
// automation step's value lies about ten levels deep), must stay below that,
// or the application's model could no longer be read.
inline constexpr int kMaxFormulaDepth = 200;
static_assert(2 * (kMaxFormulaDepth + 1) + 64 <= base::kMaxJsonDepth);

inline constexpr const char* kNestedTooDeeply = "the formula is nested too deeply";

}  // namespace corvanta
