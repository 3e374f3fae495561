#pragma once
// The line-window stages of the matcher: whole-line comparison under the
// normalised kinds, and the closest window by bigram similarity. The file's
// lines are normalised once (NFKC) and the other forms derived from that.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_tools/edit_match/edit_match.h"

namespace kavrik::detail {

// The sorted, distinct adjacent character pairs of the trimmed line, each
// packed as (first << 32 | second).
std::vector<std::uint64_t> packed_bigrams(std::string_view line);

// The lines of the file with their normal forms, computed on first use.
class FileLines {
 public:
  explicit FileLines(std::string_view text);

  std::string_view text() const { return text_; }
  const std::vector<LineSpan>& spans() const { return spans_; }
  std::string_view line(std::size_t index) const;
  // Whether the whole text is ASCII.
  bool all_ascii();
  // The line under the kind's normaliser (not for Exact or Unescaped). The
  // views stay valid while this object lives.
  const std::vector<std::string_view>& normalised(MatchKind kind);

 private:
  // Keeps a form that differs from the text it derives from; most lines of
  // source code are ASCII, whose forms are the line itself or a prefix.
  std::string_view own(std::string form);

  std::string_view text_;
  std::vector<LineSpan> spans_;
  std::deque<std::string> owned_;
  // Whether every line is ASCII; known once the NFKC forms are made.
  bool ascii_ = true;
  std::optional<bool> text_ascii_;
  std::optional<std::vector<std::string_view>> nfkc_;
  std::optional<std::vector<std::string_view>> trimmed_;
  std::optional<std::vector<std::string_view>> typographic_;
};

// The kind's normaliser applied to one piece of text.
std::string normalise_line(std::string_view line, MatchKind kind);

// Every non-overlapping window of whole lines equal to `old`'s lines under
// the kind; none when `old` holds only blank lines.
std::vector<ByteRange> matching_windows(FileLines& lines, std::string_view old_text,
                                        MatchKind kind);

// The window of lines most like `old` (ties go to the earliest).
LineExcerpt closest_window(FileLines& lines, std::string_view old_text);

}  // namespace kavrik::detail
