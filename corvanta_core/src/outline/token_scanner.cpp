/*
 * Cuts spans of one line into tokens, walking left to right by byte offset and passing each find
 * to add(), which drops empty ones. fields() splits a span into definitions for field(), which
 * leaves formulas to expression() and bracketed lists to bracketList(). spec() splits at
 * semicolons, and specPiece() lets the leading keyword decide whether a condition, one field or a
 * list of names follows. Malformed text is not reported: the scan steps over it or marks it as
 * punctuation, and each loop must move on by at least one byte to end.
 */
#include "outline/token_scanner.h"

#include <array>

#include "base/text.h"
#include "outline/text_helpers.h"
#include "outline/token_shapes.h"

namespace corvanta::detail {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The bytes of the UTF-8 sequence that starts with `lead` (1 for a byte
// that starts none), so that a stray character is one token, never a part
// of one.
std::size_t sequenceLength(unsigned char lead) {
  // 0xF5 and above fail here and get 1 from the next test; continuation bytes and 0xC0 or 0xC1
  // reach the last line. The bytes after the lead are not looked at.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Must be lower case, since only the scanned text is lowered for the comparison, and 2 to 5
// characters long, the bounds isExpressionWord() tests first.
constexpr std::array<std::string_view, 8> kExpressionWords = {"and",   "or",   "not", "true",
                                                              "false", "null", "if",  "in"};

char lowerAscii(char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Whether the text starts with the lower-case word, in any case.
bool startsWithAnyCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lowerAscii(text[i]) != word[i]) return false;
  }
  return true;
}

bool isExpressionWord(std::string_view word) {
  if (word.size() < 2 || word.size() > 5) return false;
  for (std::string_view keyword : kExpressionWords) {
    // Equal sizes turn the prefix test into a test for the whole word, so "order" is not taken for
    // "or".
    if (keyword.size() == word.size() && startsWithAnyCase(word, keyword)) return true;
  }
  return false;
}

// The characters the field splitter acts on: quotes, brackets and commas.
bool isFieldsMark(char c) {
  switch (c) {
    case '\'':
    case '(':
    case '[':
    case ')':
    case ']':
    case ',':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t LineScanner::trimmedEnd() const {
  std::size_t end = _line.size();
  while (end > 0 && isSpace(_line[end - 1])) --end;
  return end;
}

bool LineScanner::at(std::size_t at, std::string_view text) const {
  // The position is clamped because substr throws for a start beyond the end of the line.
  if (_line.substr(std::min(at, _line.size()), text.size()) != text) return false;
  const std::size_t after = at + text.size();
  return after >= _line.size() || !isWordChar(_line[after]);
}

void LineScanner::names(std::size_t start, std::size_t end) {
  std::size_t at = start;
  while (true) {
    at = skip(at, end);
    if (at >= end) return;
    if (_line[at] == ',') {
      add(at, at + 1, Kind::Punctuation);
      ++at;
      continue;
    }
    const std::size_t stop = word(at, end, true);
    // For a character that is no part of a name, word() answers `at` or, having dropped the blanks
    // before it, less. Stepping over that character keeps the loop moving.
    if (stop <= at) {
      ++at;
      continue;
    }
    add(at, stop, Kind::FieldRef);
    at = stop;
  }
}

std::size_t LineScanner::operatorLength(std::size_t at, std::size_t end) const {
  // A span's last character has no partner, even if the line goes on with "=". A lone "&" or "|"
  // gets length 0 and ends up as punctuation in expression().
  const char next = at + 1 < end ? _line[at + 1] : '\0';
  switch (_line[at]) {
    case '<':
    case '>':
    case '!':
    case '=':
      return next == '=' ? 2 : 1;
    case '&':
      return next == '&' ? 2 : 0;
    case '|':
      return next == '|' ? 2 : 0;
    case '-':
    case '+':
    case '*':
    case '/':
    case '%':
      return 1;
    default:
      return 0;
  }
}

void LineScanner::expression(std::size_t start, std::size_t end) {
  end = std::min(end, _line.size());
  std::size_t at = start;
  while (at < end) {
    const char c = _line[at];
    if (isBlank(c)) {
      ++at;
    } else if (c == '\'' || c == '"') {
      // Cutting the line at `end` keeps the offsets and stops the search there; an unclosed quote
      // runs to the end of the span.
      const std::size_t close = _line.substr(0, end).find(c, at + 1);
      const std::size_t stop = close == std::string_view::npos ? end : close + 1;
      add(at, stop, Kind::String);
      at = stop;
    } else if (base::isAsciiDigit(c)) {
      std::size_t stop = at;
      while (stop < end && base::isAsciiDigit(_line[stop])) ++stop;
      // The point belongs to the number only with a digit after it: "3.14" is one token, "3." a
      // number and a punctuation mark.
      if (stop + 1 < end && _line[stop] == '.' && base::isAsciiDigit(_line[stop + 1])) {
        ++stop;
        while (stop < end && base::isAsciiDigit(_line[stop])) ++stop;
      }
      add(at, stop, Kind::Number);
      at = stop;
    } else if (isLetter(c) || c == '_') {
      const std::size_t stop = word(at, end);
      const std::size_t next = skip(stop, end);
      Kind kind = Kind::FieldRef;
      // Tested before the bracket, so "if (" gives a keyword and "sum (" a function.
      if (isExpressionWord(_line.substr(at, stop - at))) {
        kind = Kind::Keyword;
      } else if (next < end && _line[next] == '(') {
        kind = Kind::Function;
      }
      add(at, stop, kind);
      at = stop;
    } else if (const std::size_t length = operatorLength(at, end)) {
      add(at, at + length, Kind::Operator);
      at += length;
    } else {
      const std::size_t stop = std::min(end, at + sequenceLength(static_cast<unsigned char>(c)));
      add(at, stop, Kind::Punctuation);
      at = stop;
    }
  }
}

void LineScanner::fields(std::size_t start, std::size_t end) {
  end = std::min(end, _line.size());
  int depth = 0;
  std::string open;
  std::size_t from = start;
  for (std::size_t i = start; i <= end; ++i) {
    // A comma imagined at `end` closes the last field the same way as the others, if no bracket is
    // open.
    const char c = i < end ? _line[i] : ',';
    if (!isFieldsMark(c)) continue;
    // A quote counts only where it opens an option directly inside "["; jumping to its closing
    // quote keeps commas and brackets in the option from cutting the field.
    if (c == '\'' && !open.empty() && open.back() == '[' && opensOption(_line, i)) {
      const std::size_t close = closingQuote(_line.substr(0, end), i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    if (c == '(' || c == '[') {
      ++depth;
      open += c;
    } else if (c == ')' || c == ']') {
      --depth;
      if (!open.empty()) open.pop_back();
    } else if (c == ',' && depth < 1) {
      // The comma's token is added before those of the field it ends, so tokens do not arrive in
      // column order.
      if (i < end) add(i, i + 1, Kind::Punctuation);
      field(skip(from, i), i);
      // A stray closer must not reach the next field: in "a), b[x,y]" the depth would go from -1
      // to 0 at "[", and the comma after "x" would cut.
      depth = 0;
      open.clear();
      from = i + 1;
    }
  }
}

void LineScanner::field(std::size_t start, std::size_t end) {
  while (end > start && isSpace(_line[end - 1])) --end;
  if (start >= end) return;
  const std::size_t nameEnd = word(start, end, true);
  add(start, nameEnd, Kind::Field);
  // `nameEnd` can lie before `start` when no name stands there, hence the larger of the two.
  const std::size_t d = skip(std::max(nameEnd, start), end);
  if (d >= end) return;
  const char c = _line[d];
  if (c == '*') return add(d, d + 1, Kind::Operator);
  if (c == '=') {
    add(d, d + 1, Kind::Operator);
    return expression(d + 1, end);
  }
  if (c == ':') {
    add(d, d + 1, Kind::Punctuation);
    const std::size_t type = skip(d + 1, end);
    // A type is one word without blanks, unlike field names and the targets of "->".
    const std::size_t stop = word(type, end);
    add(type, stop, Kind::Type);
    return requiredMark(stop, end);
  }
  if (c == '-' && d + 1 < end && _line[d + 1] == '>') {
    add(d, d + 2, Kind::Operator);
    const std::size_t target = skip(d + 2, end);
    std::size_t stop = std::max(word(target, end, true), target);
    add(target, stop, Kind::EntityRef);
    const std::size_t brackets = skip(stop, end);
    // The comparison may see characters past the span, so the pair must also end within it.
    if (_line.substr(brackets, 2) == "[]" && brackets + 2 <= end) {
      add(brackets, brackets + 2, Kind::Punctuation);
      stop = brackets + 2;
    }
    return requiredMark(stop, end);
  }
  if (c == '[' || c == '(') requiredMark(bracketList(d, end), end);
}

std::size_t LineScanner::bracketList(std::size_t open, std::size_t end) {
  const bool choice = _line[open] == '[';
  const char closer = choice ? ']' : ')';
  add(open, open + 1, Kind::Punctuation);
  std::size_t at = open + 1;
  while (true) {
    at = skip(at, end);
    // An unclosed list takes the rest of the span, which leaves requiredMark() nothing to find.
    if (at >= end) return end;
    const char c = _line[at];
    if (c == closer) {
      add(at, at + 1, Kind::Punctuation);
      return at + 1;
    }
    // The option is one token with its quotes, so the "]" in 'Size [L]' does not close the list.
    // Without a closing quote, the quote character is stepped over below.
    if (choice && c == '\'' && opensOption(_line, at)) {
      const std::size_t close = closingQuote(_line.substr(0, end), at);
      if (close != std::string_view::npos) {
        add(at, close + 1, Kind::Option);
        at = close + 1;
        continue;
      }
    }
    if (c == '|' || c == '>') {
      add(at, at + 1, Kind::Operator);
      ++at;
    } else if (c == ',') {
      add(at, at + 1, Kind::Punctuation);
      ++at;
    } else if (const std::size_t stop = word(at, end, true); stop > at) {
      add(at, stop, choice ? Kind::Option : Kind::State);
      at = stop;
    } else {
      ++at;
    }
  }
}

void LineScanner::requiredMark(std::size_t from, std::size_t end) {
  const std::size_t at = skip(from, end);
  if (at < end && _line[at] == '*') add(at, at + 1, Kind::Operator);
}

void LineScanner::spec(std::size_t start, std::size_t end) {
  parts(start, end, [&](Span piece) { specPiece(piece.first, piece.second); });
}

void LineScanner::specPiece(std::size_t from, std::size_t to) {
  const std::size_t c = skip(from, to);
  if (c >= to) return;
  std::size_t pieceEnd = to;
  while (pieceEnd > c && isSpace(_line[pieceEnd - 1])) --pieceEnd;
  const std::size_t keyword = specKeywordEnd(_line.substr(c, pieceEnd - c));
  // A piece without a leading keyword is read as a list of field names.
  if (keyword == std::string_view::npos) return names(c, to);
  const std::size_t stop = c + keyword;
  add(c, stop, Kind::Keyword);
  // Setting this bit lowers an ASCII letter, needed as keywords match in any case. The first
  // letter is enough: "when", "where" and "filter" take a condition, "sort" and "group" a field,
  // and the others nothing.
  const char first = static_cast<char>(_line[c] | 0x20);
  if (first == 'w' || first == 'f') return expression(stop, to);
  if (first != 's' && first != 'g') return;
  std::size_t at = skip(stop, to);
  // "sort by -due date" gives the keyword, an operator for the sign and one field reference for
  // "due date".
  if (at < to && (_line[at] == '-' || _line[at] == '+')) {
    add(at, at + 1, Kind::Operator);
    at = skip(at + 1, to);
  }
  add(at, word(at, to, true), Kind::FieldRef);
}

}  // namespace corvanta::detail
