#pragma once
// FormulaError: the one failure of the formula language (syntax, names,
// types). It carries a single message written for the person; nothing else.

#include "corvanta_core/errors.h"

namespace corvanta {

class FormulaError : public CorvantaError {
 public:
  using CorvantaError::CorvantaError;
};

// Trees nested deeper than this are refused ("the formula is nested too
// deeply") by the parser, the resolver, the renderer and the compiler, so
// that no formula text or stored tree can exhaust the stack.
inline constexpr int kMaxFormulaDepth = 256;

inline constexpr const char* kNestedTooDeeply = "the formula is nested too deeply";

}  // namespace corvanta
