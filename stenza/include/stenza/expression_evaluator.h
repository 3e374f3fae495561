#pragma once
// ExpressionEvaluator: the small boolean expression language of BRANCH and
// FILTER. Literals (numbers, 'texts', true, false, null), parentheses, "!",
// "&&", "||" with short circuit, and the comparisons == != < <= > >= on one
// left-associative level. Names are never looked up: values enter an
// expression only through templates (TemplateResolver::resolveForExpression).
//
// Every error is a FormatError whose message is part of the contract.
//
// Threading: stateless; safe to call from anywhere.

#include <string_view>

namespace stenza {

class ExpressionEvaluator {
 public:
  // Most "!" and parenthesised groups open at once.
  static constexpr int kMaxNesting = 64;

  // Tokenizes, parses and evaluates the text; throws FormatError.
  static bool evaluateBool(std::string_view expression);
};

}  // namespace stenza
