#include <algorithm>
#include <array>
#include <cstdint>

#include "base/text.h"
#include "corvanta_core/formula/syntax.h"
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

// Whether the characters at `at` are `first` and `second`.
bool pairAt(std::string_view text, std::size_t at, char first, char second) {
  return at + 1 < text.size() && text[at] == first && text[at + 1] == second;
}

// Whether the text is a formula of the plain shape most are, which surely
// parses: operands (numbers, names, quoted texts, each after at most a few
// signs) joined by arithmetic, at most one comparison between "and" and
// "or", ASCII with blanks for white space, no brackets or calls. False says
// nothing: the parser decides.
bool plainlyWellFormed(std::string_view text) {
  constexpr int kMostSigns = 8;
  bool expectOperand = true;
  bool segmentStart = true;
  bool compared = false;
  int signs = 0;
  std::size_t at = 0;
  auto isWordToken = [&](std::size_t n, std::string_view word) {
    return n == word.size() && detail::isWordText(text.substr(at, n), word);
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ') {
      ++at;
      continue;
    }
    if (c < ' ' || c > '~') return false;
    if (expectOperand) {
      if (segmentStart && c == '!' && !pairAt(text, at, '!', '=')) {
        if (++signs > kMostSigns) return false;
        ++at;
        continue;
      }
      if (c == '-' || c == '+') {
        if (++signs > kMostSigns) return false;
        segmentStart = false;
        ++at;
        continue;
      }
      // Only a digit or a full stop starts a number.
      if (std::size_t n = base::isAsciiDigit(c) || c == '.' ? numberLength(text, at) : 0) {
        // A number has a full stop after its leading digits, or none.
        const bool whole = digitsFrom(text, at) == at + n;
        if (n > (whole ? 18 : 300)) return false;
        at += n;
      } else if (std::size_t n = identifierLength(text, at)) {
        if (isWordToken(n, "not") && segmentStart) {
          if (++signs > kMostSigns) return false;
          at += n;
          continue;
        }
        if (isWordToken(n, "and") || isWordToken(n, "or") || isWordToken(n, "not")) return false;
        at += n;
        while (at < text.size() && text[at] == ' ') ++at;
        if (at < text.size() && text[at] == '(') return false;
      } else if (c == '\'' || c == '"') {
        const std::size_t close = text.find(c, at + 1);
        // A doubled quote or a NUL inside is left to the lexer.
        if (close == std::string_view::npos || (close + 1 < text.size() && text[close + 1] == c) ||
            text.substr(at, close - at).find('\0') != std::string_view::npos) {
          return false;
        }
        at = close + 1;
      } else {
        return false;
      }
      expectOperand = false;
      segmentStart = false;
      signs = 0;
      continue;
    }
    if (std::size_t n = identifierLength(text, at)) {
      if (!isWordToken(n, "and") && !isWordToken(n, "or")) return false;
      at += n;
      expectOperand = segmentStart = true;
      compared = false;
      continue;
    }
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if ((c == '&' || c == '|') && next == c) {
      at += 2;
      expectOperand = segmentStart = true;
      compared = false;
      continue;
    }
    const bool twoCompare = (next == '=' && (c == '=' || c == '!' || c == '<' || c == '>')) ||
                            (c == '<' && next == '>');
    if (twoCompare || c == '=' || c == '<' || c == '>') {
      if (compared) return false;
      compared = true;
      at += twoCompare ? 2 : 1;
    } else if (c == '+' || c == '-' || c == '*' || c == '/') {
      ++at;
    } else {
      return false;
    }
    expectOperand = true;
  }
  return !expectOperand;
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

std::optional<std::string> formulaSyntaxError(std::string_view text) {
  text = formulaBody(text);
  // A formula of the plain shape has no full stop but inside a number or
  // between two parts of a name, so the test below would find nothing.
  if (plainlyWellFormed(text)) return std::nullopt;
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

}  // namespace corvanta
