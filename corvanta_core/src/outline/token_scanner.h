#pragma once
// The scanner of one outline line for the tokenizer: the scanning primitives
// (skip, word, at, add, parts, names) and the shared spans (expressions,
// field definitions, list and view specifications). Positions are byte
// offsets into the raw line; the tokenizer turns them into UTF-16 columns
// where the line is not plain ASCII.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta_core/outline/tokens.h"
#include "outline/text_helpers.h"

namespace corvanta::detail {

inline bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class LineScanner {
 public:
  using Kind = OutlineTokenKind;
  using Span = std::pair<std::size_t, std::size_t>;

  // Adds the tokens of the line with the given index to `out`, their
  // columns still byte offsets.
  LineScanner(std::string_view line, int index, std::vector<OutlineToken>& out)
      : _line(line), _index(index), _out(out) {}

  std::string_view line() const { return _line; }
  std::size_t size() const { return _line.size(); }
  // The line's length without its trailing white space.
  std::size_t trimmedEnd() const;

  // Past the blanks and tabs from `from`, stopping at `end`.
  std::size_t skip(std::size_t from, std::size_t end) const {
    end = std::min(end, _line.size());
    while (from < end && (_line[from] == ' ' || _line[from] == '\t')) ++from;
    return from;
  }
  std::size_t skip(std::size_t from) const { return skip(from, size()); }
  // Past the letters, digits and "_" (and blanks, when `blanks` is set, whose
  // trailing run is then dropped again, possibly back before `from`).
  std::size_t word(std::size_t from, std::size_t end, bool blanks = false) const {
    end = std::min(end, _line.size());
    std::size_t at = from;
    while (at < end && (isWordChar(_line[at]) || (blanks && _line[at] == ' '))) ++at;
    if (!blanks) return at;
    while (at > 0 && _line[at - 1] == ' ') --at;
    return at;
  }
  std::size_t word(std::size_t from) const { return word(from, size()); }
  // Whether the line holds `text` at `at`, not followed by a word character.
  bool at(std::size_t at, std::string_view text) const;
  // The position of `c` at or after `from`, or npos.
  std::size_t find(char c, std::size_t from) const { return _line.find(c, from); }

  // Adds a token when start < end.
  void add(std::size_t start, std::size_t end, Kind kind) {
    end = std::min(end, _line.size());
    if (start < end) {
      _out.push_back({_index, static_cast<int>(start), static_cast<int>(end), kind});
    }
  }
  // Cuts the span at each ";" outside quotes (a punctuation token each) and
  // hands each piece, as a Span, to `piece` in order.
  template <typename Piece>
  void parts(std::size_t start, std::size_t end, Piece&& piece) {
    QuoteTracker quotes;
    std::size_t from = start;
    for (std::size_t i = start; i < end; ++i) {
      if (quotes.quoted(_line[i]) || _line[i] != ';') continue;
      add(i, i + 1, Kind::Punctuation);
      piece(Span{from, i});
      from = i + 1;
    }
    piece(Span{from, end});
  }
  // Field names separated by commas.
  void names(std::size_t start, std::size_t end);
  // A formula or condition.
  void expression(std::size_t start, std::size_t end);
  // Field definitions separated by commas outside brackets.
  void fields(std::size_t start, std::size_t end);
  // A list or view specification.
  void spec(std::size_t start, std::size_t end);

 private:
  void specPiece(std::size_t from, std::size_t to);
  void field(std::size_t start, std::size_t end);
  // The bracket list of a choice or states token from the opener at `open`;
  // answers the position after it.
  std::size_t bracketList(std::size_t open, std::size_t end);
  void requiredMark(std::size_t from, std::size_t end);
  std::size_t operatorLength(std::size_t at, std::size_t end) const;

  std::string_view _line;
  int _index;
  std::vector<OutlineToken>& _out;
};

// Whether a line is content for the lines after it: the "app" line is read
// as such only where no content line stands before it.
bool isContentLine(std::string_view line);

// Adds the tokens of one line, with the given index, to `out`, as
// outlineTokens gives them; `appAllowed` when no content line stands before
// it.
void tokensOfLine(std::string_view line, int index, bool appAllowed,
                  std::vector<OutlineToken>& out);

}  // namespace corvanta::detail
