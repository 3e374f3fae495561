#pragma once
// The tokens of the boolean expression language and the tokenizer that reads
// them from an expression text (after template substitution).

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace stenza::detail {

enum class TokenKind { number, string, ident, op, andOp, orOp, notOp, lparen, rparen, end };

struct Token {
  TokenKind kind = TokenKind::end;
  // number: the number; string: the text; ident: true, false, null or the
  // unresolved name (a text); op: the operator text; otherwise null.
  base::Json value;
  // An ident whose value is the name of an unresolved identifier.
  bool unresolved = false;

  // "_TokenType.<kind>(<value text>)", e.g. "_TokenType.rparen(null)".
  std::string toString() const;
};

// The tokens of the text, closed by an end token. Throws FormatError.
std::vector<Token> tokenize(std::string_view expression);

}  // namespace stenza::detail
