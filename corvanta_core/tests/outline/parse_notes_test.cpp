/*
 * Checks where comment blocks end up after parsing: on the entity, field, states or other element
 * they stand before, or else in the note of the whole outline. It then checks that line ends,
 * tabs, other scripts, broken bytes and very long lines are read without harm to the rest, and
 * that problems() turns error texts into line numbers and messages.
 */
#include <gtest/gtest.h>

#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta {
namespace {

using Names = std::vector<std::string>;

// A block goes to the element on the line right after it. The blocks around the app line, before a
// step, before an empty line, before an unreadable line and at the end have no such element, and
// go to the outline's note.
TEST(ParseOutlineNotes, WhereCommentBlocksGo) {
  const ParsedOutline parsed = parseOutline(
      "# before app\n"
      "app shop\n"
      "# app block\n"
      "#\n"
      "#  second line\n"
      "\n"
      "# the task\n"
      "task [master] title, due:date\n"
      "  # the rule\n"
      "  rule r: due > 1 else \"m\"\n"
      "  # the list\n"
      "  list: title\n"
      "  # the view\n"
      "  view v: all\n"
      "  # the automation\n"
      "  automation a: on created\n"
      "    # before a step\n"
      "    step wait: 1 day\n"
      "# lost: adds nothing\n"
      "  \n"
      "# the summary\n"
      "summary s: count of task\n"
      "# before unreadable\n"
      "?? what\n"
      "# trailing");
  ASSERT_EQ(parsed.entities.size(), 1u);
  const OutlineEntity& task = parsed.entities[0];
  EXPECT_EQ(task.note, "the task");
  EXPECT_EQ(task.rules[0].note, "the rule");
  EXPECT_EQ(task.list->note, "the list");
  EXPECT_EQ(task.views[0].note, "the view");
  EXPECT_EQ(task.automations[0].note, "the automation");
  EXPECT_EQ(parsed.summaries[0].note, "the summary");
  // Six blocks are joined in text order with an empty line between them. The bare "#" inside the
  // app block gives an empty line too, and " second line" keeps one of its two blanks.
  EXPECT_EQ(parsed.note,
            "before app\n\napp block\n\n second line\n\nbefore a step\n\nlost: adds nothing\n\n"
            "before unreadable\n\ntrailing");
}

// The repeated field is refused, so the comment has nothing new to sit on. It must neither move to
// the earlier a nor turn up in the outline's note.
TEST(ParseOutlineNotes, CommentBeforeContinuationThatAddsNothingIsLost) {
  const ParsedOutline parsed = parseOutline("t [master] a\n  # gone\n  a");
  EXPECT_EQ(parsed.errors, Names{"line 3: t.a is listed twice"});
  EXPECT_EQ(parsed.note, std::nullopt);
  EXPECT_EQ(parsed.entities[0].note, std::nullopt);
  EXPECT_EQ(parsed.entities[0].fields[0].note, std::nullopt);
}

// A note above a line with several fields goes to the first only, here a and not b. When the line
// holds just the states, they take it.
TEST(ParseOutlineNotes, ContinuationNotesGoToTheFirstFieldOrTheStates) {
  const ParsedOutline parsed =
      parseOutline("t [master]\n  # first\n  a, b\n  # flow note\n  status(x>y)");
  const OutlineEntity& t = parsed.entities[0];
  EXPECT_EQ(t.fields[0].note, "first");
  EXPECT_EQ(t.fields[1].note, std::nullopt);
  EXPECT_EQ(t.states->note, "flow note");
}

// In a block above a head, a line opening with the name of a field or of the states, then a colon,
// starts that one's note, and the lines after it continue it. Which names count is known only from
// the head that follows.
TEST(ParseOutlineNotes, FieldNotesBeforeTheHead) {
  const ParsedOutline parsed = parseOutline(
      "# the entity\n"
      "# amount: the sum\n"
      "#   over two lines\n"
      "# status: where it is\n"
      "t [master] amount:money, status(a>b)\n"
      "# amount: not a field here\n"
      "u [master] other\n"
      "# amount: a sum\n"
      "#\n"
      "# after the empty line\n"
      "v [master] amount");
  ASSERT_EQ(parsed.entities.size(), 3u);
  const OutlineEntity& t = parsed.entities[0];
  EXPECT_EQ(t.note, "the entity");
  EXPECT_EQ(t.fields[0].note, "the sum\nover two lines");
  EXPECT_EQ(t.states->note, "where it is");
  // u has no field amount, so the line stays whole in the entity's note.
  EXPECT_EQ(parsed.entities[1].note, "amount: not a field here");
  EXPECT_EQ(parsed.entities[2].fields[0].note, "a sum");
  // The bare "#" ends the field's note, and what follows belongs to the entity again.
  EXPECT_EQ(parsed.entities[2].note, "after the empty line");
}

// One blank after the sign is dropped, so "#   indented" keeps two. The last comment line is empty
// and must not leave a line break at the end.
TEST(ParseOutlineNotes, NoteTextsLoseOneBlankAndTrailingSpace) {
  const ParsedOutline parsed = parseOutline("#   indented  \n#no blank\n# \nt [master]");
  EXPECT_EQ(parsed.entities[0].note, "  indented\nno blank");
}

// A tab indents like blanks do, so Alter joins the head's two fields as the third. A carriage
// return left on a line would show at the end of the note.
TEST(ParseOutlineText, CarriageReturnsTabsAndOtherScripts) {
  const ParsedOutline parsed = parseOutline(
      "app shop\r\n"
      "# Überblick ☕\r\n"
      "Kunde Straße [master]\tName*,\tE-Mail:email\r\n"
      "\tAlter:integer\r\n"
      "\t rule r: name != 'Zoë' else \"Grüße\"\r\n");
  EXPECT_EQ(parsed.errors, Names{});
  ASSERT_EQ(parsed.entities.size(), 1u);
  const OutlineEntity& e = parsed.entities[0];
  EXPECT_EQ(e.note, "Überblick ☕");
  EXPECT_EQ(e.fields.size(), 3u);
  EXPECT_EQ(e.fields[2].type, FieldType::Integer);
  ASSERT_EQ(e.rules.size(), 1u);
  EXPECT_EQ(e.rules[0].message, "Grüße");
  EXPECT_EQ(e.rules[0].check, "name != 'Zoë'");
}

TEST(ParseOutlineText, OddBytesAndLongLinesGiveProblemsNotCrashes) {
  std::string longName(100000, 'a');
  std::string longRule = "t [master] x\n  rule r: x > 1 else \"" + std::string(200000, '[') + "\"";
  std::string longView = "  view v: " + std::string(5000, ';') + "x";
  std::string longTokens = "  ";
  for (int i = 0; i < 1000; ++i) longTokens += "f" + std::to_string(i) + ":date, ";
  // The text with a zero byte is built with its length, since the constructor without one would
  // stop at that byte.
  const std::string texts[] = {
      longName + " [master] " + longName,
      longRule,
      longRule + "\n" + longView + "\n" + longTokens,
      std::string("t [master] \xff\xfe, \xc3(\n  transition \x80: a>b"),
      std::string("t [master] a\0b, c", 18),
      "t [master] f=" + std::string(5000, '('),
      "summary s: count of " + std::string(100000, ' ') + "x",
  };
  for (const std::string& text : texts) {
    const ParsedOutline parsed = parseOutline(text);

    // A text may give no problems at all; what counts is that parsing returns and that each
    // reported problem has a line from 1 up and a message.
    for (const auto& [line, message] : parsed.problems()) {
      EXPECT_GE(line, 1);
      EXPECT_FALSE(message.empty());
    }
  }
  const ParsedOutline many = parseOutline(longRule + "\n" + longTokens);
  EXPECT_EQ(many.errors, Names{});
  // The field x of the head and f0 to f999 make 1001; the comma and blank after the last one add
  // no field and no error.
  EXPECT_EQ(many.entities[0].fields.size(), 1001u);
  EXPECT_EQ(many.entities[0].rules[0].message.size(), 200000u);
}

// Only the first colon after the number parts the text, so "bad: thing" stays whole. An entry
// without the "line N: " start, or with a number too large for an int, is left out.
TEST(ParsedOutlineProblems, LineNumberAndMessage) {
  ParsedOutline parsed;
  parsed.errors = {"line 3: bad: thing", "line 12: x", "not a problem text",
                   "line 99999999999999: too far"};
  EXPECT_EQ(parsed.problems(),
            (std::vector<std::pair<int, std::string>>{{3, "bad: thing"}, {12, "x"}}));
}

}  // namespace
}  // namespace corvanta
