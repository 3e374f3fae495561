/*
 * Splits an expression text into tokens in one pass from left to right. run() looks at the
 * character at _at, and the reader it picks pushes one token and moves _at behind it. A reader
 * that can't go on throws FormatError with the expression in the message, so no partial list gets
 * out. Names other than true, false and null aren't refused here but marked as unresolved, and the
 * parser throws when it reaches one.
 */
#include "context/expression_tokens.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.h"
#include "stenza/errors.h"
#include "stenza/value_text.h"

namespace stenza::detail {
namespace {

std::string_view kindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::number:
      return "number";
    case TokenKind::string:
      return "string";
    case TokenKind::ident:
      return "ident";
    case TokenKind::op:
      return "op";
    case TokenKind::andOp:
      return "and";
    case TokenKind::orOp:
      return "or";
    case TokenKind::notOp:
      return "not";
    case TokenKind::lparen:
      return "lparen";
    case TokenKind::rparen:
      return "rparen";
    case TokenKind::end:
      return "end";
  }
  return "end";
}

// Plain ASCII ranges, so the result doesn't depend on the locale, and the bytes of non-ASCII
// characters count as neither digit nor letter.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : _text(text) {}

  std::vector<Token> run() {
    while (_at < _text.size()) {
      char c = _text[_at];
      if (c == ' ' || c == '\t' || c == '\n') {
        ++_at;
      } else if (c == '(' || c == ')') {
        push(c == '(' ? TokenKind::lparen : TokenKind::rparen);
        ++_at;
      } else if (c == '\'') {
        readString();
      } else if (isDigit(c) || (c == '-' && isDigit(peek(1)))) {
        // A minus belongs to the number, as the language has no subtraction: `3-2` gives the
        // numbers 3 and -2, and the parser rejects the second as trailing.
        readNumber();
      } else if (c == '&' || c == '|') {
        readLogical(c);
      } else if (c == '!' || c == '=' || c == '<' || c == '>') {
        readOperator(c);
      } else if (isLetter(c)) {
        readName();
      } else {
        unexpected();
      }
    }
    push(TokenKind::end);
    // Moves the list out, so a Tokenizer serves for one run.
    return std::move(_tokens);
  }

 private:
  // Past the end this gives '\0', which is neither a digit nor an operator character, so callers
  // need no bounds check of their own.
  char peek(std::size_t ahead) const {
    return _at + ahead < _text.size() ? _text[_at + ahead] : '\0';
  }

  void push(TokenKind kind, base::Json value = nullptr, bool unresolved = false) {
    _tokens.push_back(Token{kind, std::move(value), unresolved});
  }

  // Positions count UTF-16 code units, as the editors show them.
  std::size_t position() const { return base::utf16Length(_text.substr(0, _at)); }

  [[noreturn]] void unexpected() const {
    std::size_t length = 1;
    // The lead byte tells how many bytes the UTF-8 character has, so that the message shows it
    // whole: 0xC3 starts a character of two bytes. substr clips one that is cut off by the end of
    // the text.
    auto lead = static_cast<unsigned char>(_text[_at]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    throw FormatError(fmt::format("Unexpected character \"{}\" at {} in: {}",
                                  _text.substr(_at, length), position(), _text));
  }

  void readString() {
    std::string value;
    std::size_t i = _at + 1;
    while (i < _text.size() && _text[i] != '\'') {
      char c = _text[i];
      // Only an escaped quote or backslash loses its leading backslash; any other pair is kept as
      // written. Taking both characters at once keeps an escaped quote from ending the string:
      // 'it\'s' gives it's.
      if (c == '\\' && i + 1 < _text.size() && (_text[i + 1] == '\'' || _text[i + 1] == '\\')) {
        value += _text[i + 1];
        i += 2;
      } else if (c == '\\' && i + 1 < _text.size()) {
        value += _text.substr(i, 2);
        i += 2;
      } else {
        value += c;
        ++i;
      }
    }
    if (i >= _text.size()) throw FormatError(fmt::format("Unterminated string in: {}", _text));
    push(TokenKind::string, std::move(value));
    _at = i + 1;
  }

  void readNumber() {
    std::size_t start = _at;
    // Digits and dots are taken loosely, so `1.2.3` reaches readNumberText whole and fails there
    // as one invalid number.
    if (_text[_at] == '-') ++_at;
    while (_at < _text.size() && (isDigit(_text[_at]) || _text[_at] == '.')) ++_at;
    if (_at < _text.size() && (_text[_at] == 'e' || _text[_at] == 'E')) {
      std::size_t i = _at + 1;
      if (i < _text.size() && (_text[i] == '+' || _text[i] == '-')) ++i;
      // An e without digits after it isn't part of the number: `2e` gives the number 2 and the
      // name e.
      if (i < _text.size() && isDigit(_text[i])) {
        while (i < _text.size() && isDigit(_text[i])) ++i;
        _at = i;
      }
    }
    auto text = _text.substr(start, _at - start);
    push(TokenKind::number, readNumberText(text));
  }

  base::Json readNumberText(std::string_view text) const {
    const char* first = text.data();
    const char* last = first + text.size();
    bool plain = text.find_first_of(".eE") == std::string_view::npos;
    std::int64_t integer = 0;
    // Whole numbers stay 64-bit integers. One that doesn't fit, such as 9223372036854775808, falls
    // through to the double below, as does a text with a dot or an exponent.
    if (auto [end, error] = std::from_chars(first, last, integer);
        plain && error == std::errc() && end == last) {
      return integer;
    }
    double real = 0;
    // Both conditions matter: `1.2.3` stops early after 1.2, and `1e400` is out of range.
    if (auto [end, error] = std::from_chars(first, last, real);
        error == std::errc() && end == last) {
      return real;
    }
    throw FormatError(fmt::format("Invalid number \"{}\" in: {}", text, _text));
  }

  void readLogical(char c) {
    if (peek(1) != c) {
      throw FormatError(fmt::format("Expected && or || at {} in: {}", position(), _text));
    }
    push(c == '&' ? TokenKind::andOp : TokenKind::orOp);
    _at += 2;
  }

  void readOperator(char c) {
    // The two-character form is tried first; otherwise `<=` would split into `<` and `=`, and `!=`
    // into a not and `=`.
    if (peek(1) == '=') {
      push(TokenKind::op, std::string{c, '='});
      _at += 2;
      return;
    }
    if (c == '!') {
      push(TokenKind::notOp);
    } else {
      push(TokenKind::op, std::string(1, c));
    }
    ++_at;
  }

  void readName() {
    std::size_t start = _at;
    while (_at < _text.size() &&
           (isLetter(_text[_at]) || isDigit(_text[_at]) || _text[_at] == '_')) {
      ++_at;
    }
    auto name = _text.substr(start, _at - start);
    if (name == "true" || name == "false") {
      push(TokenKind::ident, name == "true");
    } else if (name == "null") {
      push(TokenKind::ident, nullptr);
    } else {
      // The name travels as the token's value so that the parser can put it in its message.
      push(TokenKind::ident, std::string(name), true);
    }
  }

  std::string_view _text;
  std::size_t _at = 0;
  std::vector<Token> _tokens;
};

}  // namespace

std::string Token::toString() const {
  return fmt::format("_TokenType.{}({})", kindName(kind), valueText(value));
}

std::vector<Token> tokenize(std::string_view expression) { return Tokenizer(expression).run(); }

}  // namespace stenza::detail
