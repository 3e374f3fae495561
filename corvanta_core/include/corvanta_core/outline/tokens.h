#pragma once
// The outline's tokens: any text, broken text included, split into typed
// spans that the outline editor colours and that the editor help finds the
// thing under the cursor with. A fast, forgiving scanner, not the parser: it
// never rejects a line; text that no rule covers simply gets no token.
//
// Positions: lines are 0-based indexes into the text split at line feeds (a
// carriage return stays part of its line); columns count UTF-16 code units
// from the line's start, the unit the editor uses.
//
// Threading: pure function, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

enum class OutlineTokenKind {
  Comment,
  Keyword,
  Entity,
  EntityRef,
  Field,
  FieldRef,
  Type,
  Option,
  State,
  String,
  Number,
  Function,
  Name,
  Operator,
  Punctuation,
};

// "comment", "keyword", "entity", "entityRef", ... "punctuation".
std::string_view tokenKindName(OutlineTokenKind kind);

struct OutlineToken {
  int line = 0;
  // [start, end), end always greater than start.
  int start = 0;
  int end = 0;
  OutlineTokenKind kind = OutlineTokenKind::Punctuation;

  bool operator==(const OutlineToken&) const = default;
};

// "<line>:<start>-<end> <kind>", for logs and tests.
std::string toString(const OutlineToken& token);

// The tokens of all lines, ordered by line, then by start.
std::vector<OutlineToken> outlineTokens(std::string_view text);

// Whether the line is content as outlineTokens reads lines: not blank and
// no comment. An "app" line is read as the application's only while no
// content line stands before it.
bool isOutlineContentLine(std::string_view line);

// The tokens of one line of the text, the same as outlineTokens gives for
// it; none for a line outside the text. The lines before it are only
// counted, and looked at only until the first content line.
std::vector<OutlineToken> outlineLineTokens(std::string_view text, int line);

}  // namespace corvanta
