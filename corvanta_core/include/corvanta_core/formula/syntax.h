#pragma once
// Formula syntax: text to tokens to an expression tree of plain JSON maps.
//
// Tree nodes are objects whose key "k" comes first: {"k":"num","v":n},
// {"k":"str","v":text}, {"k":"bool","v":b}, {"k":"name","v":written name}
// (only before resolution), {"k":"path","s":[segments]},
// {"k":"fn","f":name,"a":[args]}, {"k":"op","o":operator,"a":[operands]}.
// Operators: or, and, not, =, !=, <, <=, >, >=, +, -, *, /, neg.
//
// Threading: pure functions, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/formula/formula_error.h"

namespace corvanta {

enum class TokenKind : std::uint8_t { Num, Id, Str, Op, End };

struct FormulaToken {
  TokenKind kind = TokenKind::End;
  // The characters; for Str the content with doubled quotes reduced.
  std::string text;
  bool operator==(const FormulaToken&) const = default;
};

// The tokens of a formula text, ending in one End token. Throws FormulaError
// for an unclosed quote or a character that starts no token.
std::vector<FormulaToken> lexFormula(std::string_view text);

// The unresolved tree of a formula text (names as written, function names in
// lower case). The text is taken as it is: no trimming, no leading "=" dropped.
// Throws FormulaError on any syntax error.
base::Json parseFormulaSyntax(std::string_view text);
// The same checks as parseFormulaSyntax, with the same errors, without making
// the tree.
void checkFormulaSyntax(std::string_view text);

// The message of the first syntax error of a formula text, or nullopt when it
// parses. Needs no model: names and types are not checked.
std::optional<std::string> formulaSyntaxError(std::string_view text);

// The text trimmed of white space (Unicode spaces included) with one leading
// "=" dropped: "= a + b" and "a + b" are the same formula.
std::string_view formulaBody(std::string_view text);

namespace formula {
// Node builders, keys in their fixed order.
base::Json num(std::int64_t value);
base::Json num(double value);
base::Json str(std::string value);
base::Json boolean(bool value);
base::Json name(std::string written);
base::Json path(std::vector<std::string> segments);
base::Json fn(std::string name, base::Json args);
base::Json op(std::string op, base::Json operands);
}  // namespace formula

}  // namespace corvanta
