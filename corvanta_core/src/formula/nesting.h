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

// SQLite parses with a stack of fixed size (100 entries) and fails a
// statement that needs more with "parser stack overflow". A compiled formula
// nests in its own way (a link is a sub-select, a function call keeps its
// earlier arguments on the stack), so its SQL is measured itself: at most
// kMaxSqlNesting entries, which leaves room for the statement the app puts
// around it (a view's select, a rule's check, a list's filter).
inline constexpr int kMaxSqlNesting = 70;

// An upper bound of the parser-stack entries SQLite needs for `sql`: every
// token still open inside each parenthesis counts one, a comma folds the list
// before it into two, and SELECT counts three (its empty clauses are pushed
// too).
int sqlNesting(std::string_view sql);

// Refuses SQL nested deeper than kMaxSqlNesting with the formula's own error.
void checkSqlNesting(std::string_view sql);

}  // namespace corvanta::detail
