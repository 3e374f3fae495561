#include "outline/readers.h"
#include "outline/text_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvanta::detail {
namespace {

// Each piece between commas is trimmed and normalised, empty pieces are
// dropped and a piece that normalises to nothing stays as the empty name;
// the same for a short text and for one too long to be read at once.
TEST(NamesAtCommas, ReadsEachPieceWhateverTheTextsLength) {
  struct Case {
    std::string_view text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"field_0", {"field_0"}},
      {"field_0, field_1", {"field_0", "field_1"}},
      {" a ,\tb\t,,c,", {"a", "b", "c"}},
      {"", {}},
      {" , ,", {}},
      {"Due Date, x y", {"due_date", "x_y"}},
      {"_a, b_, c__d, e_f", {"a", "b", "c_d", "e_f"}},
      {"!!, a-b, 9x", {"", "a_b", "9x"}},
      {"caf\xc3\xa9, a\x01", {"caf", "a"}},
      // Forty characters at most: a longer name is cut.
      {"abbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", {"abbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}},
      {"abbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", {"abbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}},
  };
  // Names before the case's text take it past what is read at once.
  const std::string before = "n0, n1, n2, n3, n4, n5, n6, n7, n8, n9, n10, n11, n12, n13, n14, n15";
  const std::vector<std::string> beforeNames = {"n0",  "n1",  "n2",  "n3", "n4",  "n5",
                                                "n6",  "n7",  "n8",  "n9", "n10", "n11",
                                                "n12", "n13", "n14", "n15"};
  for (const Case& c : cases) {
    for (const bool padded : {false, true}) {
      const std::string text = padded ? before + "," + std::string(c.text) : std::string(c.text);
      std::vector<std::string> expected = c.names;
      if (padded) expected.insert(expected.begin(), beforeNames.begin(), beforeNames.end());
      TextPool pool;
      const OutlineNames names = namesAtCommas(text, pool);
      EXPECT_EQ(std::vector<std::string>(names), expected) << "\"" << text << "\"";
      EXPECT_TRUE(names.empty() || names.isPooled()) << "\"" << text << "\"";
    }
  }
}

}  // namespace
}  // namespace corvanta::detail
