#include <algorithm>
#include <array>

#include "base/text.h"
#include "corvanta_core/formula/syntax.h"
#include "text_walk.h"

namespace corvanta {

namespace {

constexpr char kLexerQuote = '"';

bool isIdStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdChar(char c) { return isIdStart(c) || base::isAsciiDigit(c); }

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
std::size_t readQuoted(std::string_view text, std::size_t at, std::string& content) {
  char quote = text[at];
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // SQLite ends a text at a NUL byte, so the rest would be lost.
    if (text[i] == '\0') throw FormulaError("a text in quotes cannot hold a NUL character");
    if (text[i] != quote) {
      content += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == quote) {
      content += quote;
      ++i;
      continue;
    }
    return i + 1;
  }
  throw FormulaError("a text in quotes is not closed");
}

constexpr std::array<std::string_view, 7> kTwoCharOps = {"==", "!=", "<>", "<=", ">=", "&&", "||"};
constexpr std::string_view kOneCharOps = "+-*/(),<>=!";

}  // namespace

std::vector<FormulaToken> lexFormula(std::string_view text) {
  std::vector<FormulaToken> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    auto c = detail::codePointAt(text, at);
    if (detail::isFormulaSpace(c.value)) {
      at += c.size;
      continue;
    }
    if (std::size_t n = numberLength(text, at)) {
      tokens.push_back({TokenKind::Num, std::string(text.substr(at, n))});
      at += n;
      continue;
    }
    if (std::size_t n = identifierLength(text, at)) {
      tokens.push_back({TokenKind::Id, std::string(text.substr(at, n))});
      at += n;
      continue;
    }
    if (text[at] == '\'' || text[at] == '"') {
      std::string content;
      at = readQuoted(text, at, content);
      tokens.push_back({TokenKind::Str, std::move(content)});
      continue;
    }
    auto two = text.substr(at, 2);
    if (two.size() == 2 &&
        std::find(kTwoCharOps.begin(), kTwoCharOps.end(), two) != kTwoCharOps.end()) {
      tokens.push_back({TokenKind::Op, std::string(two)});
      at += 2;
      continue;
    }
    if (kOneCharOps.find(text[at]) != std::string_view::npos) {
      tokens.push_back({TokenKind::Op, std::string(1, text[at])});
      ++at;
      continue;
    }
    throw FormulaError(std::string("cannot read ") + kLexerQuote +
                       std::string(text.substr(at, c.size)) + kLexerQuote + " in the formula");
  }
  tokens.push_back({TokenKind::End, ""});
  return tokens;
}

std::string_view formulaBody(std::string_view text) {
  text = detail::trimSpaces(text);
  if (!text.empty() && text[0] == '=') text.remove_prefix(1);
  return text;
}

std::optional<std::string> formulaSyntaxError(std::string_view text) {
  text = formulaBody(text);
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
