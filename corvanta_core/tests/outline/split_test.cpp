/*
 * Checks how splitOutsideQuotes cuts a line at its commas and how commentLines turns a note into
 * comment lines.
 */
#include "corvanta_core/outline/split.h"

#include <gtest/gtest.h>

#include "corvanta_core/outline/render.h"

namespace corvanta {
namespace {

using List = std::vector<std::string>;

TEST(SplitOutsideQuotes, QuotesAndBracketsKeepTheirCommas) {
  // An unpaired closing bracket or an open quote keeps the commas behind it: "a), b, c" stays one
  // piece. Empty pieces are dropped.
  const std::pair<const char*, List> cases[] = {
      {"plain, \"a, b\", f(x, y),", {"plain", "\"a, b\"", "f(x, y)"}},
      {"a = 'it''s, ok', b = [1, 2]", {"a = 'it''s, ok'", "b = [1, 2]"}},
      {"'say \"hi, you\"', x", {"'say \"hi, you\"'", "x"}},
      {"a), b, c", {"a), b, c"}},
      {"'open, quote", {"'open, quote"}},
      {" , ,  ", {}},
      {"", {}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(splitOutsideQuotes(text), pieces) << text;
}

TEST(CommentLines, OneLinePerNoteLineWithIndent) {
  EXPECT_EQ(commentLines(std::nullopt), List{});
  // An empty note still gives one bare #, unlike no note.
  EXPECT_EQ(commentLines(std::string("")), List{"#"});
  EXPECT_EQ(commentLines(std::string("a\n\n b"), "  "), (List{"  # a", "  #", "  #  b"}));
}

}  // namespace
}  // namespace corvanta
