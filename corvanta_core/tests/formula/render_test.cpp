/*
 * Checks the way back from stored formula trees to text, and what a formula reads. Trees built by
 * hand pin the exact output; written and generated formulas are parsed, rendered and parsed again,
 * and the two trees must match. Further tests cover the fields and reverse links a tree depends
 * on. Trees name fields by id, so rendering one needs the model and the entity it belongs to.
 */
#include <random>

#include <gtest/gtest.h>

#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/formula/syntax.h"
#include "corvanta_core/formula/upkeep.h"
#include "formula_fixture.h"

using namespace corvanta;
using base::Json;
namespace f = corvanta::formula;

namespace {

Json ref(const char* id) { return f::path({id}); }
Json bin(const char* op, Json a, Json b) {
  return f::op(op, Json::array({std::move(a), std::move(b)}));
}
// Unary minus is stored as neg, apart from the two-operand -, which is how -(total+amount_due)
// differs from a subtraction.
Json un(const char* op, Json a) { return f::op(op, Json::array({std::move(a)})); }

// A random formula on invoice from names, literals, aggregates (through the
// lines, the payments and the member shortcut), functions and operators.
std::string generatedFormula(std::mt19937& random, int depth) {
  static const char* const kLeaves[] = {"total",         "amount_due",           "1",   "2.5",
                                        "customer.name", "customer.region.name", "'x'", "today"};
  static const char* const kAggregates[] = {
      "sum(lines.amount)", "count(lines)",       "avg(amount)",
      "min(lines.qty)",    "max(qty)",           "count(payments)",
      "sum(paid)",         "max(payments.paid)", "sum(lines.qty * lines.amount)"};
  static const char* const kOps[] = {"+", "-", "*", "/", "=", "<", ">=", "and", "or"};
  auto pick = [&random](const auto& items) {
    return std::string(items[random() % std::size(items)]);
  };
  // Depth falls by one per nested call, so the recursion ends here with a single name, literal or
  // aggregate.
  if (depth == 0) return random() % 2 == 0 ? pick(kLeaves) : pick(kAggregates);
  switch (random() % 5) {
    case 0:
      return "(" + generatedFormula(random, depth - 1) + ")";
    case 1:
      return "(not " + generatedFormula(random, depth - 1) + ")";
    case 2:
      return "coalesce(" + generatedFormula(random, depth - 1) + ", " +
             generatedFormula(random, depth - 1) + ")";
    default:
      // Comparisons do not chain, so each operation gets its parentheses;
      // the renderer keeps only those that are needed.
      return "(" + generatedFormula(random, depth - 1) + " " + pick(kOps) + " " +
             generatedFormula(random, depth - 1) + ")";
  }
}

}  // namespace

TEST(FormulaRender, ParenthesesAndBlanks) {
  AppModel model = formula_testing::formulaModel();
  const Entity& invoice = *model.entity("invoice");
  // a = total, b = amount_due, c = number
  Json a = ref("f9"), b = ref("f12"), c = ref("f13");
  struct Case {
    Json tree;
    const char* text;
  };
  // A right operand of equal binding keeps its parentheses unless both operators are +: with 10, 4
  // and 1, a - (b - c) is 7 but 10 - 4 - 1 is 5, while a + (b + c) needs none. A left operand such
  // as (a - b) - c needs none either, except under =, because comparisons do not chain.
  // Whole-valued doubles keep their decimal point (3.0), which tells them from integers, and very
  // large or small numbers are written without an exponent. A path with an unknown id, or an
  // unknown kind of node, renders as a question mark.
  const Case cases[] = {
      {bin("-", a, bin("-", b, c)), "total-(amount_due-number)"},
      {bin("-", bin("-", a, b), c), "total-amount_due-number"},
      {bin("-", a, bin("+", b, c)), "total-(amount_due+number)"},
      {bin("+", a, bin("+", b, c)), "total+amount_due+number"},
      {bin("*", bin("+", a, b), c), "(total+amount_due)*number"},
      {bin("/", a, bin("*", b, c)), "total/(amount_due*number)"},
      {un("not", bin("and", a, b)), "not (total and amount_due)"},
      {bin("and", a, un("not", b)), "total and not amount_due"},
      {un("neg", bin("+", a, b)), "-(total+amount_due)"},
      {bin("and", bin("or", a, b), c), "(total or amount_due) and number"},
      // Equal binding with a different operator on the right keeps its parentheses.
      {bin("+", a, bin("-", b, c)), "total+(amount_due-number)"},
      {bin("*", a, bin("/", b, c)), "total*(amount_due/number)"},
      {bin("=", bin("=", a, b), c), "(total=amount_due)=number"},
      {bin(">=", a, f::num(std::int64_t{100})), "total>=100"},
      {bin("*", ref("f9"), f::num(2.5)), "total*2.5"},
      {f::num(3.0), "3.0"},
      {f::num(0.5), "0.5"},
      {f::num(std::int64_t{-7}), "-7"},
      {f::num(1e21), "1000000000000000000000.0"},
      {f::num(1.5e-7), "0.00000015"},
      {f::str("it's"), "'it''s'"},
      {f::boolean(true), "true"},
      {f::fn("today", Json::array()), "today()"},
      {f::fn("coalesce", Json::array({a, f::num(std::int64_t{0})})), "coalesce(total, 0)"},
      {f::fn("sum", Json::array({f::path({"~f17", "f18"})})), "sum(payments.paid)"},
      {f::path({"f10", "f7", "f4"}), "customer.region.name"},
      {f::path({"f10", "f99"}), "?"},
      {f::path({"~f404"}), "?"},
      {Json{{"k", "weird"}}, "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderFormula(model, invoice, c.tree), c.text) << base::dumpCompact(c.tree);
  }
}

TEST(FormulaRender, TextTreeTextTreeRoundTrip) {
  AppModel model = formula_testing::formulaModel();
  const Entity& invoice = *model.entity("invoice");
  const char* formulas[] = {
      "total - (amount_due - number)",
      "total + (amount_due - number)",
      "(total + 1) * 2",
      "not (total > 1 and number = 'x')",
      "-(total + 1)",
      "total * -amount_due",
      "total - -5",
      "if(total > 100, 'big', 'small')",
      "sum(lines.amount) / count(lines)",
      "customer.region.country.name = 'NL' or not customer.city = ''",
      "(total = 1) = true",
      "coalesce(amount_due, 0.0) >= 2.50",
      "today()",
      "days_between(today, now)",
      "total / (amount_due / 2)",
      "not not total",
      "(not total) = false",
      "number = 'it''s'",
      // Other spellings of names and functions render as stored.
      "sum(amount) + count(payment) + ifnull(Open_Amount, 0)",
      "customer_id.name = 'x'",
  };
  for (const char* text : formulas) {
    SCOPED_TRACE(text);
    Json first = parseFormula(model, invoice, text);
    // The result is not compared with the source text, because rendering may change blanks and
    // spelling: Open_Amount comes back as amount_due. Rendering the second tree must then repeat
    // this text exactly.
    std::string rendered = renderFormula(model, invoice, first);
    Json second = parseFormula(model, invoice, rendered);
    EXPECT_EQ(base::dumpCompact(second), base::dumpCompact(first)) << rendered;
    EXPECT_EQ(renderFormula(model, invoice, second), rendered);
  }
}

TEST(FormulaRender, GeneratedFormulasWithAggregatesRoundTrip) {
  AppModel model = formula_testing::formulaModel();
  const Entity& invoice = *model.entity("invoice");
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    // Seeds 1 to 300 give depths 0 to 3, 75 of each, so single names are tested as well as nested
    // operations.
    const std::string text = generatedFormula(random, static_cast<int>(seed % 4));
    SCOPED_TRACE(text);
    Json first;
    try {
      first = parseFormula(model, invoice, text);
    } catch (const FormulaError& e) {
      // Only lists outside an aggregate may be refused (sum(lines.qty * lines.amount) is one).
      EXPECT_NE(std::string(e.what()).find("is a list"), std::string::npos) << e.what();
      // A refused formula has no tree to render. An error with other wording is recorded as a
      // failure, yet the loop still goes on to the next seed.
      continue;
    }
    const std::string rendered = renderFormula(model, invoice, first);
    Json second = parseFormula(model, invoice, rendered);
    EXPECT_EQ(base::dumpCompact(second), base::dumpCompact(first)) << rendered;
    EXPECT_EQ(renderFormula(model, invoice, second), rendered);
  }
}

TEST(FormulaRender, DeepTreesAreRefusedNotACrash) {
  AppModel model = formula_testing::formulaModel();
  Json deep = ref("f9");
  for (int i = 0; i < 1000; ++i) {
    // Moves the tree so far into its new parent instead of copying it at each level; the result is
    // total under 1000 negations.
    Json operands = Json::array();
    operands.push_back(std::move(deep));
    deep = f::op("neg", std::move(operands));
  }
  try {
    renderFormula(model, *model.entity("invoice"), deep);
    // Reached only when nothing was thrown. FAIL records the failure and returns from the test.
    FAIL();
  } catch (const FormulaError& e) {
    EXPECT_STREQ(e.what(), "the formula is nested too deeply");
  }
}

TEST(FormulaReads, FieldsRead) {
  AppModel model = formula_testing::formulaModel();
  const Entity& invoice = *model.entity("invoice");
  // A path counts by its first step, so customer.city is read as customer. total stands twice in
  // the formula but once in the result, and count(payments) adds nothing, as payments is a reverse
  // link and not a field of invoice.
  Json check = parseFormula(
      model, invoice, "customer.city = 'Oslo' and total > 10 or total < 0 and count(payments) > 0");
  EXPECT_EQ(fieldsRead(invoice, check), (std::vector<std::string>{"customer", "total"}));
}

TEST(FormulaReads, ReverseLinksThroughFormulaFieldsEachWalkedOnce) {
  AppModel model = formula_testing::formulaModel();
  Entity& invoice = *model.entity("invoice");
  // Two formula fields that read each other.
  Field one("f41", "one", "formula");
  Field two("f42", "two", "formula");
  one.formula = bin("+", ref("f42"), f::fn("count", Json::array({f::path({"~f17"})})));
  two.formula = bin("+", ref("f41"), ref("f9"));
  // push_back stores copies, so the formulas have to be set before this point.
  invoice.fields.push_back(one);
  invoice.fields.push_back(two);
  // The walk from f42 goes to f41, finds the count over ~f17 and meets f42 again, where it must
  // stop or it would never end. The result holds the link's id without the ~ mark.
  EXPECT_EQ(reverseLinksRead(invoice, bin(">", ref("f42"), f::num(std::int64_t{0}))),
            (std::set<std::string>{"f17"}));
  EXPECT_TRUE(reverseLinksRead(invoice, ref("f9")).empty());
}

TEST(FormulaReads, OwnerOfField) {
  AppModel model = formula_testing::formulaModel();
  // f17 sits on payment, so payment comes first in the result. An id that no entity holds gives a
  // result that tests false, which is why ASSERT_TRUE comes before the dereference.
  auto owner = ownerOfField(model, "f17");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->first->name, "payment");
  EXPECT_EQ(owner->second->name, "invoice");
  EXPECT_FALSE(ownerOfField(model, "f404"));
}
