#pragma once
// The depth guard of the parser and the compiler.

#include "corvanta_core/formula/formula_error.h"

namespace corvanta::detail {

// Counts one level of nesting for as long as it lives, and refuses a level
// past kMaxFormulaDepth, so that no input can exhaust the stack.
class Nesting {
 public:
  explicit Nesting(int& depth) : _depth(depth) {
    if (++_depth > kMaxFormulaDepth) throw FormulaError(kNestedTooDeeply);
  }
  ~Nesting() { --_depth; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  int& _depth;
};

}  // namespace corvanta::detail
