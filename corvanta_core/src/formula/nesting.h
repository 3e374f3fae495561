#pragma once
// The depth guard of the parser and the compiler.

#include <string_view>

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

// SQLite reads a statement with a stack of fixed size and refuses one that
// needs more, as it refuses an expression nested past its limit. How much a
// compiled formula needs depends on its shape (a link is a sub-select, a
// function call keeps its earlier arguments on the stack) and on where the
// app puts it, so SQLite itself reads it in the deepest of those places, and
// a formula it refuses there is refused with the formula's own error.
void checkSqlNesting(std::string_view sql);

}  // namespace corvanta::detail
