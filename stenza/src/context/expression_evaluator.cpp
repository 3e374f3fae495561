/*
 * Evaluates a boolean expression in which templates have already been replaced by literals.
 * evaluateBool tokenizes the whole text first; a parser built for that one call then computes the
 * value while it descends, without building a tree. Binding gets tighter from parseOr over
 * parseAnd, parseEquality and parseUnary to parsePrimary, and a parenthesis leads back to parseOr.
 * The `evaluate` flag travels down the same path, so a skipped operand still moves the token
 * position and still has its syntax checked. The final value must be a bool, and input that breaks
 * a rule throws FormatError.
 */
#include "stenza/expression_evaluator.h"

#include <fmt/format.h>

#include "context/expression_tokens.h"
#include "stenza/errors.h"
#include "stenza/value_text.h"

namespace stenza {
namespace {

using detail::Token;
using detail::TokenKind;

// Numbers compare by value across integer and real, so 1 == 1.0 holds. For other values a
// difference in type gives false, not an error, so '1' == 1 is false.
bool valuesEqual(const base::Json& a, const base::Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    return a == b;
  }
  if (a.type() != b.type()) return false;
  return a == b;
}

// Operands in the message on operators that require numbers.
std::string operandText(const base::Json& value) {
  if (value.is_string()) return "'" + value.get<std::string>() + "'";
  return valueText(value);
}

// Gives -1, 0 or 1. One real operand moves both to double, so 2 against 2.5 gives -1. Two integers
// stay integers, since a double can't hold every integer above 2^53 exactly.
int compareNumbers(const base::Json& a, const base::Json& b) {
  if (a.is_number_float() || b.is_number_float()) {
    double x = a.get<double>();
    double y = b.get<double>();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  auto x = a.get<std::int64_t>();
  auto y = b.get<std::int64_t>();
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Equality accepts operands of any type and so comes before the number check. The ordering
// operators throw unless both sides are numbers, so 'a' < 'b' is an error.
base::Json applyOperator(const std::string& op, const base::Json& a, const base::Json& b) {
  if (op == "==") return valuesEqual(a, b);
  if (op == "!=") return !valuesEqual(a, b);
  bool numbers = a.is_number() && b.is_number();
  if (op == "=" && numbers) throw FormatError("Unknown operator " + op);
  if (!numbers) {
    throw FormatError(fmt::format("Operator {} requires numbers, got {} and {}", op, operandText(a),
                                  operandText(b)));
  }
  int order = compareNumbers(a, b);
  if (op == "<") return order < 0;
  if (op == "<=") return order <= 0;
  if (op == ">") return order > 0;
  if (op == ">=") return order >= 0;
  throw FormatError("Unknown operator " + op);
}

bool requireBool(const base::Json& value) {
  if (!value.is_boolean()) throw FormatError("Expected bool, got " + valueText(value));
  return value.get<bool>();
}

// Recursive descent over the token list; `evaluate` false parses an operand
// that short circuit skips (no operators, no type checks, value null).
class ExpressionParser {
 public:
  explicit ExpressionParser(std::vector<Token> tokens) : _tokens(std::move(tokens)) {}

  base::Json parse() {
    auto value = parseOr(true);
    // Without this check `1 == 1 2` would give true and silently drop the 2.
    if (current().kind != TokenKind::end) {
      throw FormatError("Unexpected trailing token: " + current().toString());
    }
    return value;
  }

 private:
  const Token& current() const { return _tokens[_at]; }
  // Never steps past the last token. The tokenizer closes its list with an end token, so current()
  // stays valid and keeps reporting the end.
  void advance() {
    if (_at + 1 < _tokens.size()) ++_at;
  }

  base::Json parseOr(bool evaluate) {
    return parseLogical(evaluate, TokenKind::orOp, true, &ExpressionParser::parseAnd);
  }

  base::Json parseAnd(bool evaluate) {
    return parseLogical(evaluate, TokenKind::andOp, false, &ExpressionParser::parseEquality);
  }

  // Operands joined by `op`, left to right. Once the value is `decisive`
  // (true for "||", false for "&&") the rest is parsed but not evaluated.
  base::Json parseLogical(bool evaluate, TokenKind op, bool decisive,
                          base::Json (ExpressionParser::*operand)(bool)) {
    auto left = (this->*operand)(evaluate);
    while (current().kind == op) {
      advance();
      // In `true || false` the left value already decides, so the right side is parsed without
      // being evaluated and left stays true. It must still be parsed, because the loop needs the
      // position after it.
      if (!evaluate || (left.is_boolean() && left.get<bool>() == decisive)) {
        (this->*operand)(false);
        continue;
      }
      // Checked only once a joining operator follows. A lone operand passes through with its own
      // type, which is how `(1) == 1` gets its number out of the parentheses.
      requireBool(left);
      left = (this->*operand)(true);
      requireBool(left);
    }
    return left;
  }

  // The comparison operators share one level and group to the left: `1 < 2 == true` means `(1 < 2)
  // == true`, while `3 > 2 > 1` compares true with 1 and throws.
  base::Json parseEquality(bool evaluate) {
    auto left = parseUnary(evaluate);
    while (current().kind == TokenKind::op) {
      std::string op = current().value.get<std::string>();
      advance();
      auto right = parseUnary(evaluate);
      if (evaluate) left = applyOperator(op, left, right);
    }
    return left;
  }

  base::Json parseUnary(bool evaluate) {
    if (current().kind != TokenKind::notOp) return parsePrimary(evaluate);
    advance();
    // Opened before the recursion, so a long run of "!" meets the nesting limit before it can use
    // up the stack.
    Level level(*this);
    auto operand = parseUnary(evaluate);
    if (!evaluate) return nullptr;
    return !requireBool(operand);
  }

  base::Json parsePrimary(bool evaluate) {
    const Token& token = current();
    switch (token.kind) {
      case TokenKind::number:
      case TokenKind::string: {
        auto value = token.value;
        advance();
        return evaluate ? value : base::Json();
      }
      case TokenKind::ident: {
        // Thrown even when `evaluate` is false: in `true || foo` the unknown name is still an
        // error.
        if (token.unresolved)
          throw FormatError("Unresolved identifier: " + token.value.get<std::string>());
        auto value = token.value;
        advance();
        return evaluate ? value : base::Json();
      }
      case TokenKind::lparen: {
        advance();
        // Held until the closing parenthesis is read, so groups side by side don't add up: `(true)
        // && (true)` reaches depth 1, `((true))` depth 2.
        Level level(*this);
        auto value = parseOr(evaluate);
        if (current().kind != TokenKind::rparen) throw FormatError("Expected closing \")\"");
        advance();
        return value;
      }
      default:
        throw FormatError("Unexpected token: " + token.toString());
    }
  }

  // One open "!" or parenthesised group.
  class Level {
   public:
    explicit Level(ExpressionParser& parser) : _parser(parser) {
      if (++_parser._depth > ExpressionEvaluator::kMaxNesting) {
        throw FormatError(fmt::format("Expression is nested too deeply (max {} levels)",
                                      ExpressionEvaluator::kMaxNesting));
      }
    }
    ~Level() { --_parser._depth; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    ExpressionParser& _parser;
  };

  std::vector<Token> _tokens;
  std::size_t _at = 0;
  int _depth = 0;
};

}  // namespace

bool ExpressionEvaluator::evaluateBool(std::string_view expression) {
  auto value = ExpressionParser(detail::tokenize(expression)).parse();
  // A lone `1` or `null` parses without complaint and is turned down only here.
  if (!value.is_boolean()) {
    throw FormatError(fmt::format("Expression did not evaluate to a bool: {} \u2192 {}", expression,
                                  valueText(value)));
  }
  return value.get<bool>();
}

}  // namespace stenza
