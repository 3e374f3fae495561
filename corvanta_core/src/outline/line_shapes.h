#pragma once
// The outline's line shapes in one table: how each element line is told
// from its first word, its whole-line pattern, and the reader that reads
// it. The parser and the tokenizer both tell a line's shape through this
// table (elementShape); the patterns are the written form of each shape,
// which the tests hold the readers to, line by line, over the fuzz corpus.
// No pattern is matched while a line is read, but a summary line's, which
// is its own reader.
//
// Threading: constant tables and pure functions, safe from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta::detail {

enum class LineShape : std::uint8_t {
  Summary,
  List,
  View,
  Transition,
  Rule,
  Automation,
  Step,
  // An entity head: a line of no other shape that its pattern takes
  // (matched on headText).
  Head,
  // Neither an element line nor a head: field tokens or an unreadable line.
  None,
};

struct LineShapeRow {
  LineShape shape;
  // The word that starts every line of the shape.
  std::string_view word;
  // The start the shape is told by, as a pattern; empty for a head, which
  // is what no other shape takes.
  std::string_view start;
  // The whole line's pattern, whose groups the reader gives.
  std::string_view pattern;
  // Whether a line (from its first non-blank character, with or without
  // its trailing white space) starts as the shape does.
  bool (*starts)(std::string_view text);
  // Whether the shape's reader reads the trimmed line.
  bool (*reads)(std::string_view t);
};

// The rows, one per shape, in LineShape's order.
const std::array<LineShapeRow, 8>& lineShapes();

inline const LineShapeRow& lineShape(LineShape shape) {
  return lineShapes()[static_cast<std::size_t>(shape)];
}

// The shape of element line the text starts with (from its first non-blank
// character, not empty), or None; a head is told apart by the parser
// (which lets a head named by an element word win) and by the tokenizer.
LineShape elementShape(std::string_view text);

}  // namespace corvanta::detail
