// The matcher's fast searches against plain reference versions: the needle
// search against a byte-by-byte scan, and the closest window against bigram
// scores summed window by window. Inputs come from small alphabets and few
// distinct lines, so that repeats, overlaps and equal scores abound.

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavrik_tools/edit_match/edit_match.h"

namespace kavrik {
namespace {

class Lcg {
 public:
  explicit Lcg(unsigned seed) : state_(seed) {}
  unsigned next(unsigned bound) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) % bound;
  }

 private:
  unsigned state_;
};

std::vector<ByteRange> plain_find_all(std::string_view text, std::string_view needle) {
  std::vector<ByteRange> ranges;
  for (std::size_t at = 0; at + needle.size() <= text.size();) {
    if (text.compare(at, needle.size(), needle) == 0) {
      ranges.push_back({at, at + needle.size()});
      at += needle.size();
    } else {
      ++at;
    }
  }
  return ranges;
}

TEST(MatchReferenceTest, FindAllAgreesWithAPlainScan) {
  // 'z' and 'q' count as rare bytes: texts full of them make the search
  // give up on its rare byte and skip through the rest.
  for (const std::string_view alphabet : {"zq", "az \n", "ab", "zzzzzzzq", "e\u00e9 "}) {
    Lcg random(11);
    for (int round = 0; round < 60; ++round) {
      std::string text;
      const unsigned length = random.next(3000);
      for (unsigned i = 0; i < length; ++i) text += alphabet[random.next(alphabet.size())];
      std::string needle;
      const unsigned needle_length = 1 + random.next(round % 3 == 0 ? 40 : 5);
      for (unsigned i = 0; i < needle_length; ++i) needle += alphabet[random.next(alphabet.size())];
      EXPECT_EQ(find_all(text, needle), plain_find_all(text, needle))
          << "alphabet " << alphabet << ", round " << round;
    }
  }
  EXPECT_EQ(find_all("ab", "abc"), std::vector<ByteRange>{});
  EXPECT_EQ(find_all("abc", "abc"), (std::vector<ByteRange>{{0, 3}}));
}

using Bigrams = std::vector<std::pair<char32_t, char32_t>>;

double plain_jaccard(const Bigrams& first, const Bigrams& second) {
  if (first.empty() && second.empty()) return 1.0;
  if (first.empty() || second.empty()) return 0.0;
  Bigrams common;
  std::set_intersection(first.begin(), first.end(), second.begin(), second.end(),
                        std::back_inserter(common));
  return static_cast<double>(common.size()) /
         static_cast<double>(first.size() + second.size() - common.size());
}

// The first line (from 1) of the window with the highest mean score; the
// earliest wins among equal scores.
std::size_t plain_closest_first(const std::vector<std::string>& lines,
                                const std::vector<std::string>& pieces) {
  const std::size_t window = std::min(pieces.size(), lines.size());
  std::vector<Bigrams> line_pairs;
  for (const std::string& line : lines) line_pairs.push_back(bigram_set(line));
  std::vector<Bigrams> piece_pairs;
  for (const std::string& piece : pieces) piece_pairs.push_back(bigram_set(piece));
  double best = -1.0;
  std::size_t best_start = 0;
  for (std::size_t start = 0; start + window <= lines.size(); ++start) {
    double sum = 0.0;
    for (std::size_t i = 0; i < window; ++i) {
      sum += plain_jaccard(line_pairs[start + i], piece_pairs[i]);
    }
    const double score = sum / static_cast<double>(window);
    if (score > best) {
      best = score;
      best_start = start;
    }
  }
  return best_start + 1;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct ClosestCase {
  const char* name;
  std::vector<std::string> words;
  std::size_t pieces;
  std::size_t words_per_line;
};

TEST(MatchReferenceTest, ClosestWindowAgreesWithPlainScores) {
  const std::string long_line(300, 'a');
  std::string many_pairs;
  for (char a = 'a'; a <= 'k'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) many_pairs += std::string{a, b, ' '};
  }
  const std::vector<ClosestCase> cases = {
      {"one piece", {"ab", "bc", "ca"}, 1, 2},
      {"two pieces, few lines repeated", {"xy", "yx", "xx"}, 2, 1},
      {"eight pieces", {"ab", "ba", "cd", ""}, 8, 2},
      {"sixty-four pieces", {"alpha", "beta", "=", "  "}, 64, 3},
      {"sixty-five pieces", {"alpha", "beta", "=", "  "}, 65, 3},
      {"blank lines among the lines", {"", "", "ab c"}, 5, 1},
      {"non-ASCII lines", {"\u00e9t\u00e9", "\u201cq\u201d", "ab", "\u3000"}, 6, 2},
      {"a piece of many pairs", {many_pairs, "ab", "ba"}, 3, 1},
      {"long lines", {long_line, "ab", "a"}, 4, 1},
  };
  for (const ClosestCase& test : cases) {
    Lcg random(3);
    for (int round = 0; round < 6; ++round) {
      auto make_line = [&] {
        std::string line;
        for (std::size_t w = 0; w < test.words_per_line; ++w) {
          line += test.words[random.next(test.words.size())];
          line += w + 1 < test.words_per_line ? " " : "";
        }
        return line;
      };
      std::vector<std::string> lines(test.pieces + 20 + random.next(60));
      for (std::string& line : lines) line = make_line();
      std::vector<std::string> pieces(test.pieces);
      for (std::string& piece : pieces) piece = make_line();
      // A non-blank last piece, so that no piece is dropped as trailing.
      pieces.back() += "z";
      const auto closest =
          std::get<edit_location::Closest>(locate_edit(joined(lines), joined(pieces), ""));
      EXPECT_EQ(closest.lines.first, plain_closest_first(lines, pieces))
          << test.name << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace kavrik
