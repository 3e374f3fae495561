#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text.h"
#include "corvanta_core/formula/syntax.h"
#include "normal_name.h"
#include "text_walk.h"
#include "token_view.h"

namespace corvanta {

namespace {

constexpr char kLexerQuote = '"';

// What each byte may be in a name: 1 the start or any later character, 2
// a later character only.
constexpr std::array<std::uint8_t, 256> kIdChars = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) kinds[static_cast<std::size_t>(c)] = 1;
  kinds['_'] = 1;
  for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = 2;
  return kinds;
}();

bool isIdStart(char c) { return kIdChars[static_cast<unsigned char>(c)] == 1; }
bool isIdChar(char c) { return kIdChars[static_cast<unsigned char>(c)] != 0; }

std::size_t digitsFrom(std::string_view text, std::size_t at) {
  while (at < text.size() && base::isAsciiDigit(text[at])) ++at;
  return at;
}

// Length of \d+(\.\d+)?|\.\d+ at `at`, or 0.
std::size_t numberLength(std::string_view text, std::size_t at) {
  std::size_t end = digitsFrom(text, at);
  if (end > at) {
    if (end + 1 < text.size() && text[end] == '.' && base::isAsciiDigit(text[end + 1]))
      end = digitsFrom(text, end + 1);
    return end - at;
  }
  if (at + 1 < text.size() && text[at] == '.' && base::isAsciiDigit(text[at + 1]))
    return digitsFrom(text, at + 1) - at;
  return 0;
}

// Length of an identifier or dotted name at `at`, or 0.
std::size_t identifierLength(std::string_view text, std::size_t at) {
  if (at >= text.size() || !isIdStart(text[at])) return 0;
  std::size_t end = at + 1;
  for (;;) {
    while (end < text.size() && isIdChar(text[end])) ++end;
    if (end + 1 < text.size() && text[end] == '.' && isIdStart(text[end + 1])) {
      end += 2;
      continue;
    }
    return end - at;
  }
}

// Reads a quoted text starting at the quote; returns the position after it.
// With `content`, the text goes there with each doubled quote made one.
std::size_t readQuoted(std::string_view text, std::size_t at, std::string* content) {
  char quote = text[at];
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // SQLite ends a text at a NUL byte, so the rest would be lost.
    if (text[i] == '\0') throw FormulaError("a text in quotes cannot hold a NUL character");
    if (text[i] != quote) {
      if (content) *content += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == quote) {
      if (content) *content += quote;
      ++i;
      continue;
    }
    return i + 1;
  }
  throw FormulaError("a text in quotes is not closed");
}

constexpr std::array<std::string_view, 7> kTwoCharOps = {"==", "!=", "<>", "<=", ">=", "&&", "||"};
constexpr std::string_view kOneCharOps = "+-*/(),<>=!";

// Cuts the text into tokens, each handed to `add(kind, characters)`; a
// quoted text is handed as written, quotes included, and `quoted(at)` reads
// it and answers the position after it.
template <typename Add, typename Quoted>
void lexWith(std::string_view text, const Add& add, const Quoted& quoted) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto c = detail::codePointAt(text, at);
    if (detail::isFormulaSpace(c.value)) {
      at += c.size;
      continue;
    }
    if (std::size_t n = numberLength(text, at)) {
      add(TokenKind::Num, text.substr(at, n));
      at += n;
      continue;
    }
    if (std::size_t n = identifierLength(text, at)) {
      add(TokenKind::Id, text.substr(at, n));
      at += n;
      continue;
    }
    if (text[at] == '\'' || text[at] == '"') {
      at = quoted(at);
      continue;
    }
    auto two = text.substr(at, 2);
    if (two.size() == 2 &&
        std::find(kTwoCharOps.begin(), kTwoCharOps.end(), two) != kTwoCharOps.end()) {
      add(TokenKind::Op, two);
      at += 2;
      continue;
    }
    if (kOneCharOps.find(text[at]) != std::string_view::npos) {
      add(TokenKind::Op, text.substr(at, 1));
      ++at;
      continue;
    }
    throw FormulaError(std::string("cannot read ") + kLexerQuote +
                       std::string(text.substr(at, c.size)) + kLexerQuote + " in the formula");
  }
}

// What each byte is to the fast check below: the start of an operand or an
// operator, a blank, or anything else (which sends the text to the parser).
enum class PlainChar : std::uint8_t {
  Other,
  Blank,
  Digit,
  Letter,
  Quote,
  Dot,
  Sign,
  Times,
  Equals,
  Bang,
  Less,
  Greater,
  Amp,
  Pipe,
};

constexpr std::array<PlainChar, 256> kPlainClass = [] {
  std::array<PlainChar, 256> kinds{};
  for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = PlainChar::Letter;
  for (int c = 'A'; c <= 'Z'; ++c) kinds[static_cast<std::size_t>(c)] = PlainChar::Letter;
  for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = PlainChar::Digit;
  kinds['_'] = PlainChar::Letter;
  kinds[' '] = PlainChar::Blank;
  kinds['\''] = kinds['"'] = PlainChar::Quote;
  kinds['.'] = PlainChar::Dot;
  kinds['+'] = kinds['-'] = PlainChar::Sign;
  kinds['*'] = kinds['/'] = PlainChar::Times;
  kinds['='] = PlainChar::Equals;
  kinds['!'] = PlainChar::Bang;
  kinds['<'] = PlainChar::Less;
  kinds['>'] = PlainChar::Greater;
  kinds['&'] = PlainChar::Amp;
  kinds['|'] = PlainChar::Pipe;
  return kinds;
}();

PlainChar plainClass(char c) { return kPlainClass[static_cast<unsigned char>(c)]; }

const char* skipFormulaBlanks(const char* at, const char* end) {
  while (at != end && *at == ' ') ++at;
  return at;
}

const char* skipFormulaDigits(const char* at, const char* end) {
  while (at != end && base::isAsciiDigit(*at)) ++at;
  return at;
}

// The end of the name or dotted name starting at `at` (a name's first
// character).
const char* skipFormulaName(const char* at, const char* end) {
  for (++at;;) {
    while (at != end && isIdChar(*at)) ++at;
    if (end - at < 2 || *at != '.' || !isIdStart(at[1])) return at;
    at += 2;
  }
}

// Which of the words "and", "or" and "not" (in any case) a name is, if any.
enum class PlainWord : std::uint8_t { None, And, Or, Not };

PlainWord plainWordOf(const char* begin, const char* end) {
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  if (end - begin == 2) {
    return lower(begin[0]) == 'o' && lower(begin[1]) == 'r' ? PlainWord::Or : PlainWord::None;
  }
  if (end - begin != 3) return PlainWord::None;
  const char a = lower(begin[0]), b = lower(begin[1]), c = lower(begin[2]);
  if (a == 'a' && b == 'n' && c == 'd') return PlainWord::And;
  if (a == 'n' && b == 'o' && c == 't') return PlainWord::Not;
  return PlainWord::None;
}

// The end of the number at `at` (a digit, or a full stop before one), or
// null when it is too long to be surely kept exactly as written.
const char* plainNumberEnd(const char* at, const char* end) {
  // Digits of a whole number, and characters of one with a fraction, that
  // surely fit the number the parser makes.
  constexpr std::ptrdiff_t kMostWhole = 18;
  constexpr std::ptrdiff_t kMostFraction = 300;
  const char* begin = at;
  bool whole = *at != '.';
  at = skipFormulaDigits(whole ? at : at + 1, end);
  if (whole && end - at >= 2 && *at == '.' && base::isAsciiDigit(at[1])) {
    at = skipFormulaDigits(at + 1, end);
    whole = false;
  }
  return at - begin > (whole ? kMostWhole : kMostFraction) ? nullptr : at;
}

// The end of the quoted text at `at` (its opening quote), or null when it is
// not closed or holds a doubled quote or a NUL, which are left to the lexer.
const char* plainQuotedEnd(const char* at, const char* end) {
  const char quote = *at;
  for (++at; at != end && *at != quote; ++at) {
    if (*at == '\0') return nullptr;
  }
  if (at == end || (end - at >= 2 && at[1] == quote)) return nullptr;
  return at + 1;
}

// The end of the operand at `at` with the signs before it ("!" and "not"
// only at the start of a segment, "+" and "-" anywhere, at most a few), or
// null when there is none of the plain shape. A name followed by a bracket
// (a call) is refused by the caller, to which no bracket is an operator.
const char* plainOperandEnd(const char* at, const char* end, bool segmentStart) {
  constexpr int kMostSigns = 8;
  for (int signs = 0; signs <= kMostSigns; ++signs) {
    at = skipFormulaBlanks(at, end);
    if (at == end) return nullptr;
    switch (plainClass(*at)) {
      case PlainChar::Sign:
        segmentStart = false;
        ++at;
        continue;
      case PlainChar::Bang:
        if (!segmentStart || (end - at >= 2 && at[1] == '=')) return nullptr;
        ++at;
        continue;
      case PlainChar::Dot:
        if (end - at < 2 || !base::isAsciiDigit(at[1])) return nullptr;
        [[fallthrough]];
      case PlainChar::Digit:
        return plainNumberEnd(at, end);
      case PlainChar::Letter: {
        const char* begin = at;
        at = skipFormulaName(at, end);
        const PlainWord word = plainWordOf(begin, at);
        if (word == PlainWord::Not && segmentStart) continue;
        return word == PlainWord::None ? at : nullptr;
      }
      case PlainChar::Quote:
        return plainQuotedEnd(at, end);
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// Whether the text is a formula of the plain shape most are, which surely
// parses: operands (numbers, names, quoted texts, each after at most a few
// signs) joined by arithmetic, at most one comparison between "and" and
// "or", ASCII with blanks for white space, no brackets or calls. False says
// nothing: the parser decides. One pass, each character looked at once.
bool plainlyWellFormed(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  bool segmentStart = true;
  bool compared = false;
  for (;;) {
    at = plainOperandEnd(at, end, segmentStart);
    if (at == nullptr) return false;
    segmentStart = false;
    // What follows an operand: the end, an operator, or "and"/"or" (as
    // words or as "&&"/"||"), which start a new segment.
    at = skipFormulaBlanks(at, end);
    if (at == end) return true;
    const PlainChar kind = plainClass(*at);
    const char next = end - at >= 2 ? at[1] : '\0';
    switch (kind) {
      case PlainChar::Sign:
      case PlainChar::Times:
        ++at;
        continue;
      case PlainChar::Letter: {
        const char* begin = at;
        at = skipFormulaName(at, end);
        const PlainWord word = plainWordOf(begin, at);
        if (word != PlainWord::And && word != PlainWord::Or) return false;
        segmentStart = true;
        compared = false;
        continue;
      }
      case PlainChar::Amp:
      case PlainChar::Pipe:
        if (next != *at) return false;
        at += 2;
        segmentStart = true;
        compared = false;
        continue;
      case PlainChar::Bang:
        if (next != '=') return false;
        [[fallthrough]];
      case PlainChar::Equals:
      case PlainChar::Less:
      case PlainChar::Greater:
        if (compared) return false;
        compared = true;
        at += next == '=' || (kind == PlainChar::Less && next == '>') ? 2 : 1;
        continue;
      default:
        return false;
    }
  }
}

// The length of the operand at `at` in the simplest shape: a name that is
// none of the words "and", "or" and "not", at most 18 digits, or a quoted
// text holding no NUL; 0 when there is none. The caller asks that a blank
// or the end follow, which refuses a dotted name, a fraction and a doubled
// quote.
std::size_t simpleOperandLength(std::string_view text, std::size_t at) {
  const std::size_t size = text.size();
  const char first = text[at];
  std::size_t end = at + 1;
  if (isIdStart(first)) {
    while (end < size && isIdChar(text[end])) ++end;
    const bool word = plainWordOf(text.data() + at, text.data() + end) != PlainWord::None;
    return word ? 0 : end - at;
  }
  if (base::isAsciiDigit(first)) {
    while (end < size && base::isAsciiDigit(text[end])) ++end;
    return end - at > 18 ? 0 : end - at;
  }
  if (first != '\'' && first != '"') return 0;
  while (end < size && text[end] != first) {
    if (text[end] == '\0') return 0;
    ++end;
  }
  return end == size ? 0 : end + 1 - at;
}

// The length of the operator at `at` joining two operands in the simplest
// shape (arithmetic or one comparison), or 0.
std::size_t simpleOperatorLength(std::string_view text, std::size_t at) {
  const char next = at + 1 < text.size() ? text[at + 1] : '\0';
  switch (text[at]) {
    case '+':
    case '-':
    case '*':
    case '/':
      return 1;
    case '<':
      return next == '=' || next == '>' ? 2 : 1;
    case '>':
    case '=':
      return next == '=' ? 2 : 1;
    case '!':
      return next == '=' ? 2 : 0;
    default:
      return 0;
  }
}

// Whether the text (not empty) is one operand, or two joined by one
// operator between single blanks, `operandLength(at)` telling the length of
// the simplest operand at `at` as simpleOperandLength does.
template <typename OperandLength>
bool simplyJoined(std::string_view text, const OperandLength& operandLength) {
  const std::size_t left = operandLength(0);
  if (left == 0 || left == text.size()) return left != 0;
  const std::size_t op = left + 1;
  if (text[left] != ' ' || op >= text.size()) return false;
  const std::size_t opLength = simpleOperatorLength(text, op);
  const std::size_t right = op + opLength + 1;
  if (opLength == 0 || right >= text.size() || text[right - 1] != ' ') return false;
  return operandLength(right) == text.size() - right;
}

// Whether the text is one operand, or two joined by one operator between
// single blanks ("field_1 > 0", "2 * field_1", "status != 'done'"): the
// shape of most formulas and conditions, a narrower form of the plain shape
// above, told in one short pass. False says nothing.
bool simplyWellFormed(std::string_view text) {
  if (text.empty()) return false;
  return simplyJoined(text, [text](std::size_t at) { return simpleOperandLength(text, at); });
}

}  // namespace

std::vector<FormulaToken> lexFormula(std::string_view text) {
  std::vector<FormulaToken> tokens;
  lexWith(
      text,
      [&](TokenKind kind, std::string_view chars) {
        tokens.push_back({kind, std::string(chars)});
      },
      [&](std::size_t at) {
        std::string content;
        at = readQuoted(text, at, &content);
        tokens.push_back({TokenKind::Str, std::move(content)});
        return at;
      });
  tokens.push_back({TokenKind::End, ""});
  return tokens;
}

std::size_t detail::lexFormulaViews(std::string_view text,
                                    std::span<detail::FormulaTokenView> tokens) {
  std::size_t count = 0;
  auto add = [&](TokenKind kind, std::string_view chars) {
    if (count < tokens.size()) tokens[count] = {kind, chars};
    ++count;
  };
  lexWith(text, add, [&](std::size_t at) {
    const std::size_t end = readQuoted(text, at, nullptr);
    add(TokenKind::Str, text.substr(at + 1, end - at - 2));
    return end;
  });
  add(TokenKind::End, {});
  return count;
}

std::string_view formulaBody(std::string_view text) {
  text = detail::trimSpaces(text);
  if (!text.empty() && text[0] == '=') text.remove_prefix(1);
  return text;
}

namespace {

// The message of the first syntax error of a formula body of no plain shape,
// or nullopt.
std::optional<std::string> unplainSyntaxError(std::string_view text) {
  // A full stop right after a name character with no name after it. Quoted
  // texts are skipped: 'Dr. Who' is a text, not a name (a doubled quote
  // closes and reopens, which skips the same characters).
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (quote != 0) {
      if (text[i] == quote) quote = 0;
      continue;
    }
    if (text[i] == '\'' || text[i] == '"') {
      quote = text[i];
      continue;
    }
    if (i == 0 || text[i] != '.' || !isIdChar(text[i - 1])) continue;
    bool atEnd = i + 1 == text.size();
    char next = atEnd ? ')' : text[i + 1];
    bool space = !atEnd && detail::isFormulaSpace(detail::codePointAt(text, i + 1).value);
    if (atEnd || space || next == ')' || next == ',')
      return std::string("name a field after the \".\"");
  }
  try {
    checkFormulaSyntax(text);
    return std::nullopt;
  } catch (const FormulaError& e) {
    return std::string(e.what());
  }
}

// The message of the first syntax error of a formula body, or nullopt.
std::optional<std::string> syntaxErrorOfBody(std::string_view text) {
  // A formula of the plain shape has no full stop but inside a number or
  // between two parts of a name, so the full-stop test would find nothing.
  if (plainlyWellFormed(text)) return std::nullopt;
  return unplainSyntaxError(text);
}

}  // namespace

std::optional<std::string> formulaSyntaxError(std::string_view text) {
  text = formulaBody(text);
  if (simplyWellFormed(text)) return std::nullopt;
  return syntaxErrorOfBody(text);
}

}  // namespace corvanta
