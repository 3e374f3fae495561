// readFields reads a head's usual tokens where they stand and leaves the
// rest to the cut at commas: its readings must be those of the cut
// (forEachField) and the token reader (readField) on each piece.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/outline/parsed_outline.h"
#include "outline/readers.h"
#include "outline/text_pool.h"

namespace corvanta::detail {
namespace {

// What one way of reading leaves behind, so that two ways can be compared part by part.
struct FieldsRead {
  OutlineEntity entity;
  std::vector<std::string> problems;
};

// readFields adds to the entity, the taken names and the problems it is given, so each reading
// starts with empty ones. The name "e" is set because problems quote it, as in "e.f is listed
// twice".
FieldsRead readAtOnce(std::string_view text, TextPool& pool) {
  FieldsRead read;
  read.entity.name = "e";
  TakenNames taken;
  readFields(text, read.entity, taken, pool, read.problems);
  return read;
}

// The slow way that serves as the measure: forEachField cuts the text and readField reads one
// piece at a time, with entity and taken names carried from piece to piece so that repeats are
// noticed.
FieldsRead readByPieces(std::string_view text, TextPool& pool) {
  FieldsRead read;
  read.entity.name = "e";
  TakenNames taken;
  forEachField(text, [&](std::string_view piece) {
    // readField hands back at most one problem for a piece, so it is added to the list here, while
    // readFields does that itself.
    if (Problem problem = readField(piece, read.entity, taken, pool)) {
      read.problems.push_back(*problem);
    }
  });
  return read;
}

// Problems are compared in order and word for word, so the two readings must also agree on how a
// broken token is described.
void expectSameReading(const std::string& text) {
  TextPool pool;
  const FieldsRead atOnce = readAtOnce(text, pool);
  const FieldsRead byPieces = readByPieces(text, pool);
  EXPECT_EQ(atOnce.entity.fields, byPieces.entity.fields) << text;
  EXPECT_EQ(atOnce.entity.states, byPieces.entity.states) << text;
  EXPECT_EQ(atOnce.problems, byPieces.problems) << text;
}

TEST(ReadFieldsTest, ReadsTheUsualFormsOfAHead) {
  TextPool pool;
  // Six tokens, though concat(a, ', ', b) alone holds three more commas: those inside brackets or
  // quotes do not end a token. The status goes to states, which leaves five fields.
  const FieldsRead read = readAtOnce(
      "a, b:money*, c[low|medium|high], d->other[]*, f=concat(a, ', ', b), s(new>open|lost)", pool);
  ASSERT_EQ(read.entity.fields.size(), 5u);
  EXPECT_TRUE(read.problems.empty());
  const auto& fields = read.entity.fields;
  EXPECT_EQ(fields[0].name, "a");
  EXPECT_EQ(fields[0].type, FieldType::Text);
  EXPECT_EQ(fields[1].type, FieldType::Money);
  EXPECT_TRUE(fields[1].required);
  EXPECT_EQ(fields[2].options, (std::vector<std::string>{"low", "medium", "high"}));
  EXPECT_EQ(fields[3].type, FieldType::Ref);
  EXPECT_EQ(fields[3].target, "other");
  EXPECT_TRUE(fields[3].many);
  EXPECT_TRUE(fields[3].required);
  EXPECT_EQ(fields[4].type, FieldType::Formula);
  EXPECT_EQ(fields[4].formula, "concat(a, ', ', b)");
  ASSERT_TRUE(read.entity.states.has_value());
  EXPECT_EQ(read.entity.states->name, "s");
  // States joined by ">" go to order, and those after "|" go to side.
  EXPECT_EQ(read.entity.states->order, (std::vector<std::string>{"new", "open"}));
  EXPECT_EQ(read.entity.states->side, (std::vector<std::string>{"lost"}));
}

// A name is taken only once its token has been read in full. "f=1 +" fails and leaves f free for
// f:money, so the bare f after it is the repeat. In the same way s() fails and s(a) can still set
// the states.
TEST(ReadFieldsTest, ATokenWithAProblemLeavesItsNameFree) {
  TextPool pool;
  const FieldsRead read = readAtOnce("f=1 +, f:money, f, s(), s(a)", pool);
  ASSERT_EQ(read.problems.size(), 3u);
  EXPECT_EQ(read.problems[1], "e.f is listed twice");
  EXPECT_EQ(read.problems[2], "a status needs at least one state");
  ASSERT_EQ(read.entity.fields.size(), 1u);
  EXPECT_EQ(read.entity.fields[0].type, FieldType::Money);
  ASSERT_TRUE(read.entity.states.has_value());
  EXPECT_EQ(read.entity.states->order, (std::vector<std::string>{"a"}));
}

TEST(ReadFieldsTest, ReadsAsTheCutAndTheTokenReaderOnEveryMixOfTokens) {
  const std::vector<std::string> names = {
      "a",      "field_10", "Field", "f__g",
      "g_",     "x1",       "1x",    "a_name_long_enough_to_need_two_looks_at_it_x",
      "status", "name x"};
  // Only the agreement of the two readings is checked, not whether a mark is accepted, so a broken
  // form can be added without working out its message.
  const std::vector<std::string> marks = {"",
                                          "*",
                                          ":text",
                                          ":money*",
                                          ":auto",
                                          ":string",
                                          ":ref",
                                          ":bogus",
                                          ": text",
                                          ":text *",
                                          "[low|medium|high]",
                                          "[a,b]*",
                                          "[]",
                                          "[ a | b ]",
                                          "['x, y'|z]",
                                          "[a(b]",
                                          "[a=b]",
                                          "[a]b]",
                                          "[A|B_c|d__e]",
                                          "[a||b]",
                                          "[ten_options|of|a|choice|longer|than|sixteen|bytes]",
                                          "[",
                                          "->other",
                                          "->x[]",
                                          "->x[]*",
                                          "->X",
                                          "->",
                                          "->x[",
                                          "-> x",
                                          "-x",
                                          "=2 * a",
                                          "=f(a, b)",
                                          "='a, b'",
                                          "=a)",
                                          "=(a",
                                          "='x",
                                          "= a",
                                          "=",
                                          "=a,",
                                          "=[1, 2]",
                                          "(new>open>done|lost)",
                                          "()",
                                          "(a",
                                          "(A>B|c)",
                                          "(a,b>c|d>e)",
                                          "(a>b|c>d)",
                                          "(|a)",
                                          "(a>>b||c)",
                                          "(one>two>three>four>five>six|seven|eight)",
                                          " *",
                                          "."};
  // The doubled comma leaves an empty piece between two tokens, and the lone blank puts no comma
  // between them at all.
  const std::vector<std::string> separators = {", ", ",", " , ", ",, ", " "};
  // Every mark once with each name, next to neighbours that vary with it.
  for (std::size_t n = 0; n < names.size(); ++n) {
    for (std::size_t m = 0; m < marks.size(); ++m) {
      const std::string token = names[n] + marks[m];
      // For n = 0 and m = 0 the text is "f__g*, a, x1:money*". The factors 7 and 5 share no
      // divisor with the 51 marks, so for each name the neighbours run through all the marks as
      // well. A list whose length is a multiple of 5 or 7 would lose that.
      const std::string before = names[(n + 3) % names.size()] + marks[(m * 7 + 1) % marks.size()];
      const std::string after = names[(n + 5) % names.size()] + marks[(m * 5 + 3) % marks.size()];
      const std::string& cut = separators[(n + m) % separators.size()];
      expectSameReading(token);
      // Here a mark that stays open, such as "(a" or "='x", has more text behind it that it might
      // take in.
      expectSameReading(before + cut + token + ", " + after);
      // The same name twice in one head: the second token meets a taken name, or a free one if the
      // first token had a problem.
      expectSameReading(token + cut + token);
    }
  }
}

}  // namespace
}  // namespace corvanta::detail
