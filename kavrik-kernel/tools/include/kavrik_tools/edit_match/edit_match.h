#pragma once
// The tolerant matcher of edit_file: where a quoted passage `old` applies in
// a file's text. Local models quote imperfectly (escape sequences typed
// literally, other Unicode forms, trailing blanks, typographic quotes, an
// edit already made), so the matcher walks a fixed ladder: exact, with
// escapes unescaped, then whole-line windows under NFKC, NFKC without
// trailing white space, and NFKC with typographic quotes and dashes made
// plain; then "already applied" when `new` is found instead; and finally
// the window of lines most like `old` by bigram similarity.
//
// Offsets are byte offsets on character boundaries; lines end at a line
// feed (a carriage return stays part of its line); white space is Unicode
// White_Space.
//
// Threading: pure functions, safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavrik {

enum class MatchKind { Exact, Unescaped, UnicodeNormalized, TrailingWhitespace, Typographic };

// The note of a kind in the edit's answer; empty for Exact.
std::string_view match_kind_note(MatchKind kind);

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct LineSpan {
  std::size_t start = 0;
  // The offset of its line feed (or of the text's end).
  std::size_t end = 0;
  // After the line feed; equal to end for a last line without one.
  std::size_t next = 0;
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// Lines numbered from 1 and the text from the first line's start to the
// last line's end.
struct LineExcerpt {
  std::size_t first = 1;
  std::size_t last = 1;
  std::string text;
  friend bool operator==(const LineExcerpt&, const LineExcerpt&) = default;
};

namespace edit_location {
struct Found {
  MatchKind kind = MatchKind::Exact;
  std::vector<ByteRange> ranges;
};
struct AlreadyApplied {
  LineExcerpt lines;
};
struct Closest {
  LineExcerpt lines;
};
}  // namespace edit_location

using EditLocation =
    std::variant<edit_location::Found, edit_location::AlreadyApplied, edit_location::Closest>;

// Where the edit applies. Never fails.
EditLocation locate_edit(std::string_view text, std::string_view old_text,
                         std::string_view new_text);

// Every non-overlapping occurrence, left to right; none for an empty needle.
std::vector<ByteRange> find_all(std::string_view text, std::string_view needle);

// The lines of a text; an empty text has one empty line.
std::vector<LineSpan> line_spans(std::string_view text);

// The lines a range touches, widened by `context` lines on each side.
LineExcerpt lines_around(std::string_view text, std::size_t start, std::size_t end,
                         std::size_t context);

// The text with the first range (or every range) replaced.
std::string splice_ranges(std::string_view text, const std::vector<ByteRange>& ranges,
                          std::string_view replacement, bool all);

// Backslash-n, backslash-t and backslash-quote become a line feed, a tab and
// a double quote (three passes, in that order).
std::string unescape_sequences(std::string_view text);

// NFKC of a UTF-8 text (invalid bytes replaced first).
std::string nfkc(std::string_view text);

// The sorted, distinct pairs of adjacent characters of the trimmed line.
std::vector<std::pair<char32_t, char32_t>> bigram_set(std::string_view line);

}  // namespace kavrik
