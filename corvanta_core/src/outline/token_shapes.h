#pragma once
// The line shapes the tokenizer tells apart, scanned by hand: they run on
// nearly every line, where the matcher's set-up and match data would cost
// more than the scan. Each answers exactly what the pattern in its comment
// answers (ASCII, white space as \s: blank, tab, line feed, carriage return,
// form feed, vertical tab); the tests compare the two on tables of lines, on
// every line of generated outlines and on their one-character edits.
//
// Positions are byte offsets into the text given; npos where the shape is
// not found. Pure functions, safe from any thread.

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvanta::detail {

// A span of a line found by one of the cuts below.
struct TokenCut {
  std::size_t begin;
  std::size_t end;

  bool operator==(const TokenCut&) const = default;
};

// The leftmost match of \s+<word>\s+ (followed by `tail` when it is not
// NUL: \s+<word>\s+<tail>) inside [from, end).
std::optional<TokenCut> blankWordCut(std::string_view line, std::size_t from, std::size_t end,
                                     std::string_view word, char tail = '\0');
// The last of the matches above, each search starting where the one before
// ended (one past its start, for an empty one).
std::optional<TokenCut> lastBlankWordCut(std::string_view line, std::size_t from, std::size_t end,
                                         std::string_view word, char tail = '\0');
// The start (the comma) of the leftmost match of ,\s*requires\s at or
// after `from`.
std::size_t requiresCut(std::string_view line, std::size_t from);
// The start of the leftmost match of \swhen\s inside [from, end).
std::size_t stepWhenCut(std::string_view line, std::size_t from, std::size_t end);

// ^list\s*:(\s|$)
bool isListStart(std::string_view text);
// ^view\s+[A-Za-z0-9_ ]+(\[[a-z ]*\])?\s*:
bool isViewStart(std::string_view text);
// The end of group 1 of
// ^([A-Za-z][A-Za-z0-9_ ]*?)\s*\[\s*(master|document|log|line\s+of\s+[A-Za-z0-9_ ]+?)\s*\]
// (an entity head's name), or npos.
std::size_t entityHeadNameEnd(std::string_view text);
// The match end of, in any case,
// ^(when|where|filter|sort(?:\s+by)?|group(?:\s+by)?|on\s+home|as\s+derived|all)\b
std::size_t specKeywordEnd(std::string_view text);
// The match end of ^(group\s+by|by|when|where)\b
std::size_t summaryPartEnd(std::string_view text);
// The match of ^\s*\((off|paused|on)\)
std::optional<TokenCut> pausedMarker(std::string_view text);
// Group 1 of ^\s+(choose|expects)\b
std::optional<TokenCut> chooseOrExpects(std::string_view text);

// Groups 1 and 2 of ^([0-9]+)\s*([a-z]+)\s*$
struct WaitUnit {
  TokenCut number;
  TokenCut unit;

  bool operator==(const WaitUnit&) const = default;
};
std::optional<WaitUnit> waitUnit(std::string_view text);

// Groups 1 and 2 of ^([a-z][a-z0-9_]*)\[((?>'(?:[^']|'')*'|[^\]])*)\]$: a choice
// field token's name and the text between its brackets, where an option in
// single quotes may hold "]".
struct ChoiceToken {
  TokenCut name;
  TokenCut options;

  bool operator==(const ChoiceToken&) const = default;
};
std::optional<ChoiceToken> choiceToken(std::string_view text);

}  // namespace corvanta::detail
