// Recursive descent from the loosest binding to the tightest:
// or, and, not, comparison, + -, * /, unary - +, primary.

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <span>

#include "base/text.h"
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/formula/tree.h"
#include "nesting.h"
#include "text_walk.h"
#include "token_view.h"

namespace corvanta {

namespace {

using base::Json;
namespace f = formula;

const std::string kParserQuote = "\"";

using detail::isWordText;

// What the parser makes of each form: the tree, or nothing when only the
// syntax is checked (the same descent and the same errors, no tree made).
struct TreeBuilder {
  using Node = Json;
  static Json num(std::int64_t value) { return f::num(value); }
  static Json num(double value) { return f::num(value); }
  static Json str(std::string_view text) { return f::str(std::string(text)); }
  static Json boolean(bool value) { return f::boolean(value); }
  static Json name(std::string_view written) { return f::name(std::string(written)); }
  static Json unary(std::string op, Json operand) {
    return f::op(std::move(op), Json::array({std::move(operand)}));
  }
  static Json binary(std::string op, Json left, Json right) {
    return f::op(std::move(op), Json::array({std::move(left), std::move(right)}));
  }
  // Folds the minus into a literal, so -5 is one Num node holding -5 and --5 is 5 again; other
  // operands get a "neg" node. The digits are read before the sign is applied, so
  // 9223372036854775808 is refused as too large even behind a minus.
  static Json negated(Json operand) {
    const FormulaNode node(operand);
    if (node.is(NodeKind::Num)) {
      if (node.value().is_number_integer()) return f::num(-node.value().get<std::int64_t>());
      return f::num(-node.value().get<double>());
    }
    return unary("neg", std::move(operand));
  }
  static Json noArgs() { return Json::array(); }
  static void addArg(Json& args, Json arg) { args.push_back(std::move(arg)); }
  static Json call(std::string name, Json args) { return f::fn(std::move(name), std::move(args)); }
};

// Has the same static functions as TreeBuilder, because Parser calls either one through Build. A
// form added to one must be added to the other.
struct SyntaxOnly {
  struct Node {};
  static Node num(std::int64_t) { return {}; }
  static Node num(double) { return {}; }
  static Node str(std::string_view) { return {}; }
  static Node boolean(bool) { return {}; }
  static Node name(std::string_view) { return {}; }
  static Node unary(std::string_view, Node) { return {}; }
  static Node binary(std::string_view, Node, Node) { return {}; }
  static Node negated(Node) { return {}; }
  static Node noArgs() { return {}; }
  static void addArg(Node&, Node) {}
  static Node call(std::string_view, Node) { return {}; }
};

// Over FormulaToken or detail::FormulaTokenView; the tokens end in an End
// token and must outlive the parser.
template <typename Build, typename Token>
class Parser {
  using Node = typename Build::Node;

 public:
  explicit Parser(std::span<const Token> tokens) : _tokens(tokens) {}

  // An empty formula gets its own message before the descent starts. Tokens left over after a
  // whole expression are an error: in "1 2" the 2 is reported as unexpected.
  Node parse() {
    if (current().kind == TokenKind::End) throw FormulaError("the formula is empty");
    Node tree = orExpression();
    if (current().kind != TokenKind::End) throw unexpected(current());
    return tree;
  }

 private:
  const Token& current() const { return _tokens[_index]; }
  const Token& take() {
    const Token& token = _tokens[_index];
    // Stays on the last token, so current() remains valid even after End has been taken.
    if (_index + 1 < _tokens.size()) ++_index;
    return token;
  }
  // Only Id tokens count, so a quoted text 'or' is not taken for the operator.
  bool isWord(std::string_view word) const {
    return current().kind == TokenKind::Id && isWordText(current().text, word);
  }
  bool isOp(std::string_view text) const {
    return current().kind == TokenKind::Op && current().text == text;
  }

  static FormulaError unexpected(const Token& token) {
    return FormulaError("unexpected " + kParserQuote + std::string(token.text) + kParserQuote +
                        " in the formula");
  }

  // Parentheses and call arguments come back in here, so this guard counts every such level.
  // Chains are read by the loop, not by recursion: "a or b or c" becomes or(or(a, b), c) and the
  // depth counter does not grow with its length, although the tree does.
  Node orExpression() {
    detail::Nesting depth(_depth);
    Node left = andExpression();
    while (isWord("or") || isOp("||")) {
      take();
      Node right = andExpression();
      left = Build::binary("or", std::move(left), std::move(right));
    }
    return left;
  }

  Node andExpression() {
    Node left = notExpression();
    while (isWord("and") || isOp("&&")) {
      take();
      Node right = notExpression();
      left = Build::binary("and", std::move(left), std::move(right));
    }
    return left;
  }

  // Binds looser than a comparison: "not a = b" negates the whole of a = b. Repeated nots recurse
  // here without passing orExpression(), hence the guard of their own.
  Node notExpression() {
    if (isWord("not") || isOp("!")) {
      detail::Nesting depth(_depth);
      take();
      return Build::unary("not", notExpression());
    }
    return comparison();
  }

  // Takes at most one operator, so in "a < b < c" the second "<" is left over and ends as an
  // unexpected token. Both spellings of equality and of inequality are stored as "=" and "!=", so
  // later code meets one form of each.
  Node comparison() {
    Node left = additive();
    static constexpr std::pair<std::string_view, std::string_view> operators[] = {
        {"=", "="}, {"==", "="},  {"!=", "!="}, {"<>", "!="},
        {"<", "<"}, {"<=", "<="}, {">", ">"},   {">=", ">="}};
    for (const auto& [written, canonical] : operators) {
      if (!isOp(written)) continue;
      take();
      Node right = additive();
      return Build::binary(std::string(canonical), std::move(left), std::move(right));
    }
    return left;
  }

  // Looping to the left keeps the usual order: 10 - 4 - 3 is (10 - 4) - 3 = 3, where recursion on
  // the right operand would give 9.
  Node additive() {
    Node left = multiplicative();
    while (isOp("+") || isOp("-")) {
      std::string op(take().text);
      Node right = multiplicative();
      left = Build::binary(std::move(op), std::move(left), std::move(right));
    }
    return left;
  }

  Node multiplicative() {
    Node left = unary();
    while (isOp("*") || isOp("/")) {
      std::string op(take().text);
      Node right = unary();
      left = Build::binary(std::move(op), std::move(left), std::move(right));
    }
    return left;
  }

  // Every operand passes through here and costs a level while it is read, so a pair of parentheses
  // spends two: "1" reaches depth 2 and "(1)" depth 4. A leading plus leaves no node in the tree.
  Node unary() {
    detail::Nesting depth(_depth);
    if (isOp("-")) {
      take();
      return Build::negated(unary());
    }
    if (isOp("+")) {
      take();
      return unary();
    }
    return primary();
  }

  Node number(const std::string& text) {
    if (text.find('.') != std::string::npos) {
      std::string full = text[0] == '.' ? "0" + text : text;
      double value = std::strtod(full.c_str(), nullptr);
      // Past the largest double the value is infinite, which JSON cannot keep.
      if (!std::isfinite(value)) throw FormulaError("the number " + text + " is too large");
      return Build::num(value);
    }
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // ERANGE would make a good number fail.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) throw FormulaError("the number " + text + " is too large");
    return Build::num(static_cast<std::int64_t>(value));
  }

  // Entered with "(" as the current token. A ")" right after it means no arguments; after a comma
  // an argument is required, so "f(1,)" fails on the ")".
  Node call(std::string name) {
    take();  // "("
    Node args = Build::noArgs();
    if (!isOp(")")) {
      Build::addArg(args, orExpression());
      while (isOp(",")) {
        take();
        Build::addArg(args, orExpression());
      }
    }
    if (!isOp(")"))
      throw FormulaError("a " + kParserQuote + ")" + kParserQuote + " is missing after " + name +
                         "(");
    take();
    return Build::call(std::move(name), std::move(args));
  }

  Node primary() {
    const Token& token = take();
    if (token.kind == TokenKind::Num) return number(std::string(token.text));
    if (token.kind == TokenKind::Str) return Build::str(token.text);
    if (token.kind == TokenKind::Id) {
      // Tested before the "(" of a call, so true and false can name neither a field nor a
      // function.
      if (isWordText(token.text, "true") || isWordText(token.text, "false")) {
        return Build::boolean(isWordText(token.text, "true"));
      }
      // Function names are lowered here, while field names keep their spelling for the resolver.
      if (isOp("(")) return call(base::asciiLower(token.text));
      return Build::name(token.text);
    }
    // Grouping survives only as the shape of the tree; no node records the parentheses.
    if (token.kind == TokenKind::Op && token.text == "(") {
      Node inner = orExpression();
      if (!isOp(")")) throw FormulaError("a " + kParserQuote + ")" + kParserQuote + " is missing");
      take();
      return inner;
    }
    if (token.kind == TokenKind::End) throw FormulaError("the formula ends too early");
    throw unexpected(token);
  }

  std::span<const Token> _tokens;
  std::size_t _index = 0;
  // Nesting counted on the way down (see detail::Nesting).
  int _depth = 0;
};

}  // namespace

// Names stay as written in Name nodes; no Path node is made at this stage. The tokens are held in
// a local because the parser only keeps a span over them.
Json parseFormulaSyntax(std::string_view text) {
  const std::vector<FormulaToken> tokens = lexFormula(text);
  return Parser<TreeBuilder, FormulaToken>(tokens).parse();
}

void checkFormulaSyntax(std::string_view text) {
  // Most formulas are short: their tokens fit on the stack as views, and a
  // formula that reads needs no string made. A failing one is read again
  // with whole tokens, whose texts its message quotes.
  std::array<detail::FormulaTokenView, 64> views;
  std::size_t count = 0;
  try {
    count = detail::lexFormulaViews(text, views);
    // A count above the array size means the views did not all fit, and the formula goes on to the
    // full lexer below.
    if (count <= views.size()) {
      Parser<SyntaxOnly, detail::FormulaTokenView>(std::span(views.data(), count)).parse();
      return;
    }
  } catch (const FormulaError&) {
  }
  const std::vector<FormulaToken> tokens = lexFormula(text);
  Parser<SyntaxOnly, FormulaToken>(tokens).parse();
}

}  // namespace corvanta
