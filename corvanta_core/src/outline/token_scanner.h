#pragma once
// The scanner of one outline line for the tokenizer: the scanning primitives
// (skip, word, at, add, parts, names) and the shared spans (expressions,
// field definitions, list and view specifications). Positions are byte
// offsets into the raw line; the tokenizer turns them into UTF-16 columns.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta_core/outline/tokens.h"

namespace corvanta::detail {

struct ByteToken {
  std::size_t start;
  std::size_t end;
  OutlineTokenKind kind;
};

class LineScanner {
 public:
  using Kind = OutlineTokenKind;
  using Span = std::pair<std::size_t, std::size_t>;

  LineScanner(std::string_view line, std::vector<ByteToken>& out) : _line(line), _out(out) {}

  std::string_view line() const { return _line; }
  std::size_t size() const { return _line.size(); }
  // The line's length without its trailing white space.
  std::size_t trimmedEnd() const;

  // Past the blanks and tabs from `from`, stopping at `end`.
  std::size_t skip(std::size_t from, std::size_t end) const;
  std::size_t skip(std::size_t from) const { return skip(from, size()); }
  // Past the letters, digits and "_" (and blanks, when `blanks` is set, whose
  // trailing run is then dropped again, possibly back before `from`).
  std::size_t word(std::size_t from, std::size_t end, bool blanks = false) const;
  std::size_t word(std::size_t from) const { return word(from, size()); }
  // Whether the line holds `text` at `at`, not followed by a word character.
  bool at(std::size_t at, std::string_view text) const;
  // The position of `c` at or after `from`, or npos.
  std::size_t find(char c, std::size_t from) const { return _line.find(c, from); }

  // Adds a token when start < end.
  void add(std::size_t start, std::size_t end, Kind kind);
  // Cuts the span at each ";" outside quotes (a punctuation token each).
  std::vector<Span> parts(std::size_t start, std::size_t end);
  // Field names separated by commas.
  void names(std::size_t start, std::size_t end);
  // A formula or condition.
  void expression(std::size_t start, std::size_t end);
  // Field definitions separated by commas outside brackets.
  void fields(std::size_t start, std::size_t end);
  // A list or view specification.
  void spec(std::size_t start, std::size_t end);

 private:
  void field(std::size_t start, std::size_t end);
  // The bracket list of a choice or states token from the opener at `open`;
  // answers the position after it.
  std::size_t bracketList(std::size_t open, std::size_t end);
  void requiredMark(std::size_t from, std::size_t end);
  std::size_t operatorLength(std::size_t at, std::size_t end) const;

  std::string_view _line;
  std::vector<ByteToken>& _out;
};

bool isWordChar(char c);

}  // namespace corvanta::detail
