#include "edit_match/line_windows.h"

#include <algorithm>
#include <unordered_map>

#include <base/text_walk.h>

#include "kavrik_kernel/text/unicode_space.h"

namespace kavrik::detail {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    pieces.push_back(text.substr(start, feed == std::string_view::npos ? feed : feed - start));
    if (feed == std::string_view::npos) {
      return pieces;
    }
    start = feed + 1;
  }
}

std::string_view typographic_replacement(char32_t c) {
  switch (c) {
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return "-";
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x2032:
      return "'";
    case 0x201C:
    case 0x201D:
    case 0x201E:
      return "\"";
    default:
      return {};
  }
}

std::string typographic_plain(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Char c = base::utf8CharAt(text, at);
    const std::string_view plain = typographic_replacement(c.codePoint);
    out.append(plain.empty() ? text.substr(at, c.length) : plain);
    at += c.length;
  }
  return out;
}

std::string trimmed_end(std::string_view text) { return std::string(trim_space_end(text)); }

}  // namespace

std::vector<std::uint64_t> packed_bigrams(std::string_view line) {
  const std::string_view trimmed = trim_space(line);
  std::vector<std::uint64_t> pairs;
  std::optional<char32_t> previous;
  for (std::size_t at = 0; at < trimmed.size();) {
    const base::Utf8Char c = base::utf8CharAt(trimmed, at);
    if (previous) {
      pairs.push_back(static_cast<std::uint64_t>(*previous) << 32 | c.codePoint);
    }
    previous = c.codePoint;
    at += c.length;
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

FileLines::FileLines(std::string_view text) : text_(text), spans_(line_spans(text)) {}

std::string_view FileLines::line(std::size_t index) const {
  return text_.substr(spans_[index].start, spans_[index].end - spans_[index].start);
}

const std::vector<std::string>& FileLines::normalised(MatchKind kind) {
  if (!nfkc_) {
    nfkc_.emplace();
    nfkc_->reserve(spans_.size());
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      nfkc_->push_back(nfkc(line(i)));
    }
  }
  if (kind == MatchKind::UnicodeNormalized) {
    return *nfkc_;
  }
  if (kind == MatchKind::TrailingWhitespace) {
    if (!trimmed_) {
      trimmed_.emplace();
      trimmed_->reserve(nfkc_->size());
      for (const std::string& form : *nfkc_) {
        trimmed_->push_back(trimmed_end(form));
      }
    }
    return *trimmed_;
  }
  if (!typographic_) {
    typographic_.emplace();
    typographic_->reserve(nfkc_->size());
    for (const std::string& form : *nfkc_) {
      typographic_->push_back(trimmed_end(typographic_plain(form)));
    }
  }
  return *typographic_;
}

std::string normalise_line(std::string_view line, MatchKind kind) {
  switch (kind) {
    case MatchKind::Exact:
    case MatchKind::Unescaped:
      return std::string(line);
    case MatchKind::UnicodeNormalized:
      return nfkc(line);
    case MatchKind::TrailingWhitespace:
      return trimmed_end(nfkc(line));
    case MatchKind::Typographic:
      return trimmed_end(typographic_plain(nfkc(line)));
  }
  return std::string(line);
}

std::vector<ByteRange> matching_windows(FileLines& lines, std::string_view old_text,
                                        MatchKind kind) {
  std::vector<std::string_view> pieces = split_lines(old_text);
  bool ends_with_feed = false;
  if (pieces.size() >= 2 && pieces.back().empty()) {
    pieces.pop_back();
    ends_with_feed = true;
  }
  if (std::all_of(pieces.begin(), pieces.end(), [](std::string_view p) { return is_blank(p); })) {
    return {};
  }
  std::vector<std::string> wanted;
  wanted.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    wanted.push_back(normalise_line(piece, kind));
  }
  const std::vector<std::string>& file = lines.normalised(kind);
  const std::size_t m = wanted.size();
  std::vector<ByteRange> windows;
  for (std::size_t s = 0; s + m <= file.size();) {
    std::size_t i = 0;
    while (i < m && file[s + i] == wanted[i]) {
      ++i;
    }
    if (i < m) {
      ++s;
      continue;
    }
    const LineSpan& last = lines.spans()[s + m - 1];
    windows.push_back({lines.spans()[s].start, ends_with_feed ? last.next : last.end});
    s += m;
  }
  return windows;
}

namespace {

// Dense ids for adjacent character pairs: ASCII pairs map straight to
// a * 128 + b, others are numbered on first sight after those.
class PairIds {
 public:
  std::uint32_t id(char32_t a, char32_t b) {
    if (a < 128 && b < 128) {
      return a * 128 + b;
    }
    const std::uint64_t packed = static_cast<std::uint64_t>(a) << 32 | b;
    const auto [entry, added] = others_.emplace(packed, kAsciiPairs + others_.size());
    return entry->second;
  }
  std::size_t size() const { return kAsciiPairs + others_.size(); }

 private:
  static constexpr std::uint32_t kAsciiPairs = 128 * 128;
  std::unordered_map<std::uint64_t, std::uint32_t> others_;
};

// The distinct pair ids of a trimmed line, in no particular order. `seen`
// marks ids already taken for the current `mark`.
void distinct_pairs(std::string_view line, PairIds& ids, std::vector<std::uint32_t>& seen,
                    std::uint32_t mark, std::vector<std::uint32_t>& out) {
  out.clear();
  const std::string_view trimmed = trim_space(line);
  auto take = [&](std::uint32_t id) {
    if (id >= seen.size()) {
      seen.resize(std::max<std::size_t>(ids.size(), id + 1), 0);
    }
    if (seen[id] != mark) {
      seen[id] = mark;
      out.push_back(id);
    }
  };
  const bool ascii = std::all_of(trimmed.begin(), trimmed.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (std::size_t i = 1; i < trimmed.size(); ++i) {
      take(static_cast<std::uint32_t>(trimmed[i - 1]) * 128 +
           static_cast<std::uint32_t>(trimmed[i]));
    }
    return;
  }
  std::optional<char32_t> previous;
  for (std::size_t at = 0; at < trimmed.size();) {
    const base::Utf8Char c = base::utf8CharAt(trimmed, at);
    if (previous) {
      take(ids.id(*previous, c.codePoint));
    }
    previous = c.codePoint;
    at += c.length;
  }
}

double jaccard_of_counts(std::size_t a, std::size_t b, std::size_t common) {
  if (a == 0 && b == 0) {
    return 1.0;
  }
  if (a == 0 || b == 0) {
    return 0.0;
  }
  return static_cast<double>(common) / static_cast<double>(a + b - common);
}

}  // namespace

LineExcerpt closest_window(FileLines& lines, std::string_view old_text) {
  std::vector<std::string_view> pieces = split_lines(old_text);
  while (pieces.size() > 1 && is_blank(pieces.back())) {
    pieces.pop_back();
  }
  const std::size_t count = lines.spans().size();
  const std::size_t window = std::max<std::size_t>(1, std::min(pieces.size(), count));
  // Which pieces hold each pair: the intersections of a file line with every
  // piece then cost one pass over the line's pairs.
  PairIds ids;
  std::vector<std::uint32_t> seen;
  std::uint32_t mark = 0;
  std::vector<std::uint32_t> pairs;
  std::vector<std::size_t> piece_sizes(window);
  std::vector<std::vector<std::uint32_t>> holders;
  for (std::size_t i = 0; i < window; ++i) {
    distinct_pairs(pieces[i], ids, seen, ++mark, pairs);
    piece_sizes[i] = pairs.size();
    for (std::uint32_t id : pairs) {
      if (id >= holders.size()) {
        holders.resize(std::max<std::size_t>(ids.size(), id + 1));
      }
      holders[id].push_back(static_cast<std::uint32_t>(i));
    }
  }
  const std::size_t starts = count - window + 1;
  std::vector<double> sums(starts, 0.0);
  std::vector<std::size_t> common(window, 0);
  for (std::size_t j = 0; j < count; ++j) {
    distinct_pairs(lines.line(j), ids, seen, ++mark, pairs);
    std::fill(common.begin(), common.end(), 0);
    for (std::uint32_t id : pairs) {
      if (id < holders.size()) {
        for (std::uint32_t i : holders[id]) {
          ++common[i];
        }
      }
    }
    // Line j is piece i of the window that starts at j - i.
    const std::size_t first_piece = j >= starts ? j - starts + 1 : 0;
    const std::size_t last_piece = std::min(window - 1, j);
    for (std::size_t i = first_piece; i <= last_piece; ++i) {
      sums[j - i] += jaccard_of_counts(pairs.size(), piece_sizes[i], common[i]);
    }
  }
  double best = -1.0;
  std::size_t best_start = 0;
  for (std::size_t s = 0; s < starts; ++s) {
    const double score = sums[s] / static_cast<double>(window);
    if (score > best) {
      best = score;
      best_start = s;
    }
  }
  const LineSpan& first = lines.spans()[best_start];
  const LineSpan& last = lines.spans()[best_start + window - 1];
  return {best_start + 1, best_start + window,
          std::string(lines.text().substr(first.start, last.end - first.start))};
}

}  // namespace kavrik::detail
