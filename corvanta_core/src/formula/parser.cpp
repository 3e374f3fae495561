// Recursive descent from the loosest binding to the tightest:
// or, and, not, comparison, + -, * /, unary - +, primary.

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/text.h"
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/formula/tree.h"
#include "nesting.h"

namespace corvanta {

namespace {

using base::Json;
namespace f = formula;

const std::string kParserQuote = "\"";

class Parser {
 public:
  explicit Parser(std::vector<FormulaToken> tokens) : _tokens(std::move(tokens)) {}

  Json parse() {
    if (current().kind == TokenKind::End) throw FormulaError("the formula is empty");
    Json tree = orExpression();
    if (current().kind != TokenKind::End) throw unexpected(current());
    return tree;
  }

 private:
  const FormulaToken& current() const { return _tokens[_index]; }
  const FormulaToken& take() {
    const FormulaToken& token = _tokens[_index];
    if (_index + 1 < _tokens.size()) ++_index;
    return token;
  }
  bool isWord(const char* word) const {
    return current().kind == TokenKind::Id && base::asciiLower(current().text) == word;
  }
  bool isOp(std::string_view text) const {
    return current().kind == TokenKind::Op && current().text == text;
  }

  static FormulaError unexpected(const FormulaToken& token) {
    return FormulaError("unexpected " + kParserQuote + token.text + kParserQuote +
                        " in the formula");
  }

  Json orExpression() {
    detail::Nesting depth(_depth);
    Json left = andExpression();
    while (isWord("or") || isOp("||")) {
      take();
      left = f::op("or", Json::array({std::move(left), andExpression()}));
    }
    return left;
  }

  Json andExpression() {
    Json left = notExpression();
    while (isWord("and") || isOp("&&")) {
      take();
      left = f::op("and", Json::array({std::move(left), notExpression()}));
    }
    return left;
  }

  Json notExpression() {
    if (isWord("not") || isOp("!")) {
      detail::Nesting depth(_depth);
      take();
      return f::op("not", Json::array({notExpression()}));
    }
    return comparison();
  }

  Json comparison() {
    Json left = additive();
    static const std::vector<std::pair<std::string, std::string>> operators = {
        {"=", "="}, {"==", "="},  {"!=", "!="}, {"<>", "!="},
        {"<", "<"}, {"<=", "<="}, {">", ">"},   {">=", ">="}};
    for (const auto& [written, canonical] : operators) {
      if (!isOp(written)) continue;
      take();
      return f::op(canonical, Json::array({std::move(left), additive()}));
    }
    return left;
  }

  Json additive() {
    Json left = multiplicative();
    while (isOp("+") || isOp("-")) {
      std::string op = take().text;
      left = f::op(op, Json::array({std::move(left), multiplicative()}));
    }
    return left;
  }

  Json multiplicative() {
    Json left = unary();
    while (isOp("*") || isOp("/")) {
      std::string op = take().text;
      left = f::op(op, Json::array({std::move(left), unary()}));
    }
    return left;
  }

  Json unary() {
    detail::Nesting depth(_depth);
    if (isOp("-")) {
      take();
      Json operand = unary();
      const FormulaNode node(operand);
      if (node.is(NodeKind::Num)) {
        if (node.value().is_number_integer()) return f::num(-node.value().get<std::int64_t>());
        return f::num(-node.value().get<double>());
      }
      return f::op("neg", Json::array({std::move(operand)}));
    }
    if (isOp("+")) {
      take();
      return unary();
    }
    return primary();
  }

  Json number(const std::string& text) {
    if (text.find('.') != std::string::npos) {
      std::string full = text[0] == '.' ? "0" + text : text;
      double value = std::strtod(full.c_str(), nullptr);
      // Past the largest double the value is infinite, which JSON cannot keep.
      if (!std::isfinite(value)) throw FormulaError("the number " + text + " is too large");
      return f::num(value);
    }
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) throw FormulaError("the number " + text + " is too large");
    return f::num(static_cast<std::int64_t>(value));
  }

  Json call(const std::string& name) {
    take();  // "("
    Json args = Json::array();
    if (!isOp(")")) {
      args.push_back(orExpression());
      while (isOp(",")) {
        take();
        args.push_back(orExpression());
      }
    }
    if (!isOp(")"))
      throw FormulaError("a " + kParserQuote + ")" + kParserQuote + " is missing after " + name +
                         "(");
    take();
    return f::fn(name, std::move(args));
  }

  Json primary() {
    const FormulaToken& token = take();
    if (token.kind == TokenKind::Num) return number(token.text);
    if (token.kind == TokenKind::Str) return f::str(token.text);
    if (token.kind == TokenKind::Id) {
      std::string lower = base::asciiLower(token.text);
      if (lower == "true" || lower == "false") return f::boolean(lower == "true");
      if (isOp("(")) return call(lower);
      return f::name(token.text);
    }
    if (token.kind == TokenKind::Op && token.text == "(") {
      Json inner = orExpression();
      if (!isOp(")")) throw FormulaError("a " + kParserQuote + ")" + kParserQuote + " is missing");
      take();
      return inner;
    }
    if (token.kind == TokenKind::End) throw FormulaError("the formula ends too early");
    throw unexpected(token);
  }

  std::vector<FormulaToken> _tokens;
  std::size_t _index = 0;
  // Nesting counted on the way down (see detail::Nesting).
  int _depth = 0;
};

}  // namespace

Json parseFormulaSyntax(std::string_view text) { return Parser(lexFormula(text)).parse(); }

}  // namespace corvanta
