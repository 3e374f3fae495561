/*
 * Renders models as outline text, parses the text again and compares the result with the reading
 * that outline_testing::expectedReading derives from the model itself. expectRoundTrip does this
 * for both layouts and leaves the comparison to expectSameReading. Several tests first pin the
 * exact written line and what is read from it, because a round trip alone does not show the
 * wording of the text. Two tests take another path: one parses hand-written choice tokens, the
 * other holds the shorter reading of parseOutlineShape against the full one.
 */
#include <gtest/gtest.h>

#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/render.h"
#include "expected_reading.h"
#include "model_generator.h"
#include "outline/readers.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

// Compares member by member, so a failure names the entity and the part that differs. The actual
// errors are held against an empty list, not against expected.errors: a text the writer made must
// be read without complaint.
void expectSameReading(const ParsedOutline& actual, const ParsedOutline& expected,
                       const std::string& text) {
  EXPECT_EQ(actual.errors, std::vector<std::string>{}) << text;
  EXPECT_EQ(actual.note, expected.note) << text;
  // The loop indexes actual.entities by the positions of expected, so a shorter list has to stop
  // here. ASSERT_EQ leaves just this function: the caller still goes on to its next layout.
  ASSERT_EQ(actual.entities.size(), expected.entities.size()) << text;
  for (std::size_t i = 0; i < expected.entities.size(); ++i) {
    const OutlineEntity& a = actual.entities[i];
    const OutlineEntity& e = expected.entities[i];
    EXPECT_EQ(a.name, e.name);
    EXPECT_EQ(a.kind, e.kind) << e.name;
    EXPECT_EQ(a.parent, e.parent) << e.name;
    EXPECT_EQ(a.note, e.note) << e.name;
    EXPECT_EQ(a.fields, e.fields) << e.name << "\n" << text;
    EXPECT_EQ(a.states, e.states) << e.name;
    EXPECT_EQ(a.transitions, e.transitions) << e.name;
    EXPECT_EQ(a.rules, e.rules) << e.name << "\n" << text;
    EXPECT_EQ(a.list, e.list) << e.name;
    EXPECT_EQ(a.views, e.views) << e.name << "\n" << text;
    EXPECT_EQ(a.automations, e.automations) << e.name << "\n" << text;
  }
  EXPECT_EQ(actual.summaries, expected.summaries) << text;
}

// The expected reading is made once, from the model and not from a text, so both layouts have to
// be read as the same thing.
void expectRoundTrip(const AppModel& model) {
  const ParsedOutline expected = outline_testing::expectedReading(model);
  for (OutlineLayout layout : {OutlineLayout::Compact, OutlineLayout::Expanded}) {
    const std::string text = outline(model, layout);
    SCOPED_TRACE(layout == OutlineLayout::Compact ? "compact" : "expanded");
    expectSameReading(parseOutline(text), expected, text);
  }
}

TEST(OutlineRoundTrip, ShopModel) { expectRoundTrip(corvanta::testing::shopModel()); }

TEST(OutlineRoundTrip, ShopModelWithNotesEverywhere) {
  AppModel model = corvanta::testing::shopModel();
  // The empty line in the middle has to come back as part of the note instead of ending it.
  model.note = "the shop\n\nkept by Ann";
  Entity& invoice = *model.entity("invoice");
  // The two blanks that start the second line belong to the note and must not be taken for the
  // indentation of the outline.
  invoice.note = "what we bill\n  indented line";
  invoice.field("total")->note = "sum of the lines\n  with tax";
  invoice.field("status")->note = "where the invoice is";
  invoice.states->transitions.back().note = "only when there is a total";
  invoice.rules[0].note = "no empty invoices";
  invoice.list->note = "newest first";
  invoice.views[1].setNote("for the weekly call");
  invoice.automations[0].note = "a friendly note";
  model.entity("payment")->note = "money in";
  model.summaries[1].note = "for the home page";
  expectRoundTrip(model);
}

TEST(OutlineRoundTrip, BracketsAndLineBreaksInRulesTransitionsAndMessages) {
  AppModel model = corvanta::testing::shopModel();
  Entity& invoice = *model.entity("invoice");
  // A line break would end the outline line, so the writer puts one blank in its place. "\r\n"
  // counts as a single break: "Hello\r\n[dear] " becomes "Hello [dear] ", with the blank at its
  // end kept before {customer.name}.
  invoice.rules[0].message = "lines [at least one]\nplease";
  invoice.states->transitions.back().whenText = "number != '[draft]'";
  invoice.automations[0].steps[0].message = {base::Json("Hello\r\n[dear] "),
                                             base::Json{{"text", "customer.name"}}};
  AutomationStep ask("ask");
  ask.message = {base::Json("Paid?\nSay \"yes\"")};
  invoice.automations[0].steps.push_back(ask);
  const std::string text = outline(model);
  EXPECT_NE(text.find("  rule has_lines: count(lines) > 0 else \"lines [at least one] please\"\n"),
            std::string::npos);
  EXPECT_NE(
      text.find("  transition send: draft>sent when number != '[draft]', requires customer\n"),
      std::string::npos);
  EXPECT_NE(text.find("    step notify to customer.email: \"Hello [dear] {customer.name}\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("    step ask: \"Paid? Say \\\"yes\\\"\"\n"), std::string::npos);
  const ParsedOutline parsed = parseOutline(text);
  EXPECT_EQ(parsed.errors, std::vector<std::string>{});
  // The reading holds the message as it was written, with the break already turned into a blank,
  // so it differs from the model's own message.
  const OutlineEntity& read = *parsed.entity("invoice");
  EXPECT_EQ(read.rules[0].message, "lines [at least one] please");
  EXPECT_EQ(read.transitions[0].when, "number != '[draft]'");
  // The body keeps its outer quotes and backslashes as they stand in the line. Index 2 is the step
  // added above, behind the two the shop automation has.
  EXPECT_EQ(read.automations[0].steps[2].body, "\"Paid? Say \\\"yes\\\"\"");
  expectRoundTrip(model);
}

TEST(OutlineRoundTrip, ExpandedFieldsThatHoldAKindBracket) {
  AppModel model = corvanta::testing::shopModel();
  Entity& customer = *model.entity("customer");
  // On a line of its own, source[log]* has the shape of an entity head called source of kind log,
  // as a head needs no blank before its bracket. The same goes for level[master]; both must stay
  // fields of customer.
  Field source("f900", "source", "choice");
  source.options = std::vector<std::string>{"log"};
  source.required = true;
  source.note = "where we met";
  Field level("f901", "level", "choice");
  level.options = std::vector<std::string>{"master"};
  Field label("f902", "label", "formula");
  label.formulaText = "if(name = '', '[log] none', name)";
  customer.fields.push_back(source);
  customer.fields.push_back(level);
  customer.fields.push_back(label);
  const std::string text = outline(model, OutlineLayout::Expanded);
  // One search over neighbouring lines pins three things together: the note stands right above its
  // field, each field has its own line, and the bracket inside the quoted text of the formula is
  // left alone.
  EXPECT_NE(text.find("\n  # where we met\n  source[log]*\n  level[master]\n"
                      "  label=if(name = '', '[log] none', name)\n"),
            std::string::npos)
      << text;
  expectRoundTrip(model);
}

TEST(OutlineRoundTrip, CreateStepWithoutValues) {
  AppModel model = corvanta::testing::shopModel();
  AutomationStep create("create");
  create.target = model.entity("payment")->id;
  model.entity("invoice")->automations[0].steps.push_back(create);
  const std::string text = outline(model);
  // With no values to write, the line ends in a colon and a blank.
  EXPECT_NE(text.find("\n    step create payment: \n"), std::string::npos) << text;
  const ParsedOutline parsed = parseOutline(text);
  EXPECT_EQ(parsed.errors, std::vector<std::string>{});
  const OutlineList<OutlineStep>& steps = parsed.entity("invoice")->automations[0].steps;
  ASSERT_EQ(steps.size(), 3u);
  // The whole step is compared: both optional members stay unset, and the line kept in the step
  // has lost the blank that was written after the colon.
  EXPECT_EQ(steps[2], (OutlineStep{StepAction::Create, "", "payment", std::nullopt, std::nullopt,
                                   "step create payment:"}));
  expectRoundTrip(model);
}

// Options holding "[", "]", "|", "," or a quote are written in single quotes
// and read back whole; once they were written bare and came back refused or
// split into other options.
TEST(OutlineRoundTrip, ChoiceOptionsWithBracketsBarsCommasAndQuotes) {
  AppModel model = corvanta::testing::shopModel();
  Field size("f900", "size", "choice");
  size.options = std::vector<std::string>{"Size [L]", "Yes, please", "a|b", "it's", "plain"};
  size.required = true;
  model.entity("customer")->fields.push_back(size);
  // A second field behind the choice shows where its token ends: were a comma or bracket inside
  // the quotes taken for a separator, this field would be lost or misread.
  model.entity("customer")->fields.emplace_back("f901", "after", "text");
  // A quote inside an option is doubled, so it's becomes 'it''s'; plain needs no quotes and stays
  // bare.
  EXPECT_EQ(fieldToken(size), "size['Size [L]'|'Yes, please'|'a|b'|'it''s'|plain]*");
  const ParsedOutline parsed = parseOutline(outline(model));
  EXPECT_EQ(parsed.errors, std::vector<std::string>{});
  const OutlineEntity& customer = *parsed.entity("customer");
  ASSERT_NE(customer.field("size"), nullptr);
  EXPECT_EQ(customer.field("size")->options, size.options);
  EXPECT_TRUE(customer.field("size")->required);
  EXPECT_NE(customer.field("after"), nullptr);
  expectRoundTrip(model);
}

// An option with a round bracket that does not pair would leave the field
// splitter inside the bracket to the end of the line, and the reader refused
// it: options with round brackets are written in quotes.
TEST(OutlineRoundTrip, ChoiceOptionsWithUnpairedRoundBrackets) {
  AppModel model = corvanta::testing::shopModel();
  Field step("f900", "step", "choice");
  // The brackets of "Size (L)" do pair and those of ")(" are equal in number, yet both are quoted:
  // a round bracket is enough, whether it pairs or not.
  step.options = std::vector<std::string>{"1) first", "2) second", "a)", ":-(", "Size (L)", ")("};
  model.entity("customer")->fields.push_back(step);
  model.entity("customer")->fields.emplace_back("f901", "note", "text");
  EXPECT_EQ(fieldToken(step), "step['1) first'|'2) second'|'a)'|':-('|'Size (L)'|')(']");
  const ParsedOutline parsed = parseOutline(outline(model));
  EXPECT_EQ(parsed.errors, std::vector<std::string>{});
  const OutlineEntity& customer = *parsed.entity("customer");
  ASSERT_NE(customer.field("step"), nullptr);
  EXPECT_EQ(customer.field("step")->options, step.options);
  EXPECT_NE(customer.field("note"), nullptr);
  expectRoundTrip(model);
}

TEST(OutlineRoundTrip, ChoiceOptionsAsWritten) {
  using Options = std::vector<std::string>;
  // Quoted options keep their characters, and a doubled quote gives one: 'a]'', b' reads as a]',
  // b. Unquoted ones are brought into the form of a name: it's gives it_s and c d gives cd. An
  // empty quoted option gives no option, and an unclosed quote does not swallow the bar behind it.
  const struct {
    const char* token;
    Options options;
  } cases[] = {
      {"x[ 'A, b' | c d ]", {"A, b", "cd"}},
      {"x['a]'', b']", {"a]', b"}},
      {"x['']", {}},
      {"x[it's|big]", {"it_s", "big"}},
      {"x['open|b]", {"open", "b"}},
      {"x['a' tail|b]", {"a_tail", "b"}},
  };
  for (const auto& c : cases) {
    // The field y behind the token makes the count of two fields below fail if the token ends too
    // early or too late.
    const ParsedOutline parsed = parseOutline(std::string("t [master] ") + c.token + ", y");
    EXPECT_EQ(parsed.errors, std::vector<std::string>{}) << c.token;
    ASSERT_EQ(parsed.entities.size(), 1u);
    ASSERT_EQ(parsed.entities[0].fields.size(), 2u) << c.token;
    EXPECT_EQ(parsed.entities[0].fields[0].options, c.options) << c.token;
  }
}

// The editor help reads only entities, fields and states; what it reads must
// equal the full reading of them.
TEST(OutlineRoundTrip, ShapeReadingEqualsTheFullReadingOfEntities) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const AppModel model = outline_testing::generatedModel(seed);
    for (OutlineLayout layout : {OutlineLayout::Compact, OutlineLayout::Expanded}) {
      const std::string text = outline(model, layout);
      ParsedOutline full = parseOutline(text);
      // Takes out of the full reading what the shape reading leaves out, so the entities can be
      // compared whole, notes included.
      for (OutlineEntity& entity : full.entities) {
        entity.transitions.clear();
        entity.rules.clear();
        entity.list.reset();
        entity.views.clear();
        entity.automations.clear();
      }
      EXPECT_EQ(detail::parseOutlineShape(text).entities, full.entities) << text;
    }
  }
}

TEST(OutlineRoundTrip, GeneratedModels) {
  for (std::uint32_t seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    expectRoundTrip(outline_testing::generatedModel(seed));
    // A failed assertion inside expectRoundTrip does not end this loop, so it is ended here at the
    // first failing seed, which the trace names.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace corvanta
