/*
 * Locates the text an edit wants to replace and builds the edited result, working in byte offsets
 * throughout. locate_edit is the entry point for the search: it tries find_all on the exact text,
 * then on the unescaped text, then line-window matching under looser comparisons, and stops at the
 * first stage that hits. When every stage misses, it reports the closest lines or that the new
 * text is already present. The ranges a successful search yields are in the form splice_ranges
 * takes to produce the new text. The normalising helpers return new strings, so offsets into their
 * output do not apply to the input.
 */
#include "kavrik_tools/edit_match/edit_match.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <base/check.h>
#include <base/icu_library.h>
#include <base/text.h>
#include <base/text_walk.h>

#include "edit_match/line_windows.h"
#include "edit_match/text_search.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {

std::string_view match_kind_note(MatchKind kind) {
  switch (kind) {
    case MatchKind::Exact:
      return "";
    case MatchKind::Unescaped:
      return "with the escape sequences unescaped";
    case MatchKind::UnicodeNormalized:
      return "after Unicode normalisation";
    case MatchKind::TrailingWhitespace:
      return "ignoring trailing whitespace";
    case MatchKind::Typographic:
      return "with typographic quotes and dashes normalised";
  }
  return "";
}

// Matches never overlap, because the search resumes at the end of the last hit: "aa" in "aaa"
// gives only {0, 2}. An empty needle has to return early, since a hit of length zero would never
// move the position forward.
std::vector<ByteRange> find_all(std::string_view text, std::string_view needle) {
  std::vector<ByteRange> ranges;
  if (needle.empty()) {
    return ranges;
  }
  detail::NeedleFinder finder(needle);
  for (std::size_t at = 0;;) {
    const std::size_t start = finder.find(text, at);
    if (start == std::string_view::npos) {
      return ranges;
    }
    ranges.push_back({start, start + needle.size()});
    at = start + needle.size();
  }
}

// Each span holds the line's start, its end before the line feed, and the start of the next line.
// "a\nb" gives {0, 1, 2} and {2, 3, 3}. A final line feed opens no further line, and empty text
// still yields one span, so callers may index the last element without a check.
std::vector<LineSpan> line_spans(std::string_view text) {
  std::vector<LineSpan> spans;
  // A guess at the number of lines (a separate count of the line feeds costs
  // as much as finding them); the vector grows past it when lines are short.
  spans.reserve(text.size() / 32 + 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      if (start < text.size() || spans.empty()) {
        spans.push_back({start, text.size(), text.size()});
      }
      return spans;
    }
    spans.push_back({start, feed, feed + 1});
    start = feed + 1;
    if (start == text.size()) {
      return spans;
    }
  }
}

LineExcerpt lines_around(std::string_view text, std::size_t start, std::size_t end,
                         std::size_t context) {
  const std::vector<LineSpan> spans = line_spans(text);
  std::size_t first = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].next > start) {
      first = i;
      break;
    }
  }
  // The end is exclusive, so a range that stops just after a line feed does not pull in the
  // following line. Taking at least start + 1 makes an empty range still cover the line it stands
  // on.
  const std::size_t limit = std::max(end, start + 1);
  std::size_t last = first;
  for (std::size_t i = spans.size(); i-- > first;) {
    if (spans[i].start < limit) {
      last = i;
      break;
    }
  }
  // Both sides are clamped to the text; the comparison comes before the subtraction because the
  // indexes are unsigned. The returned line numbers count from one.
  first = first > context ? first - context : 0;
  last = std::min(spans.size() - 1, last + context);
  return {first + 1, last + 1,
          std::string(text.substr(spans[first].start, spans[last].end - spans[first].start))};
}

// The ranges must be ascending and must not overlap, or the unsigned lengths below wrap. Replacing
// {0, 1} and {3, 4} in "abcabc" with "X" gives "XbcXbc", or "Xbcabc" when all is false.
std::string splice_ranges(std::string_view text, const std::vector<ByteRange>& ranges,
                          std::string_view replacement, bool all) {
  std::string out;
  std::size_t copied = 0;
  for (const ByteRange& range : ranges) {
    out.append(text.substr(copied, range.start - copied));
    out.append(replacement);
    copied = range.end;
    if (!all) {
      break;
    }
  }
  out.append(text.substr(copied));
  return out;
}

namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t copied = 0;
  for (const ByteRange& range : find_all(text, from)) {
    out.append(text.substr(copied, range.start - copied));
    out.append(to);
    copied = range.end;
  }
  out.append(text.substr(copied));
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const UNormalizer2* nfkc_normalizer(const base::IcuLibrary& icu) {
  static const UNormalizer2* const normalizer = [&icu] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* instance = icu.nfkcInstance(&status);
    CHECK(U_SUCCESS(status) && instance != nullptr, "ICU has no NFKC data: {}",
          icu.errorName(status));
    return instance;
  }();
  return normalizer;
}

// NFKC of valid UTF-8 through ICU's UTF-16 interface; nullopt on an ICU
// failure.
std::optional<std::string> nfkc_of_valid(const std::string& valid) {
  const base::IcuLibrary& icu = base::icu();
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes.
  std::vector<UChar> units(valid.size() + 1);
  int32_t unit_count = 0;
  icu.strFromUtf8(units.data(), static_cast<int32_t>(units.size()), &unit_count, valid.data(),
                  static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Compatibility forms may grow; a second pass gets the exact size.
  std::vector<UChar> normal(units.size() * 3);
  int32_t normal_count = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions return at once when the status already holds a failure, so the overflow of the
    // first pass must be cleared before the second.
    status = U_ZERO_ERROR;
    normal_count = icu.normalize(nfkc_normalizer(icu), units.data(), unit_count, normal.data(),
                                 static_cast<int32_t>(normal.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    // On overflow ICU still reports the full length needed, which sizes the buffer for the retry.
    normal.resize(static_cast<std::size_t>(normal_count) + 1);
  }
  if (U_FAILURE(status)) return std::nullopt;
  return base::utf8FromUtf16(icu, normal.data(), normal_count);
}

}  // namespace

// The replacements run one after another and a doubled backslash is not collapsed: two backslashes
// followed by n become one backslash and a line feed.
std::string unescape_sequences(std::string_view text) {
  return replace_all(replace_all(replace_all(text, "\\n", "\n"), "\\t", "\t"), "\\\"", "\"");
}

// ASCII text is already in NFKC form and skips ICU. If normalisation fails, the valid or repaired
// text comes back without being normalised.
std::string nfkc(std::string_view text) {
  if (is_ascii(text)) {
    return std::string(text);
  }
  const std::string valid = base::isValidUtf8(text) ? std::string(text) : base::repairUtf8(text);
  std::optional<std::string> normal = nfkc_of_valid(valid);
  return normal ? std::move(*normal) : valid;
}

// Each packed value carries the first character in its upper 32 bits and the second in its lower:
// 0x0000006100000062 unpacks to 'a' and 'b'.
std::vector<std::pair<char32_t, char32_t>> bigram_set(std::string_view line) {
  std::vector<std::pair<char32_t, char32_t>> pairs;
  for (std::uint64_t packed : detail::packed_bigrams(line)) {
    pairs.emplace_back(static_cast<char32_t>(packed >> 32),
                       static_cast<char32_t>(packed & 0xffffffffu));
  }
  return pairs;
}

EditLocation locate_edit(std::string_view text, std::string_view old_text,
                         std::string_view new_text) {
  if (std::vector<ByteRange> exact = find_all(text, old_text); !exact.empty()) {
    return edit_location::Found{MatchKind::Exact, std::move(exact)};
  }
  if (old_text.find('\\') != std::string_view::npos) {
    const std::string unescaped = unescape_sequences(old_text);
    // A backslash outside the three known sequences leaves the text unchanged, and searching again
    // would only repeat the exact miss.
    if (unescaped != old_text) {
      if (std::vector<ByteRange> found = find_all(text, unescaped); !found.empty()) {
        return edit_location::Found{MatchKind::Unescaped, std::move(found)};
      }
    }
  }
  // Built only once the plain searches have missed, then shared by the three window passes and the
  // closest-window search.
  detail::FileLines lines(text);
  for (MatchKind kind :
       {MatchKind::UnicodeNormalized, MatchKind::TrailingWhitespace, MatchKind::Typographic}) {
    std::vector<ByteRange> windows = detail::matching_windows(lines, old_text, kind);
    if (!windows.empty()) {
      return edit_location::Found{kind, std::move(windows)};
    }
  }
  const LineExcerpt closest = detail::closest_window(lines, old_text);
  if (!is_blank(new_text)) {
    std::vector<ByteRange> placed = find_all(text, new_text);
    if (placed.empty()) {
      placed = find_all(text, unescape_sequences(new_text));
    }
    // `new` counts as already in place only when where it stands is clear:
    // it occurs once, or one occurrence lies where `old` would have been.
    if (placed.size() == 1) {
      return edit_location::AlreadyApplied{lines_around(text, placed[0].start, placed[0].end, 0)};
    }
    for (const ByteRange& range : placed) {
      const LineExcerpt where = lines_around(text, range.start, range.end, 0);
      if (where.first <= closest.last && where.last >= closest.first) {
        return edit_location::AlreadyApplied{where};
      }
    }
  }
  return edit_location::Closest{closest};
}

}  // namespace kavrik
