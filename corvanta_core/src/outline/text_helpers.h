#pragma once
// Small text helpers shared by the outline writers and reader.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta::detail {

// The parts (strings, or an OutlineNames) in order, the separator between
// each two.
template <typename Parts>
std::string join(const Parts& parts, std::string_view separator) {
  std::string text;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) text += separator;
    first = false;
    text += part;
  }
  return text;
}
// ASCII white space: blank, tab, line feed, carriage return, form feed,
// vertical tab.
inline bool isSpace(char c) {
  // Most characters stand above the blank, told by one comparison; tab,
  // line feed, vertical tab, form feed and carriage return are 9 to 13.
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && (u == ' ' || (u >= '\t' && u <= '\r'));
}
// The text with all ASCII white space removed: what the outline diff compares
// for formulas, conditions, triggers and steps.
std::string bare(std::string_view text);
// Whether the two texts are the same without their ASCII white space
// (bare(a) == bare(b)), told without making either.
bool sameBare(std::string_view a, std::string_view b);
// The text held, or the empty text for none.
inline std::string_view textOf(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}
// As above, for a text of a reading: a view of its own characters, never of
// a string made from them.
inline std::string_view textOf(const std::optional<OutlineText>& text) {
  return text ? text->view() : std::string_view();
}
// The text without the ASCII white space at its end.
std::string trimEnd(std::string_view text);
// The text without ASCII white space at either end.
inline std::string_view trimmed(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Blanks first, the usual indentation: eight at a time where the text
  // has eight more characters, the first other one found by its bits.
  if constexpr (std::endian::native == std::endian::little) {
    while (end - begin >= 8) {
      std::uint64_t eight = 0;
      std::memcpy(&eight, begin, sizeof eight);
      const std::uint64_t others = eight ^ 0x2020202020202020u;
      if (others != 0) {
        begin += __builtin_ctzll(others) / 8;
        break;
      }
      begin += 8;
    }
  }
  while (begin != end && *begin == ' ') ++begin;
  while (begin != end && isSpace(*begin)) ++begin;
  // Most texts end in a character above the blank.
  if (begin == end || static_cast<unsigned char>(end[-1]) > ' ') {
    return {begin, static_cast<std::size_t>(end - begin)};
  }
  while (end != begin && isSpace(end[-1])) --end;
  return {begin, static_cast<std::size_t>(end - begin)};
}
// Every line break (CRLF, CR or LF) replaced by one blank, so a text fits a
// one-line form of the outline.
std::string oneLine(std::string_view text);
// Appends oneLine(text) to `out`.
void appendOneLine(std::string& out, std::string_view text);

// The text in double quotes, line breaks as blanks and a backslash before
// each double quote inside.
std::string quotedMessage(std::string_view text);

// Follows the single and double quotes of a text read one character at a
// time: a quote runs to the next same quote character.
class QuoteTracker {
 public:
  // Whether the character opens or closes a quote or stands inside one.
  bool quoted(char c) {
    if (_quote != 0) {
      if (c == _quote) _quote = 0;
      return true;
    }
    if (c == '\'' || c == '"') {
      _quote = c;
      return true;
    }
    return false;
  }

 private:
  char _quote = 0;
};

// A set of characters, told by a table.
class CharacterSet {
 public:
  constexpr explicit CharacterSet(std::string_view characters) {
    for (const char c : characters) _holds[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool holds(char c) const { return _holds[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> _holds{};
};

// Calls `each(at)` with the place of every character of the text that
// stands outside single and double quotes and is one of `stops`, in order: a
// quote runs to the next same quote character, or to the end of the text.
// `stops` holds both quote characters and the marks the caller wants; `each`
// sees no quote character.
template <typename Each>
void forEachUnquoted(std::string_view text, const CharacterSet& stops, const Each& each) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!stops.holds(c)) continue;
    if (c == '\'' || c == '"') {
      i = text.find(c, i + 1);
      if (i == std::string_view::npos) return;
      continue;
    }
    each(i);
  }
}

// Calls `each` with the pieces between the commas that stand outside quotes
// (forEachUnquoted) and outside round and square brackets, in order, as
// views into the text: each piece trimmed, empty pieces left out. Unbalanced
// closing brackets may take the depth below zero (no cut there).
template <typename Each>
void forEachOutsideQuotes(std::string_view text, const Each& each) {
  auto put = [&](std::string_view piece) {
    const std::string_view clean = trimmed(piece);
    if (!clean.empty()) each(clean);
  };
  int depth = 0;
  std::size_t start = 0;
  static constexpr CharacterSet kStops("'\"()[],");
  forEachUnquoted(text, kStops, [&](std::size_t i) {
    const char c = text[i];
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      put(text.substr(start, i - start));
      start = i + 1;
    }
  });
  put(text.substr(start));
}

// Choice options that hold "[", "]", "|", ",", "'", "(" or ")" are written
// in single quotes, a quote inside doubled: 'Size [L]', 'it''s', '1) first'.
//
// The position of the quote that closes the stretch opened by the single
// quote at `open` (a doubled quote inside stands for one), or npos when none
// does.
std::size_t closingQuote(std::string_view text, std::size_t open);
// Whether the single quote at `at` opens a quoted choice option: the last
// character before it that is not white space is "[", "|" or ",".
bool opensOption(std::string_view text, std::size_t at);
// The option as a choice token carries it, quoted when it holds a character
// of the token's syntax or is not in its normal form.
std::string optionText(std::string_view option);
// The content of a quoted stretch without its quotes, doubled quotes made one.
std::string unquoted(std::string_view quoted);

// The text's lines, split at line feeds only; at least one (possibly empty).
std::vector<std::string_view> splitLines(std::string_view text);

// "[line of <parent>]" for a line entity, else "[<kind>]".
std::string kindBracket(const Entity& entity);

}  // namespace corvanta::detail
