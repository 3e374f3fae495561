// The outline editor's syntax without a view: the change marks, the update
// rule, the colours of the token kinds, the completion trigger, and the
// texts of the operations pane.

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

#include "corvanta_app/outline_editor.h"
#include "outline_completion.h"
#include "outline_ops_pane.h"

namespace corvanta {
namespace {

using base::Json;

// These tests call the parts behind the outline editor directly, with strings in and sets, tokens,
// styles or labels out, and no widget is created. Line comparison comes first, then the syntax
// object, which takes a text, a base and the problems and reports whether something changed. Two
// tests then feed it edits and require the tokens it kept or read again to equal those of a full
// read. The rest are tables of expected colours, completion triggers and pane texts.
TEST(ChangedLines, MarksWhatIsNewOrChanged) {
  // The marked lines are numbers in the current text, counted from 0. A deleted line has no number
  // there, so a deletion alone marks nothing.
  struct Case {
    const char* name;
    std::string base;
    std::string current;
    std::set<int> marked;
  };
  const std::vector<Case> cases = {
      {"equal", "a\nb\nc", "a\nb\nc", {}},
      {"inserted in the middle", "a\nb\nc", "a\nb\nx\nc", {2}},
      {"edited", "a\nb\nc", "a\nB\nc", {1}},
      {"only deleted", "a\nb\nc\nd", "a\nd", {}},
      {"inserted into an empty middle", "a\nc", "a\nb\nc", {1}},
      {"moved line", "a\nb\nc\nd", "a\nc\nb\nd", {2}},
      {"everything new", "", "x\ny", {0, 1}},
      {"a line feed added at the end", "a\nb", "a\nb\n", {2}},
      {"a line ended early", "a\nbc\nd", "a\nb\nc\nd", {1, 2}},
      {"the same end after an edit", "a\nxb\nb", "a\nb\nb", {1}},
      {"a line joined", "a\nb\nc", "ab\nc", {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(changedLines(c.base, c.current), c.marked) << c.name;
}

TEST(ChangedLines, MarksTheWholeMiddleOnlyPastTheCellCap) {
  // 700 base lines against 600 current ones: 420,000 cells, over the cap,
  // so every current line of the middle is marked, the equal ones too.
  std::string base = "app big";
  std::string over = "app big";
  std::string within = "app big";
  std::set<int> all;
  std::set<int> odd;
  for (int i = 0; i < 700; ++i) base += "\nb" + std::to_string(i);
  for (int i = 0; i < 600; ++i) {
    over += "\n" + std::string(i % 2 ? "b" : "c") + std::to_string(i);
    all.insert(i + 1);
  }
  for (int i = 0; i < 600; ++i) {
    within += "\n" + std::string(i % 2 ? "b" : "c") + std::to_string(i);
    if (i % 2 == 0) odd.insert(i + 1);
  }
  EXPECT_EQ(changedLines(base + "\nend", over + "\nend"), all);
  // 600 against 600: 360,000 cells; only the lines outside the common
  // subsequence are marked.
  std::string base600 = "app big";
  for (int i = 0; i < 600; ++i) base600 += "\nb" + std::to_string(i);
  // Here the lines with "b" are recognised as unchanged. Together the two sizes place the cap
  // between 360,000 and 420,000 cells; moving it outside that range breaks one of the checks.
  EXPECT_EQ(changedLines(base600 + "\nend", within + "\nend"), odd);
}

TEST(OutlineSyntax, UpdatesOnlyWhenSomethingChanged) {
  OutlineSyntax syntax;
  const std::string base = "app shop\ncustomer [master]\n  name*";
  const std::string text = base + "\n  phone:phone\n  bad line here(";
  EXPECT_TRUE(syntax.update(text, base, {{5, "first"}, {5, "later wins"}}));
  EXPECT_EQ(syntax.changed(), (std::set<int>{3, 4}));
  ASSERT_NE(syntax.problemOf(4), nullptr);
  EXPECT_EQ(*syntax.problemOf(4), "later wins");
  EXPECT_EQ(syntax.problemOf(3), nullptr);
  EXPECT_FALSE(syntax.tokensOf(1).empty());
  EXPECT_EQ(syntax.tokensOf(1).front().kind, OutlineTokenKind::Entity);
  // A line past the end gives an empty list and is no error, so callers need not check the range
  // first.
  EXPECT_TRUE(syntax.tokensOf(99).empty());
  EXPECT_EQ(syntax.lineOf(3), "  phone:phone");
  // The same three inputs again report no change, which spares the editor a redraw. The calls
  // after it change one input at a time, first the problems and then the base, and each must count
  // as a change.
  EXPECT_FALSE(syntax.update(text, base, {{5, "first"}, {5, "later wins"}}));
  EXPECT_TRUE(syntax.update(text, base, {}));
  EXPECT_TRUE(syntax.problems().empty());
  EXPECT_TRUE(syntax.update(text, text, {}));
  EXPECT_TRUE(syntax.changed().empty());
}

// Each edit, fed after the text before it, gives the tokens that reading
// the edited text afresh gives.
TEST(OutlineSyntax, AnEditReadsItsLinesAsAFreshReadWould) {
  const std::string start =
      "# the shop\napp shop\ncustomer [master]\n  name*\n  tier[gold|silver]\n"
      "invoice [document]\n  customer->customer\n  total=2 * 3\n  status(open>paid)\n";
  struct Edit {
    std::string from;
    std::string to;
  };
  // The list is applied in order to one growing text, and each edit replaces the first place
  // found. It covers changes within a line, added and removed lines, a removed comment above the
  // application line, and a head turned into a second "app" line.
  const std::vector<Edit> edits = {
      {"  name*", "  named*"},
      {"  tier[gold|silver]\n", "  tier[gold|silver]\n  phone:phone\n  note\n"},
      {"  customer->customer\n  total=2 * 3\n", ""},
      {"status(open>paid)\n", "status(open>paid)\nvisit [log]\n  app x\n"},
      {"app shop", "app store"},
      {"# the shop\n", ""},
      {"customer [master]", "app [master]"},
      {"\n", "\n\n"},
  };
  OutlineSyntax syntax;
  std::string text = start;
  ASSERT_TRUE(syntax.update(text, text, {}));
  for (const Edit& edit : edits) {
    const std::size_t at = text.find(edit.from);
    ASSERT_NE(at, std::string::npos) << edit.from;
    text.replace(at, edit.from.size(), edit.to);
    ASSERT_TRUE(syntax.update(text, start, {}));
    std::vector<OutlineToken> got;
    // A text with n line feeds has n + 1 lines, so the last index equals the count and the loop
    // includes it.
    for (int line = 0; line <= static_cast<int>(std::count(text.begin(), text.end(), '\n'));
         ++line) {
      const std::vector<OutlineToken>& tokens = syntax.tokensOf(line);
      got.insert(got.end(), tokens.begin(), tokens.end());
    }
    EXPECT_EQ(got, outlineTokens(text)) << edit.from << " -> " << edit.to;
  }
}

// The first content line is the one the tokenizer tells, indented or not:
// an edit below it reads its lines alone, and an "app" line above it
// stays the application's.
TEST(OutlineSyntax, AnEditBelowTheFirstContentLineIsReadAlone) {
  struct Case {
    std::string_view start;
    std::string_view from;
    std::string_view to;
    OutlineSyntax::Lines reread;
  };
  for (const Case& c : {
           Case{"  stray\ncustomer [master]\n  name*", "customer", "client", {1, 1, false}},
           Case{"# note\n(no entities yet)\napp shop", "app shop", "app store", {2, 2, false}},
           Case{"# note\n\napp shop\ncustomer [master]", "app shop", "app store", {0, 3, true}},
       }) {
    OutlineSyntax syntax;
    std::string text(c.start);
    ASSERT_TRUE(syntax.update(text, text, {}));
    // The searched text occurs in its start text in the three cases; if it did not, find would
    // give npos and replace would throw.
    text.replace(text.find(c.from), c.from.size(), c.to);
    ASSERT_TRUE(syntax.update(text, c.start, {}));
    EXPECT_EQ(syntax.reread().first, c.reread.first) << text;
    EXPECT_EQ(syntax.reread().last, c.reread.last) << text;
    EXPECT_EQ(syntax.reread().whole, c.reread.whole) << text;
    std::vector<OutlineToken> got;
    for (int line = 0; line <= static_cast<int>(std::count(text.begin(), text.end(), '\n'));
         ++line) {
      const std::vector<OutlineToken>& tokens = syntax.tokensOf(line);
      got.insert(got.end(), tokens.begin(), tokens.end());
    }
    EXPECT_EQ(got, outlineTokens(text)) << text;
  }
}

// Keywords, entities, comments and types take their colour from a role of the scheme, so they
// follow a change of the theme. The kinds compared with literal colours have values of their own,
// which must be altered here together with the code.
TEST(OutlineSyntax, ColoursFollowTheKindAndTheScheme) {
  const ColorScheme& light = Ledger::lightScheme();
  const ColorScheme& dark = Ledger::darkScheme();
  EXPECT_EQ(styleFor(OutlineTokenKind::Keyword, light).color, light.primary);
  EXPECT_EQ(styleFor(OutlineTokenKind::Keyword, light).weight, 600);
  EXPECT_EQ(styleFor(OutlineTokenKind::Entity, light).weight, 700);
  EXPECT_EQ(styleFor(OutlineTokenKind::Entity, light).color, light.tertiary);
  EXPECT_TRUE(styleFor(OutlineTokenKind::Comment, light).italic);
  EXPECT_EQ(styleFor(OutlineTokenKind::Comment, light).color, light.onSurfaceVariant);
  EXPECT_EQ(styleFor(OutlineTokenKind::String, light).color, QColor(0x2E, 0x7D, 0x32));
  EXPECT_EQ(styleFor(OutlineTokenKind::State, dark).color, QColor(0x8B, 0xD1, 0x8F));
  EXPECT_EQ(styleFor(OutlineTokenKind::Number, light).color, QColor(0xB4, 0x53, 0x09));
  EXPECT_EQ(styleFor(OutlineTokenKind::Function, dark).color, QColor(0xD3, 0xA6, 0xEE));
  EXPECT_EQ(styleFor(OutlineTokenKind::Type, dark).color, dark.secondary);
}

TEST(CompletionTrigger, OpensWithNothingTypedOnlyAfterItsCharactersAndWords) {
  // Each pair is the text before the cursor and whether the popup may open with no word begun. A
  // space alone is not enough: "  list: a; sort " opens and "  name " does not. Nor is the ending
  // "of" enough, since it must be a word of its own: "count of" opens and "proof " does not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"  customer->", true},
      {"  tier[", true},
      {"  total=sum(", true},
      {"  x:", true},
      {"  a.", true},
      {"  rule r: x = '", true},
      {"  rule r: x = \"", true},
      {"summary s: count of ", true},
      {"summary s: count of", true},
      {"  transition t: a>b when x, requires ", true},
      {"  list: a; sort -", true},
      {"  list: a; sort ", true},
      {"; by ", true},
      {"  name", false},
      {"  name ", false},
      {"", false},
      {"  of  ", false},
      {"proof ", false},
  };
  for (const auto& [before, opens] : cases) {
    EXPECT_EQ(detail::invitesSuggestions(before), opens) << "'" << before << "'";
  }
}

TEST(OpsPaneTexts, SayWhatThePartsShow) {
  // With nothing pending, both the count and the actor are left out of the heading.
  EXPECT_EQ(detail::opsLabel(0), "OPERATIONS");
  EXPECT_EQ(detail::opsLabel(1), "OPERATIONS \u00b7 1 \u00b7 actor: human");
  EXPECT_EQ(detail::refusalText("error bad_name: no", 1),
            "Refused at operation 2: error bad_name: no\nNothing was applied.");
  // Without a known index the refusal is put down to the first operation.
  EXPECT_EQ(detail::refusalText("error busy: held", std::nullopt),
            "Refused at operation 1: error busy: held\nNothing was applied.");
  EXPECT_EQ(detail::conflictText({"customer.note"}),
            "Changed in the app while you edited: customer.note. Revert to start from the app "
            "as it is now, or leave it as the app has it.");
  // The closing words follow the number of conflicts: "it" for one, "them" for several.
  EXPECT_EQ(detail::conflictText({"customer", "summary.revenue"}),
            "Changed in the app while you edited: customer, summary.revenue. Revert to start "
            "from the app as it is now, or leave them as the app has them.");
  // An array is joined with " | ", as options are written in the outline, while the arguments
  // themselves are parted by commas; strings appear without quotes.
  EXPECT_EQ(detail::callArguments(Json{{"entity", "customer"},
                                       {"options", Json::array({"gold", "silver"})},
                                       {"required", true},
                                       {"size", 3}}),
            "entity: customer, options: gold | silver, required: true, size: 3");
}

}  // namespace
}  // namespace corvanta
