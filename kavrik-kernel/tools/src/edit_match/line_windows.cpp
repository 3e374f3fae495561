#include "edit_match/line_windows.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <base/text_walk.h>

#include "kavrik_conversation/text/unicode_space.h"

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
  // ASCII pairs are marked in a byte a pair (16 KB, which stays in the
  // processor's first-level cache), cleared again through `out`. Each id is
  // written, and kept only when new, without a branch: whether a pair was
  // seen before is as good as random. Bytes rather than bits: neighbouring
  // pairs then rarely wait for each other's marks.
  void collect_ascii(std::string_view trimmed, std::vector<std::uint32_t>& out) {
    if (out.capacity() < trimmed.size()) out.reserve(trimmed.size());
    out.resize(trimmed.size());
    std::uint32_t* ids = out.data();
    std::size_t taken = 0;
    for (std::size_t i = 1; i < trimmed.size(); ++i) {
      const std::uint32_t id =
          static_cast<std::uint32_t>(trimmed[i - 1]) * 128 + static_cast<std::uint32_t>(trimmed[i]);
      std::uint8_t& seen = ascii_seen_[id];
      ids[taken] = id;
      taken += seen ^ 1u;
      seen = 1;
    }
    out.resize(taken);
    for (std::uint32_t id : out) ascii_seen_[id] = 0;
  }

  PairIds ids_;
  std::vector<std::uint32_t> seen_;
  std::uint32_t mark_ = 0;
  std::array<std::uint8_t, 128 * 128> ascii_seen_{};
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

// Which of up to 64 pieces hold each pair id, as a row of one byte a piece
// (1 where the piece holds it); the pair counts of a line against every
// piece are then the byte-wise sum of its pairs' rows, taken eight bytes at a
// time in 64-bit words. Serves windows of at most 64 pieces whose pieces have
// at most 255 pairs, so that no count carries into the next byte; the bytes
// are written and read through their addresses, so the order of bytes in a
// word does not matter. Lane k stands for piece `pieces - 1 - k`: line j is
// piece i of the window that starts at j - i, so consecutive lanes of a line
// add to consecutive windows.
class PieceRows {
 public:
  static constexpr std::size_t kMostPieces = 64;
  static constexpr std::size_t kMostPairs = 255;

  explicit PieceRows(std::size_t pieces)
      : pieces_(pieces), words_((pieces + 15) / 16 * 2), rows_(words_, 0) {}

  std::size_t lane_of(std::size_t piece) const { return pieces_ - 1 - piece; }

  void add_holder(std::uint32_t id, std::size_t piece) {
    if (id >= slots_.size()) slots_.resize(id + 1, 0);
    // Row 0 stays all zero: the row of pairs that no piece holds.
    if (slots_[id] == 0) {
      slots_[id] = static_cast<std::uint16_t>(rows_.size() / words_);
      rows_.resize(rows_.size() + words_, 0);
    }
    auto* row = reinterpret_cast<unsigned char*>(rows_.data() + slots_[id] * words_);
    row[lane_of(piece)] = 1;
  }

  // Sums the rows of the given distinct pairs.
  void count(const std::vector<std::uint32_t>& pairs) {
    with_width([&]<std::size_t Words>() { sum_rows<Words>(pairs); });
  }

  // The counts of the last line summed, one byte a lane.
  const unsigned char* counts() const {
    return reinterpret_cast<const unsigned char*>(counts_.data());
  }

 private:
  // Calls `sum.template operator()<Words>()` with the row width as a
  // constant, so that the running sums stay in registers.
  template <typename Sum>
  void with_width(Sum&& sum) {
    switch (words_) {
      case 1:
        return sum.template operator()<1>();
      case 2:
        return sum.template operator()<2>();
      case 3:
        return sum.template operator()<3>();
      case 4:
        return sum.template operator()<4>();
      case 5:
        return sum.template operator()<5>();
      case 6:
        return sum.template operator()<6>();
      case 7:
        return sum.template operator()<7>();
      default:
        return sum.template operator()<8>();
    }
  }

  template <std::size_t Words>
  void sum_rows(const std::vector<std::uint32_t>& pairs) {
    std::array<std::uint64_t, Words> sum{};
    for (const std::uint32_t id : pairs) {
      const std::uint64_t* row = rows_.data() + (id < slots_.size() ? slots_[id] : 0) * Words;
      for (std::size_t w = 0; w < Words; ++w) sum[w] += row[w];
    }
    std::copy(sum.begin(), sum.end(), counts_.begin());
  }

  std::size_t pieces_;
  std::size_t words_;
  // The row of each pair id; row numbers fit (at most 64 pieces of 255
  // pairs).
  std::vector<std::uint16_t> slots_;
  std::vector<std::uint64_t> rows_;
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
  PieceRows rows(std::min(window, PieceRows::kMostPieces));
  bool sliced = window <= PieceRows::kMostPieces;
  std::vector<std::vector<std::uint32_t>> holders;
  for (std::size_t i = 0; i < window; ++i) {
    collector.collect(pieces[i], pairs);
    piece_sizes[i] = pairs.size();
    sliced = sliced && pairs.size() <= PieceRows::kMostPairs;
    for (std::uint32_t id : pairs) {
      if (window <= PieceRows::kMostPieces) {
        rows.add_holder(id, i);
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
  // The piece sizes by lane.
  std::vector<double> lane_sizes(window, 0.0);
  if (sliced) {
    for (std::size_t i = 0; i < window; ++i) {
      lane_sizes[rows.lane_of(i)] = static_cast<double>(piece_sizes[i]);
    }
  }
  for (std::size_t j = 0; j < count; ++j) {
    collector.collect(lines.line(j), pairs, file_ascii);
    const std::size_t line_size = pairs.size();
    if (sliced) rows.count(pairs);
    // Line j is piece i of the window that starts at j - i.
    const std::size_t first_piece = j >= starts ? j - starts + 1 : 0;
    const std::size_t last_piece = std::min(window - 1, j);
    if (sliced && line_size != 0) {
      // With pairs on the line every divisor is at least one, so the
      // quotients need no special case and are computed side by side; they
      // equal jaccard_of_counts' to the last bit (small integers are exact
      // in a double), and each window's sum is added up in piece order as
      // before, so equal scores stay equal.
      const auto size = static_cast<double>(line_size);
      const std::size_t first_lane = rows.lane_of(last_piece);
      const std::size_t end_lane = rows.lane_of(first_piece) + 1;
      // Lane k adds to the window that starts at j + 1 + k - window.
      double* to = sums.data() + (j + 1 + first_lane - window);
      const unsigned char* shared = rows.counts() + first_lane;
      const double* lane_size = lane_sizes.data() + first_lane;
      for (std::size_t k = 0; k < end_lane - first_lane; ++k) {
        const auto c = static_cast<double>(shared[k]);
        to[k] += c / (size + lane_size[k] - c);
      }
      continue;
    }
    std::fill(common.begin(), common.end(), 0);
    if (sliced) {
      for (std::size_t i = first_piece; i <= last_piece; ++i) {
        common[i] = rows.counts()[rows.lane_of(i)];
      }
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
      sums[j - i] += jaccard_of_counts(line_size, piece_sizes[i], common[i]);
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
