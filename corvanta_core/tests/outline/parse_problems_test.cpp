/*
 * Feeds outlines with mistakes in them to parseOutline and checks what is reported as well as what
 * survives in the result. Tables pair a text with its messages, and whole error vectors are
 * compared, so wording, order and number of messages all count. A message names the line it is
 * about, counted from 1. The later tests look past the messages: a refused field, view, step or
 * summary is left out while the lines around it are still read, and lines after a refused head go
 * to the entity before it.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta {
namespace {

struct ProblemCase {
  // Borrowed, not owned: a row that points into a std::string needs that string to live until the
  // loop over the table is done.
  const char* text;
  // The complete list in the order reported. An empty list means that the text must be read
  // without a problem.
  std::vector<std::string> errors;
};

// Names are compared without regard to case and reported in lower case, so "transition X" after
// "transition x" is a second x. The kind in a head's brackets is not folded: [Master] and [line of
// Order] are refused.
TEST(ParseOutline, ProblemMessagesWithLineNumbers) {
  // Empty and comment lines count towards the line number: in "\n# c\n\n  indented" the fourth
  // line is the one reported. The list of types is spelled out in full, so a new type in that
  // message changes the status and ref rows here and one expectation in ReadsOnAfterEveryProblem.
  const ProblemCase cases[] = {
      {"app a\nlist: x", {"line 2: a list line belongs under an entity"}},
      {"view v: all", {"line 1: a view line belongs under an entity"}},
      {"transition t: a>b", {"line 1: a transition line belongs under an entity"}},
      {"rule r: a > 1 else \"no\"", {"line 1: a rule line belongs under an entity"}},
      {"automation a: on created", {"line 1: a automation line belongs under an entity"}},
      {"step wait: 1 day", {"line 1: a step line belongs under an automation"}},
      {"t [master]\n  step wait: 1 day", {"line 2: a step line belongs under an automation"}},
      {"t [master]\nt [log]", {"line 2: t is listed twice"}},
      {"what is this", {"line 1: expected \"name [master|document|log] fields\""}},
      {"\n# c\n\n  indented", {"line 4: expected \"name [master|document|log] fields\""}},
      {"t [Master] a", {"line 1: expected \"name [master|document|log] fields\""}},
      {"t [line of Order] a", {"line 1: expected \"name [master|document|log] fields\""}},
      {"t [master] a, a:date", {"line 1: t.a is listed twice"}},
      {"t [master] s(a>b), s:text", {"line 1: t.s is listed twice"}},
      {"t [master] s(|x)", {"line 1: a status needs at least one state"}},
      {"t [master] f=1 +", {"line 1: f: the formula ends too early"}},
      {"t [master] a:status",
       {"line 1: \"status\" is not a type. types: text, long_text, integer, decimal, money, "
        "percent, boolean, date, datetime, email, phone, url, choice, file, image"}},
      {"t [master] a:ref",
       {"line 1: \"ref\" is not a type. types: text, long_text, integer, "
        "decimal, money, percent, boolean, date, datetime, email, phone, url, "
        "choice, file, image"}},
      {"t [master] a->", {"line 1: cannot read \"a->\""}},
      {"t [master] 9 lives", {"line 1: cannot read \"9 lives\""}},
      {"t [master]\n  transition x: a-b",
       {"line 2: expected \"transition name: from>to when "
        "condition, requires fields\""}},
      {"t [master]\n  rule x: a > 1", {"line 2: expected 'rule name: check else \"message\"'"}},
      {"t [master]\n  transition x: a>b when 1 +",
       {"line 2: transition x: the formula ends too early"}},
      {"t [master]\n  transition x: a>b\n  transition X: c>d",
       {"line 3: transition x is listed twice"}},
      {"t [master]\n  rule x: a > 1 else \"m\"\n  rule x: b else \"n\"",
       {"line 3: rule x is listed twice"}},
      {"t [master]\n  rule x: (a else \"m\"", {"line 2: rule x: a \")\" is missing"}},
      {"t [master]\n  list: a\n  list: b", {"line 3: the list of t is set twice"}},
      {"t [master]\n  list: a; when b > 1",
       {"line 2: a list shows every record; a filter belongs on a view"}},
      {"t [master]\n  list: a; b",
       {"line 2: expected \"columns; when condition; sort field or -field; group by field\", "
        "each part optional"}},
      {"t [master]\n  view v: sort a; sort b",
       {"line 2: expected \"columns; when condition; sort field or -field; group by field\", "
        "each part optional"}},
      {"t [master]\n  view v: when a; filter b",
       {"line 2: expected \"columns; when condition; sort field or -field; group by field\", "
        "each part optional"}},
      {"t [master]\n  view v: group a; group by b",
       {"line 2: expected \"columns; when condition; sort field or -field; group by field\", "
        "each part optional"}},
      {"t [master]\n  view v [table]: all", {"line 2: a view is [list] or [board], not [table]"}},
      {"t [master]\n  view v []: all", {"line 2: a view is [list] or [board], not []"}},
      {"t [master]\n  view v [big board]: all",
       {"line 2: a view is [list] or [board], not [big board]"}},
      {"t [master]\n  view v: all\n  view V: all", {"line 3: view v is listed twice"}},
      {"t [master]\n  automation a: when x",
       {"line 2: automation a: say when it runs: on created, on updated, on entered <state>, or "
        "every day at 08:00"}},
      {"t [master]\n  automation a (maybe): on created",
       {"line 2: expected \"automation name: on created|updated|entered state, or every day at "
        "08:00, then when condition\""}},
      {"t [master]\n  automation a: on created when (x",
       {"line 2: automation a: a \")\" is missing"}},
      {"t [master]\n  automation a: on created\n  automation a: on updated",
       {"line 3: automation a is listed twice"}},
      {"summary", {"line 1: expected \"name [master|document|log] fields\""}},
      {"summary s count of t",
       {"line 1: expected \"summary name [chart]: measure of entity; by field; when condition\""}},
      {"summary s: count t",
       {"line 1: expected \"summary name [chart]: measure of entity; by field; when condition\""}},
      {"summary s: count of t; sort x",
       {"line 1: expected \"summary name [chart]: measure of entity; by field; when condition\""}},
      {"summary s: count of t; by a; group by b",
       {"line 1: expected \"summary name [chart]: measure of entity; by field; when condition\""}},
      {"summary s [donut]: count of t",
       {"line 1: a summary is [number], [table], [bar], [line] or [pie], not [donut]"}},
      {"summary s: count of t\nsummary S: sum(x) of t", {"line 2: summary s is listed twice"}},
  };
  for (const ProblemCase& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the printed text tells which row it
    // was.
    EXPECT_EQ(parseOutline(c.text).errors, c.errors) << c.text;
  }
}

// A field name is known as taken however it came: on the head, on a
// continuation line, after a repeated head (whose lines belong to the entity
// before it), as the states of the moment, or among many fields.
TEST(ParseOutline, RepeatedFieldNamesOnEveryLine) {
  std::string many = "t [master] ";
  // Gives field_0 to field_99, a hundred different names, and leaves a trailing ", " so that one
  // more token can be added directly.
  for (int i = 0; i < 100; ++i) many += "field_" + std::to_string(i) + ", ";
  const std::string early = many + "field_7";
  // Only field_99 is a repeat here. field_100 follows it to show that a new name after the repeat
  // draws no message.
  const std::string last = many + "field_99, field_100";
  // Reading r(b) frees the name s, which s(a) had taken, so s:text passes while r:text is refused.
  // In the row with two heads named t, the second head is refused with its field b, and the line
  // "a" then meets the a of the first t, which gives two messages. The last two rows point into
  // early and last, which outlive the loop.
  const ProblemCase cases[] = {
      {"t [master] a\n  b, a", {"line 2: t.a is listed twice"}},
      {"t [master] a\n  b\n  B", {"line 3: t.b is listed twice"}},
      {"t [master] a\nt [log] b\n  a",
       {"line 2: t is listed twice", "line 3: t.a is listed twice"}},
      {"t [master] a\nu [log] b\n  a", {}},
      {"t [master] s(a), r(b), s:text", {}},
      {"t [master] s(a), r(b), r:text", {"line 1: t.r is listed twice"}},
      {"t [master] a\n  s(x)\n  s", {"line 3: t.s is listed twice"}},
      {early.c_str(), {"line 1: t.field_7 is listed twice"}},
      {last.c_str(), {"line 1: t.field_99 is listed twice"}},
  };
  for (const ProblemCase& c : cases) {
    EXPECT_EQ(parseOutline(c.text).errors, c.errors) << c.text;
  }
  // The counterpart without a repeat: 100 names from the loop and field_100 make 101 fields,
  // although field_10 and field_100 begin alike.
  EXPECT_EQ(parseOutline(many + "field_100").entities[0].fields.size(), 101u);
}

// An unknown step word and a missing ":" get the same general message, while a step whose shape is
// understood gets one that starts with its own part: the kind, "to", "when" or the field assigned.
// A body of blanks counts as no body.
TEST(ParseOutline, StepProblems) {
  const std::string head = "t [master]\n  automation a: on created\n    ";
  const std::pair<const char*, const char*> cases[] = {
      {"step dance: x", "expected \"step update|create <entity>|notify|ask|wait: ...\""},
      {"step update x = 1", "expected \"step update|create <entity>|notify|ask|wait: ...\""},
      {"step create: amount = total",
       "step create: name what it creates, as in \"step create invoice: amount = total\""},
      {"step notify invoice: \"hi\"", "step notify: \"invoice\" is not understood here"},
      {"step update to boss: a = 1", "step update: only notify and ask go \"to\" someone"},
      {"step notify to (a: \"hi\"", "step to: a \")\" is missing"},
      {"step wait when (a: 1 day", "step when: a \")\" is missing"},
      {"step update: = 1", "step update: expected \"field = formula\", got \"= 1\""},
      {"step update: a = 1, b", "step update: expected \"field = formula\", got \"b\""},
      {"step create invoice: total = (1", "step create: total: a \")\" is missing"},
      {"step notify:", "step notify: say what it does after the \":\""},
      {"step update:  ", "step update: say what it does after the \":\""},
  };
  for (const auto& [line, message] : cases) {
    const ParsedOutline parsed = parseOutline(head + line);
    EXPECT_EQ(parsed.errors, std::vector<std::string>{std::string("line 3: ") + message}) << line;
    // A refused step is not kept, yet its automation is, which is why automations[0] can be looked
    // up here.
    EXPECT_TRUE(parsed.entities[0].automations[0].steps.empty()) << line;
  }
}

// Four of the eight lines hold a problem (2, 3, 5 and 7), and the good parts between and within
// them must still arrive.
TEST(ParseOutline, ReadsOnAfterEveryProblem) {
  const ParsedOutline parsed = parseOutline(
      "app x\n"
      "nonsense here\n"
      "t [master] a, b:colour, c\n"
      "  rule r: a else \"m\"\n"
      "  view v [grid]: all\n"
      "  view w: all\n"
      "summary s [donut]: count of t\n"
      "summary u: count of t");
  EXPECT_EQ(parsed.problems(),
            (std::vector<std::pair<int, std::string>>{
                {2, "expected \"name [master|document|log] fields\""},
                {3,
                 "\"colour\" is not a type. types: text, long_text, integer, decimal, money, "
                 "percent, boolean, date, datetime, email, phone, url, choice, file, image"},
                {5, "a view is [list] or [board], not [grid]"},
                {7, "a summary is [number], [table], [bar], [line] or [pie], not [donut]"}}));
  ASSERT_EQ(parsed.entities.size(), 1u);
  const OutlineEntity& t = parsed.entities[0];
  // Only the token b:colour is dropped, not its line: a and c remain, and c moves up to index 1.
  ASSERT_EQ(t.fields.size(), 2u);
  EXPECT_EQ(t.fields[1].name, "c");
  EXPECT_EQ(t.rules.size(), 1u);
  ASSERT_EQ(t.views.size(), 1u);
  EXPECT_EQ(t.views[0].name, "w");
  ASSERT_EQ(parsed.summaries.size(), 1u);
  EXPECT_EQ(parsed.summaries[0].name, "u");
}

// The third line repeats the name a and is refused, so the lines below it are added to b, the last
// entity accepted, and not to the first a.
TEST(ParseOutline, DuplicateHeadSendsLaterLinesToTheEntityBefore) {
  const ParsedOutline parsed = parseOutline(
      "a [master] x\n"
      "b [master] y\n"
      "a [log] z\n"
      "  w:date\n"
      "  rule r: y > 1 else \"m\"\n"
      "  list: y\n"
      "  view v: all\n"
      "  automation au: on created\n"
      "  transition go: p>q");
  EXPECT_EQ(parsed.errors, std::vector<std::string>{"line 3: a is listed twice"});
  ASSERT_EQ(parsed.entities.size(), 2u);
  const OutlineEntity& b = parsed.entities[1];
  // y comes from the head of b and w from the line after the refused head. The z of that head
  // reaches neither entity.
  ASSERT_EQ(b.fields.size(), 2u);
  EXPECT_EQ(b.fields[1].name, "w");
  EXPECT_EQ(b.rules.size(), 1u);
  EXPECT_TRUE(b.list.has_value());
  EXPECT_EQ(b.views.size(), 1u);
  EXPECT_EQ(b.automations.size(), 1u);
  EXPECT_EQ(b.transitions.size(), 1u);
  EXPECT_EQ(parsed.entities[0].fields.size(), 1u);
}

}  // namespace
}  // namespace corvanta
