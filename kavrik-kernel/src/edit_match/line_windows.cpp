#include "edit_match/line_windows.h"

#include <algorithm>
#include <array>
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

bool is_ascii_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string typographic_plain(std::string_view text) {
  if (is_ascii_text(text)) {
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

bool FileLines::all_ascii() {
  if (!text_ascii_) {
    // An OR over every byte, which compilers turn into wide instructions.
    unsigned char seen = 0;
    for (const char c : text_) seen |= static_cast<unsigned char>(c);
    text_ascii_ = seen < 0x80;
  }
  return *text_ascii_;
}

std::string_view FileLines::line(std::size_t index) const {
  return text_.substr(spans_[index].start, spans_[index].end - spans_[index].start);
}

std::string_view FileLines::own(std::string form) {
  owned_.push_back(std::move(form));
  return owned_.back();
}

const std::vector<std::string_view>& FileLines::normalised(MatchKind kind) {
  if (!nfkc_) {
    nfkc_.emplace();
    nfkc_->reserve(spans_.size());
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      const std::string_view text = line(i);
      if (all_ascii() || is_ascii_text(text)) {
        nfkc_->push_back(text);
        continue;
      }
      ascii_ = false;
      nfkc_->push_back(own(nfkc(text)));
    }
  }
  if (kind == MatchKind::UnicodeNormalized) {
    return *nfkc_;
  }
  // ASCII has no typographic quotes or dashes: both forms are the trimmed
  // lines.
  if (kind == MatchKind::TrailingWhitespace || ascii_) {
    if (!trimmed_) {
      trimmed_.emplace();
      trimmed_->reserve(nfkc_->size());
      for (const std::string_view form : *nfkc_) {
        trimmed_->push_back(trim_space_end(form));
      }
    }
    return *trimmed_;
  }
  if (!typographic_) {
    typographic_.emplace();
    typographic_->reserve(nfkc_->size());
    for (const std::string_view form : *nfkc_) {
      typographic_->push_back(is_ascii_text(form) ? trim_space_end(form)
                                                  : own(trimmed_end(typographic_plain(form))));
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
  const std::vector<std::string_view>& file = lines.normalised(kind);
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

// The distinct pair ids of trimmed lines, in no particular order.
class PairCollector {
 public:
  std::size_t id_count() const { return ids_.size(); }

  // `ascii` when the caller knows the line is ASCII.
  void collect(std::string_view line, std::vector<std::uint32_t>& out, bool ascii = false) {
    out.clear();
    const std::string_view trimmed = trim_space(line);
    ascii = ascii || std::all_of(trimmed.begin(), trimmed.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      collect_ascii(trimmed, out);
      return;
    }
    ++mark_;
    std::optional<char32_t> previous;
    for (std::size_t at = 0; at < trimmed.size();) {
      const base::Utf8Char c = base::utf8CharAt(trimmed, at);
      if (previous) {
        const std::uint32_t id = ids_.id(*previous, c.codePoint);
        if (id >= seen_.size()) {
          seen_.resize(std::max<std::size_t>(ids_.size(), id + 1), 0);
        }
        if (seen_[id] != mark_) {
          seen_[id] = mark_;
          out.push_back(id);
        }
      }
      previous = c.codePoint;
      at += c.length;
    }
  }

 private:
  // ASCII pairs are marked in a bit set small enough to stay in the
  // processor's first-level cache, cleared again through `out`.
  // Each id is written, and kept only when new, without a branch: whether a
  // pair was seen before is as good as random.
  void collect_ascii(std::string_view trimmed, std::vector<std::uint32_t>& out) {
    out.resize(trimmed.size());
    std::size_t taken = 0;
    for (std::size_t i = 1; i < trimmed.size(); ++i) {
      const std::uint32_t id =
          static_cast<std::uint32_t>(trimmed[i - 1]) * 128 + static_cast<std::uint32_t>(trimmed[i]);
      std::uint64_t& word = ascii_seen_[id / 64];
      const std::uint64_t bit = std::uint64_t{1} << (id % 64);
      out[taken] = id;
      taken += (word & bit) == 0 ? 1 : 0;
      word |= bit;
    }
    out.resize(taken);
    for (std::uint32_t id : out) ascii_seen_[id / 64] = 0;
  }

  PairIds ids_;
  std::vector<std::uint32_t> seen_;
  std::uint32_t mark_ = 0;
  std::array<std::uint64_t, 128 * 128 / 64> ascii_seen_{};
};

double jaccard_of_counts(std::size_t a, std::size_t b, std::size_t common) {
  if (a == 0 && b == 0) {
    return 1.0;
  }
  if (a == 0 || b == 0) {
    return 0.0;
  }
  return static_cast<double>(common) / static_cast<double>(a + b - common);
}

// For each pair id, which of up to 64 pieces hold it, one bit a piece. The
// counts of a line's pairs in every piece are kept as one byte a piece,
// eight to a word, and a pair adds its holder bits to all of them at once
// (each byte of the holder mask spread to eight bytes through a table).
// Serves windows of at most 64 pieces whose pieces have at most 255 pairs,
// so that no count overflows its byte.
class PieceCounts {
 public:
  static constexpr std::size_t kMostPieces = 64;
  static constexpr std::size_t kMostPairs = 255;

  explicit PieceCounts(std::size_t pieces) : words_((pieces + 7) / 8) {}

  void add_holder(std::uint32_t id, std::size_t piece) {
    if (id >= holders_.size()) holders_.resize(id + 1, 0);
    holders_[id] |= std::uint64_t{1} << piece;
  }

  void count(const std::vector<std::uint32_t>& pairs) {
    line_holders_.clear();
    for (std::uint32_t id : pairs) {
      if (id < holders_.size() && holders_[id] != 0) line_holders_.push_back(holders_[id]);
    }
    for (std::size_t w = 0; w < words_; ++w) {
      std::uint64_t sum = 0;
      for (const std::uint64_t holders : line_holders_) sum += kSpread[(holders >> (8 * w)) & 0xFF];
      counts_[w] = sum;
    }
  }

  std::size_t of(std::size_t piece) const {
    return static_cast<std::size_t>((counts_[piece / 8] >> (8 * (piece % 8))) & 0xFF);
  }

 private:
  // Bit b of the index becomes byte b of the value (0 or 1).
  static constexpr std::array<std::uint64_t, 256> kSpread = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t index = 0; index < table.size(); ++index) {
      for (std::size_t bit = 0; bit < 8; ++bit) {
        if ((index >> bit) & 1u) table[index] |= std::uint64_t{1} << (8 * bit);
      }
    }
    return table;
  }();

  std::size_t words_;
  std::vector<std::uint64_t> holders_;
  std::vector<std::uint64_t> line_holders_;
  std::array<std::uint64_t, kMostPieces / 8> counts_{};
};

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
  PairCollector collector;
  std::vector<std::uint32_t> pairs;
  std::vector<std::size_t> piece_sizes(window);
  PieceCounts counts(window);
  bool sliced = window <= PieceCounts::kMostPieces;
  std::vector<std::vector<std::uint32_t>> holders;
  for (std::size_t i = 0; i < window; ++i) {
    collector.collect(pieces[i], pairs);
    piece_sizes[i] = pairs.size();
    sliced = sliced && pairs.size() <= PieceCounts::kMostPairs;
    for (std::uint32_t id : pairs) {
      if (window <= PieceCounts::kMostPieces) {
        counts.add_holder(id, i);
      }
      if (id >= holders.size()) {
        holders.resize(std::max<std::size_t>(collector.id_count(), id + 1));
      }
      holders[id].push_back(static_cast<std::uint32_t>(i));
    }
  }
  const bool file_ascii = lines.all_ascii();
  const std::size_t starts = count - window + 1;
  std::vector<double> sums(starts, 0.0);
  std::vector<std::size_t> common(window, 0);
  std::vector<double> common_share(window, 0.0);
  const std::vector<double> piece_share(piece_sizes.begin(), piece_sizes.end());
  for (std::size_t j = 0; j < count; ++j) {
    collector.collect(lines.line(j), pairs, file_ascii);
    // Line j is piece i of the window that starts at j - i.
    const std::size_t first_piece = j >= starts ? j - starts + 1 : 0;
    const std::size_t last_piece = std::min(window - 1, j);
    if (sliced && !pairs.empty()) {
      // With pairs on the line every divisor is at least one, so the
      // quotients need no special case and are computed side by side; they
      // equal jaccard_of_counts' to the last bit (small integers are exact
      // in a double).
      counts.count(pairs);
      const auto line_size = static_cast<double>(pairs.size());
      for (std::size_t i = first_piece; i <= last_piece; ++i) {
        common_share[i] = static_cast<double>(counts.of(i));
      }
      for (std::size_t i = first_piece; i <= last_piece; ++i) {
        common_share[i] /= line_size + piece_share[i] - common_share[i];
      }
      for (std::size_t i = first_piece; i <= last_piece; ++i) {
        sums[j - i] += common_share[i];
      }
      continue;
    }
    std::fill(common.begin(), common.end(), 0);
    if (sliced) {
      counts.count(pairs);
      for (std::size_t i = first_piece; i <= last_piece; ++i) common[i] = counts.of(i);
    } else {
      for (std::uint32_t id : pairs) {
        if (id < holders.size()) {
          for (std::uint32_t i : holders[id]) {
            ++common[i];
          }
        }
      }
    }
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
