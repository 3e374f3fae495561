/*
 * Hands short outline texts to parseOutline and checks what it reads: entities with their fields,
 * states, transitions, rules, views and automations, and the summaries kept beside them. A test
 * about one entity mostly goes through only(), which also expects an empty error list; tests about
 * several entities or about errors look at the ParsedOutline itself. Names come back in lower case
 * with underscores, while formulas, conditions and messages keep their own spelling, so the
 * expected values often differ from the text on purpose. Elements are found by index, so their
 * order in a text is part of what is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "corvanta_core/outline/parsed_outline.h"

namespace corvanta {
namespace {

using Names = std::vector<std::string>;

// Returns a copy, because callers pass a temporary ParsedOutline that is gone at the end of the
// statement, and a reference into it would dangle. The EXPECTs do not stop the test: with two
// entities it goes on with the first, and with none at() throws instead of reading past the end.
OutlineEntity only(const ParsedOutline& parsed) {
  EXPECT_EQ(parsed.errors, Names{});
  EXPECT_EQ(parsed.entities.size(), 1u);
  return parsed.entities.at(0);
}

// Blanks and inner capitals both become underscores: "Sales Order" gives sales_order and
// "SalesOrderLine" gives sales_order_line. A parent written in the head's bracket is therefore
// comparable with the name of the entity it points to.
TEST(ParseOutline, HeadLines) {
  const ParsedOutline parsed = parseOutline(
      "Sales Order [document] Due Date:date\n"
      "SalesOrderLine [line of sales_order]\n"
      "item [master]");
  ASSERT_EQ(parsed.errors, Names{});
  ASSERT_EQ(parsed.entities.size(), 3u);
  EXPECT_EQ(parsed.entities[0].name, "sales_order");
  EXPECT_EQ(parsed.entities[0].kind, EntityKind::Document);
  EXPECT_EQ(parsed.entities[0].fields[0].name, "due_date");
  EXPECT_EQ(parsed.entities[1].name, "sales_order_line");
  EXPECT_EQ(parsed.entities[1].kind, EntityKind::Line);
  EXPECT_EQ(parsed.entities[1].parent, "sales_order");
  EXPECT_EQ(parsed.entities[2].parent, std::nullopt);
  EXPECT_TRUE(parsed.entities[2].fields.empty());
  // The lookup must answer the element inside the vector, not a copy, so the addresses are
  // compared; an unknown name gives a null pointer.
  EXPECT_EQ(parsed.entity("item"), &parsed.entities[2]);
  EXPECT_EQ(parsed.entity("nothing"), nullptr);
}

// In the first text "app" opens the content, so the line is the app line even with a kind in
// brackets, and no entity arises. In the second, the comment and the empty line do not count as
// content but "x [master]" does, so the same words now name an entity. The placeholder "(no
// entities yet)" must leave neither an error nor a note.
TEST(ParseOutline, AppLineOnlyAsFirstContentLine) {
  EXPECT_TRUE(parseOutline("app [master] a").entities.empty());
  const ParsedOutline later = parseOutline("# c\n\nx [master]\napp [master] a");
  ASSERT_EQ(later.entities.size(), 2u);
  EXPECT_EQ(later.entities[1].name, "app");
  const ParsedOutline empty = parseOutline("app shop\n(no entities yet)");
  EXPECT_TRUE(empty.entities.empty());
  EXPECT_TRUE(empty.errors.empty());
  EXPECT_EQ(empty.note, std::nullopt);
}

// A star marks a field as required when it ends the token, also after a type or a target, as in
// "due : date *" and "owner->user*". In "score*:integer" it stands before the type, and the field
// stays not required.
TEST(ParseOutline, FieldTokens) {
  const OutlineEntity e = only(parseOutline(
      "t [master] Full Name*, total = qty *  price , due : date *, id:auto, n:int, tier[Gold, "
      "silver|], kind[], c:choice, owner->user*, tags->tag[], flow(New>In Work|Lost|), "
      "score*:integer"));
  // The rows stand in the order of the tokens, with flow left out because it becomes the entity's
  // states: twelve tokens give eleven fields.
  const struct {
    const char* name;
    const char* type;
    bool required;
  } expected[] = {
      {"full_name", "text", true},  {"total", "formula", false}, {"due", "date", true},
      {"id", "auto_number", false}, {"n", "integer", false},     {"tier", "choice", false},
      {"kind", "choice", false},    {"c", "choice", false},      {"owner", "ref", true},
      {"tags", "ref", false},       {"score", "integer", false}};
  // The loop below indexes the table by field position, so a differing count has to end the test
  // here.
  ASSERT_EQ(e.fields.size(), std::size(expected));
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    EXPECT_EQ(e.fields[i].name, expected[i].name);
    EXPECT_EQ(e.fields[i].type.text(), expected[i].type) << expected[i].name;
    EXPECT_EQ(e.fields[i].required, expected[i].required) << expected[i].name;
  }
  // Only the blanks around a formula are dropped; the two inside "qty *  price" stay.
  EXPECT_EQ(e.fields[1].formula, "qty *  price");
  // A comma parts options as a bar does, and the bar at the end of "silver|" adds no empty option.
  EXPECT_EQ(e.fields[5].options, (Names{"gold", "silver"}));
  // "kind[]" and "c:choice" are both choices but must stay distinct: empty brackets give an empty
  // option list, a bare type gives no list at all.
  EXPECT_EQ(e.fields[6].options, Names{});
  EXPECT_EQ(e.fields[7].options, std::nullopt);
  EXPECT_EQ(e.fields[8].target, "user");
  EXPECT_FALSE(e.fields[8].many);
  EXPECT_TRUE(e.fields[9].many);
  ASSERT_TRUE(e.states.has_value());
  EXPECT_EQ(e.states->name, "flow");
  // States joined by ">" form the order, and those after a bar stand at its side: "New>In
  // Work|Lost|" gives new and in_work in order and lost beside them, with nothing for the last
  // bar.
  EXPECT_EQ(e.states->order, (Names{"new", "in_work"}));
  EXPECT_EQ(e.states->side, Names{"lost"});
}

// Commas inside parentheses, brackets and single quotes do not part fields, as a, b and d show.
// Double quotes do not hold a comma here: the text for c is cut after "x, which leaves its quote
// open and gives the error, and the rest, y", is read as a field named y.
TEST(ParseOutline, FieldListSplitting) {
  const ParsedOutline parsed =
      parseOutline("t [master] a=round(x, 2), b[p,q], c=\"x, y\", d=concat(a, 'p, q')");
  EXPECT_EQ(parsed.errors, Names{"line 1: c: a text in quotes is not closed"});
  const OutlineEntity& e = parsed.entities.at(0);
  Names names;
  for (const OutlineField& f : e.fields) names.push_back(f.name);
  EXPECT_EQ(names, (Names{"a", "b", "y", "d"}));
  EXPECT_EQ(e.fields[0].formula, "round(x, 2)");
  EXPECT_EQ(e.fields[1].options, (Names{"p", "q"}));
  EXPECT_EQ(e.fields[3].formula, "concat(a, 'p, q')");
}

// If the apostrophe in "Owner's Name" opened a quote, the commas up to the next quote mark in the
// formula of full would be held and email would be lost. Within that formula the quotes do count,
// so the comma in ', ' stays part of it.
TEST(ParseOutline, ApostropheOutsideAFormulaDoesNotHoldTheComma) {
  const OutlineEntity e = only(parseOutline(
      "t [master] Owner's Name, email:email, full=first + ', ' + last, kind[it's|b], c:date"));
  Names names;
  for (const OutlineField& f : e.fields) names.push_back(f.name);
  EXPECT_EQ(names, (Names{"owner_s_name", "email", "full", "kind", "c"}));
  EXPECT_EQ(e.fields[1].type, FieldType::Email);
  EXPECT_EQ(e.fields[2].formula, "first + ', ' + last");
  EXPECT_EQ(e.fields[3].options, (Names{"it_s", "b"}));
  EXPECT_EQ(e.fields[4].type, FieldType::Date);
}

// A second states token with another name replaces the first without an error, while one with the
// same name is reported as listed twice.
TEST(ParseOutline, StatesTokens) {
  const OutlineEntity replaced = only(parseOutline("t [master] s(a>b), flow(x>y|z)"));
  EXPECT_EQ(replaced.states->name, "flow");
  EXPECT_EQ(replaced.states->order, (Names{"x", "y"}));
  EXPECT_EQ(parseOutline("t [master] s(a), s(b)").errors, Names{"line 1: t.s is listed twice"});
}

// An arrow to an entity is a lines field only when that entity is a line of the one holding the
// field; from note the same target gives a plain ref. The child's head comes after the field, so
// the type cannot be settled from the lines read up to then. On a lines field the star and the
// empty brackets have no effect on required and many.
TEST(ParseOutline, LinesFieldsOnlyFromTheParent) {
  const ParsedOutline parsed = parseOutline(
      "invoice [document] items->invoice_line*, other->invoice_line[]\n"
      "invoice_line [line of invoice] n\n"
      "note [master] line->invoice_line");
  ASSERT_EQ(parsed.errors, Names{});
  const OutlineField& items = parsed.entities[0].fields[0];
  EXPECT_EQ(items.type, FieldType::Lines);
  EXPECT_FALSE(items.required);
  EXPECT_EQ(items.target, "invoice_line");
  EXPECT_EQ(parsed.entities[0].fields[1].type, FieldType::Lines);
  EXPECT_FALSE(parsed.entities[0].fields[1].many);
  EXPECT_EQ(parsed.entities[2].fields[0].type, FieldType::Ref);
}

// A ref read on a field line, after more fields than an entity first has
// room for, is a lines field as one on the head is, and keeps its note.
TEST(ParseOutline, LinesFieldsFromFieldLinesOfLongEntities) {
  std::string text = "invoice [document] f0";
  for (int i = 1; i < 20; ++i) text += ", f" + std::to_string(i);
  text += "\n  # the lines\n  items->invoice_line\n  buyer->customer\n";
  text += "invoice_line [line of invoice] n\ncustomer [master] name";
  const ParsedOutline parsed = parseOutline(text);
  ASSERT_EQ(parsed.errors, Names{});
  const OutlineEntity& invoice = parsed.entities[0];
  // f0 to f19 take the places 0 to 19, so items is at 20 and buyer at 21.
  ASSERT_EQ(invoice.fields.size(), 22u);
  EXPECT_EQ(invoice.fields[20].type, FieldType::Lines);
  EXPECT_EQ(invoice.fields[20].note, "the lines");
  EXPECT_EQ(invoice.fields[21].type, FieldType::Ref);
}

// The condition of "Go Ahead" ends at the comma before requires, and the names after it are
// brought to field spelling, so "Due Date" becomes due_date. Brackets in a message or in a quoted
// condition must not make the line look like an entity head.
TEST(ParseOutline, TransitionsAndRules) {
  const OutlineEntity e = only(
      parseOutline("t [master] s(a>b>c)\n"
                   "  transition Go Ahead : * > B when total > 0 and x, requires Due Date, amount\n"
                   "  transition back: b>a\n"
                   "  rule Needs Total: total > 0 else \"say \\\"total\\\" [please]\"\n"
                   "  transition tag: a>b when label = '[x]'"));
  ASSERT_EQ(e.transitions.size(), 3u);
  EXPECT_EQ(
      e.transitions[0],
      (OutlineTransition{"go_ahead", "*", "b", "total > 0 and x", {"due_date", "amount"}, {}}));
  EXPECT_EQ(e.transitions[1], (OutlineTransition{"back", "b", "a", std::nullopt, {}, {}}));
  // The rule written between the transitions does not disturb their numbering, as each kind of
  // element has its own list.
  EXPECT_EQ(e.transitions[2].when, "label = '[x]'");
  ASSERT_EQ(e.rules.size(), 1u);
  EXPECT_EQ(e.rules[0], (OutlineRule{"needs_total", "total > 0", "say \"total\" [please]", {}}));
}

TEST(ParseOutline, ListsAndViews) {
  const OutlineEntity e =
      only(parseOutline("t [master] a, b\n"
                        "  list: A, b ; sort b DESC; Group By a\n"
                        "  view Open Ones: when a != 'x; y'; on home\n"
                        "  view plain:\n"
                        "  view every [board]: all\n"
                        "  view s1: sort -a\n"
                        "  view s2: sort by a descending\n"
                        "  view s3: sort -a desc\n"
                        "  view s4: sort +a\n"
                        "  view s5: sort a Asc"));
  // Keywords are read in any case here, and a descending sort is held as a minus before the name:
  // "sort b DESC" gives "-b".
  EXPECT_EQ(e.list, (OutlineSpec{{"a", "b"}, std::nullopt, "-b", "a", std::nullopt}));
  ASSERT_EQ(e.views.size(), 8u);
  EXPECT_EQ(e.views[0].name, "open_ones");
  // "on home" sets a flag on the view itself and leaves no trace in its spec.
  EXPECT_TRUE(e.views[0].home);
  EXPECT_EQ(e.views[0].spec.when, "a != 'x; y'");
  EXPECT_EQ(e.views[1].spec, OutlineSpec{});
  EXPECT_FALSE(e.views[1].home);
  EXPECT_EQ(e.views[2].kind, ViewKind::Board);
  // "all" sets nothing in the spec, so it equals that of the view with no parts; "as derived" does
  // the same for the list below.
  EXPECT_EQ(e.views[2].spec, OutlineSpec{});
  // Views 3 to 5 are s1 to s3, three spellings of one descending sort. In "-a desc" the minus and
  // the word agree rather than cancel each other.
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(e.views[i].spec.sort, "-a") << i;
  EXPECT_EQ(e.views[6].spec.sort, "a");
  EXPECT_EQ(e.views[7].spec.sort, "a");
  const OutlineEntity derived = only(parseOutline("t [master] a\n  list: as derived"));
  EXPECT_EQ(derived.list, OutlineSpec{});
}

// A view's parts are cut at semicolons outside quotes, a quote running to
// the next same quote or to the end, whatever the text's length and
// wherever the marks stand in it (short texts and long ones are cut apart).
TEST(ParseOutline, ViewPartsAreCutOutsideQuotesAtEveryLength) {
  for (std::size_t pad = 0; pad <= 70; ++pad) {
    const std::string x(pad, 'x');
    // Each quoted piece holds a semicolon and the other kind of quote mark, so a cut at any
    // semicolon, or a quote closed by the wrong mark, would show. With pad 2 the condition is a =
    // 'xx;"' or b = "xx;'".
    const std::string when = "a = '" + x + ";\"' or b = \"" + x + ";'\"";
    const OutlineEntity e =
        only(parseOutline("t [master] a, b\n  view v: a, b; when " + when +
                          "; sort -b\n  view open: b; when '" + x + "; sort a"));
    ASSERT_EQ(e.views.size(), 2u) << pad;
    EXPECT_EQ(e.views[0].spec, (OutlineSpec{{"a", "b"}, when, "-b", {}, {}})) << pad;
    // The quote in the second view is never closed, so it runs to the end of the line and takes ";
    // sort a" into the condition, leaving no sort.
    EXPECT_EQ(e.views[1].spec.when, "'" + x + "; sort a") << pad;
    EXPECT_EQ(e.views[1].spec.sort, std::nullopt) << pad;
  }
}

// The words "off" and "paused" in the brackets both pause an automation, and "on" leaves it
// running. A step's own condition stands before its colon; what follows the colon is its body, in
// which "choose tier" stays unparsed.
TEST(ParseOutline, AutomationsAndSteps) {
  const OutlineEntity e =
      only(parseOutline("t [master] a\n"
                        "  automation Nudge (off): on entered sent when a = 'x  when y'\n"
                        "    step notify to customer.email when a > 2: \"Hi {name}\" choose tier\n"
                        "    step create invoice: amount = total, note = concat(a, ', ')\n"
                        "    step wait: until paid\n"
                        "  automation daily (paused): every day at 08:00\n"
                        "  automation live (on): on created"));
  ASSERT_EQ(e.automations.size(), 3u);
  const OutlineAutomation& nudge = e.automations[0];
  EXPECT_EQ(nudge.name, "nudge");
  EXPECT_TRUE(nudge.paused);
  EXPECT_EQ(nudge.trigger, "on entered sent");
  // The word when inside the quotes belongs to the condition and starts no second one. The two
  // blanks before it come back as one, unlike those in a field's formula.
  EXPECT_EQ(nudge.when, "a = 'x when y'");
  ASSERT_EQ(nudge.steps.size(), 3u);
  // Besides its parts a step keeps its whole line without the indentation, and the body keeps the
  // quotes around the message.
  EXPECT_EQ(nudge.steps[0],
            (OutlineStep{StepAction::Notify, "\"Hi {name}\" choose tier", std::nullopt, "a > 2",
                         "customer.email",
                         "step notify to customer.email when a > 2: \"Hi {name}\" choose tier"}));
  EXPECT_EQ(nudge.steps[1].entity, "invoice");
  EXPECT_EQ(nudge.steps[1].body, "amount = total, note = concat(a, ', ')");
  EXPECT_EQ(nudge.steps[2].body, "until paid");
  EXPECT_TRUE(e.automations[1].paused);
  EXPECT_EQ(e.automations[1].trigger, "every day at 08:00");
  EXPECT_FALSE(e.automations[2].paused);
}

// A step's head ends at the first colon outside quotes. The colons in 'x:y' and '08:00' are passed
// over, and the one after {start} comes later and stays in the body.
TEST(ParseOutline, StepColonInsideQuotedCondition) {
  const OutlineEntity e =
      only(parseOutline("t [master] a\n"
                        "  automation go: on created\n"
                        "    step notify to 'x:y' when start = '08:00': \"at {start}: go\"\n"
                        "    step wait when a > 1: 1 day"));
  const OutlineList<OutlineStep>& steps = e.automations[0].steps;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].to, "'x:y'");
  EXPECT_EQ(steps[0].when, "start = '08:00'");
  EXPECT_EQ(steps[0].body, "\"at {start}: go\"");
  EXPECT_EQ(steps[1].when, "a > 1");
  EXPECT_EQ(steps[1].body, "1 day");
}

// "where" is taken like when, and the name after "of" is brought to entity spelling. The second
// summary counts an entity the text does not declare, which is no error at this stage.
TEST(ParseOutline, Summaries) {
  const ParsedOutline parsed = parseOutline(
      "summary Big Sales [pie]: sum(total) of Sales Order; group by month(date); where total > 0\n"
      "summary n: count of t");
  ASSERT_EQ(parsed.errors, Names{});
  ASSERT_EQ(parsed.summaries.size(), 2u);
  EXPECT_EQ(parsed.summaries[0],
            (OutlineSummary{"big_sales", "sum(total)", "sales_order", ChartKind::Pie, "month(date)",
                            "total > 0", std::nullopt}));
  // A chart left out stays unset, so a reader of the result can tell it from one that was written.
  EXPECT_EQ(parsed.summaries[1].chart, std::nullopt);
}

TEST(ParseOutline, EntitiesNamedLikeLineWords) {
  const ParsedOutline parsed = parseOutline(
      "summary [master] a\n"
      "automation [log] b\n"
      "rule [master] c\n"
      "  rule r: c > 1 else \"m\"");
  ASSERT_EQ(parsed.errors, Names{});
  ASSERT_EQ(parsed.entities.size(), 3u);
  EXPECT_EQ(parsed.entities[1].name, "automation");
  EXPECT_EQ(parsed.entities[2].rules.size(), 1u);
  // Any white space may stand between the word and the bracket; a line
  // whose word is followed by a name, or whose bracket holds no kind, is the
  // element line, and a word whose line it cannot be names an entity.
  const ParsedOutline spaced = parseOutline(
      "step\t[log] d\n"
      "view  [document] e\n"
      "transition \v[line of e] f\n"
      "  view v [list]: a\n"
      "  transition t: a>b when x = '[log]'\n"
      "list [master]\n"
      "summary s [bar]: count of e\n"
      "summary [pie] g");
  ASSERT_EQ(spaced.errors, (Names{"line 8: expected \"summary name [chart]: measure of "
                                  "entity; by field; when condition\""}));
  ASSERT_EQ(spaced.entities.size(), 4u);
  EXPECT_EQ(spaced.entities[0].name, "step");
  EXPECT_EQ(spaced.entities[1].name, "view");
  EXPECT_EQ(spaced.entities[2].name, "transition");
  EXPECT_EQ(spaced.entities[2].parent, "e");
  // "[list]" and '[log]' stand in lines whose first word is followed by a name, so both lines
  // become elements of the entity transition.
  EXPECT_EQ(spaced.entities[2].views.size(), 1u);
  EXPECT_EQ(spaced.entities[2].transitions.size(), 1u);
  EXPECT_EQ(spaced.entities[3].name, "list");
  EXPECT_EQ(spaced.summaries.size(), 1u);
}

// The reading owns its texts: the text read may be overwritten and freed
// at once (a view kept into it would read the overwritten bytes, or freed
// memory under the address checker).
TEST(ParseOutline, TheReadingOutlivesItsText) {
  // The text covers many places where words are kept: notes, options, a formula, conditions, a
  // step's line and a summary's grouping. The message with escaped quotes has to be rebuilt, while
  // the others could be kept as plain pieces of the input, which is the mistake to catch.
  auto text = std::make_unique<std::string>(
      "# the app\n\n# a customer note\n# tier: the level\n"
      "customer [master] name*, tier[gold|silver], total=2 * amount, amount:money\n"
      "  # a rule note\n  rule positive: amount >= 0 else \"no \\\"minus\\\" amounts\"\n"
      "  view big: name; when amount > 100\n"
      "  automation nudge: on created when amount > 10\n    step notify to owner: \"new {name}\"\n"
      "summary sales: sum(amount) of customer; by tier");
  const ParsedOutline parsed = parseOutline(*text);
  std::fill(text->begin(), text->end(), 'x');
  text.reset();
  ASSERT_EQ(parsed.errors, Names{});
  EXPECT_EQ(parsed.note, "the app");
  ASSERT_EQ(parsed.entities.size(), 1u);
  const OutlineEntity& customer = parsed.entities[0];
  EXPECT_EQ(customer.note, "a customer note");
  ASSERT_EQ(customer.fields.size(), 4u);
  EXPECT_EQ(customer.fields[1].note, "the level");
  EXPECT_EQ(customer.fields[1].options, (Names{"gold", "silver"}));
  EXPECT_EQ(customer.fields[2].formula, "2 * amount");
  ASSERT_EQ(customer.rules.size(), 1u);
  EXPECT_EQ(customer.rules[0].message, "no \"minus\" amounts");
  EXPECT_EQ(customer.rules[0].note, "a rule note");
  ASSERT_EQ(customer.views.size(), 1u);
  EXPECT_EQ(customer.views[0].spec.when, "amount > 100");
  ASSERT_EQ(customer.automations.size(), 1u);
  ASSERT_EQ(customer.automations[0].steps.size(), 1u);
  EXPECT_EQ(customer.automations[0].steps[0].line, "step notify to owner: \"new {name}\"");
  ASSERT_EQ(parsed.summaries.size(), 1u);
  EXPECT_EQ(parsed.summaries[0].groupBy, "tier");
}

}  // namespace
}  // namespace corvanta
