#include "outline/text_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::detail {
namespace {

// Texts of every length from nothing to past a block, kept among many
// others; each view reads its text after the pool filled several blocks.
TEST(TextPool, EveryKeptTextStaysAsItWasGiven) {
  TextPool pool;
  std::vector<std::string> given;
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::size_t length = i == 1500 ? 40'000 : i % 37;
    given.push_back(std::string(length, static_cast<char>('a' + i % 26)));
    kept.push_back(pool.keep(given.back()));
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(kept[i], given[i]) << "text " << i;
    total += given[i].size();
  }
  EXPECT_EQ(pool.size(), total);
}

// A text built from pieces stays whole when its block fills up partway:
// what was appended so far moves along to the next block.
TEST(TextPool, ABuiltTextStaysWholeAcrossBlocks) {
  TextPool pool;
  const std::string_view first = pool.keep(std::string(16 * 1024 - 10, 'x'));
  pool.begin();
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    pool.append("line ");
    pool.append(static_cast<char>('0' + i % 10));
    pool.append('\n');
    expected += "line " + std::string(1, static_cast<char>('0' + i % 10)) + "\n";
  }
  const std::string_view built = pool.finish();
  EXPECT_EQ(built, expected);
  EXPECT_EQ(first, std::string(16 * 1024 - 10, 'x'));
  pool.begin();
  EXPECT_EQ(pool.finish(), "");
  EXPECT_EQ(pool.keep(""), "");
}

// Moving the pool keeps its views valid; the moved-from pool keeps on
// working as an empty one.
TEST(TextPool, ViewsOutliveAMoveOfThePool) {
  TextPool pool;
  const std::string_view kept = pool.keep("a customer note");
  TextPool moved(std::move(pool));
  EXPECT_EQ(kept, "a customer note");
  EXPECT_EQ(moved.size(), 15u);
  TextPool assigned;
  assigned = std::move(moved);
  EXPECT_EQ(kept, "a customer note");
  EXPECT_EQ(assigned.size(), 15u);
  EXPECT_EQ(pool.size(), 0u);              // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(pool.keep("again"), "again");  // NOLINT(bugprone-use-after-move)
}

// A list of names kept in the pool reads as the list given, and so does a
// copy, which owns its names and outlives the pool; a kept list that is
// changed becomes the list's own first.
TEST(TextPool, KeptNamesReadAsGivenAndCopiesOwnThem) {
  const std::vector<std::string> given{"low", "", "a much longer name than a string keeps inside"};
  OutlineNames copy;
  OutlineNames changed;
  {
    TextPool pool;
    (void)pool.keep("x");
    const OutlineNames kept = pool.keepNames(given);
    EXPECT_TRUE(kept.isPooled());
    EXPECT_EQ(kept, given);
    copy = kept;
    changed = kept;
    changed.push_back("high");
    TextPool moved(std::move(pool));
    EXPECT_EQ(kept, given);
  }
  EXPECT_FALSE(copy.isPooled());
  EXPECT_EQ(copy, given);
  std::vector<std::string> more = given;
  more.push_back("high");
  EXPECT_EQ(changed, more);
  EXPECT_TRUE(TextPool().keepNames(OutlineNames()).empty());
}

// A text of every length, from the pool or its own, reads as given; a copy
// owns its characters and pop_back shortens each form by one.
TEST(OutlineTextForms, EachFormReadsAsGiven) {
  TextPool pool;
  for (const std::size_t length : {0, 1, 13, 14, 15, 16, 200}) {
    const std::string given(length, 'n');
    const OutlineText own(given);
    const OutlineText viewed = OutlineText::inPool(pool.keep(given));
    for (const OutlineText* text : {&own, &viewed}) {
      EXPECT_EQ(*text, given) << length;
      OutlineText copy = *text;
      OutlineText moved = std::move(copy);
      EXPECT_EQ(moved, given) << length;
      EXPECT_TRUE(copy.empty()) << length;  // NOLINT(bugprone-use-after-move)
      if (length == 0) continue;
      moved.pop_back();
      EXPECT_EQ(moved, given.substr(1)) << length;
    }
  }
}

// The lists of a reading live in its arena: a copy of a record, or of the
// whole reading, owns its lists and outlives the reading, and a reading
// assigned over another lets the other's records go before their pool.
TEST(ReadingArena, CopiesOutliveTheReadingAndAssignmentsFreeInOrder) {
  const std::string text =
      "customer [master] name*, email, level[low, high], status(new > done)\n"
      "  transition close: * > done\n"
      "  rule named: name != '' else \"a name\"\n"
      "  view open_ones: name; where status != 'done'\n"
      "  automation nudge: on created\n"
      "    step notify to email: \"a much longer text than a string keeps\"\n";
  OutlineEntity copied;
  ParsedOutline whole;
  {
    const ParsedOutline reading = parseOutline(text);
    ASSERT_TRUE(reading.errors.empty()) << reading.errors.front();
    ASSERT_EQ(reading.entities.size(), 1u);
    ASSERT_EQ(reading.entities[0].automations.size(), 1u);
    copied = reading.entities[0];
    whole = reading;
    ParsedOutline assigned = parseOutline(text);
    assigned = parseOutline("order [document] total:money\n");
    EXPECT_EQ(assigned.entities[0].fields[0].name, "total");
    assigned = reading;
    EXPECT_EQ(assigned.entities, reading.entities);
  }
  const ParsedOutline again = parseOutline(text);
  EXPECT_EQ(copied, again.entities[0]);
  EXPECT_EQ(whole.entities, again.entities);
  copied.fields.push_back(copied.fields.front());
  copied.automations[0].steps.push_back(copied.automations[0].steps.front());
  EXPECT_EQ(copied.fields.size(), again.entities[0].fields.size() + 1);
  EXPECT_EQ(copied.automations[0].steps.back(), again.entities[0].automations[0].steps[0]);
}

}  // namespace
}  // namespace corvanta::detail
