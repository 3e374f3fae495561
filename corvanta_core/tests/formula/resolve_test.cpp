/*
 * Checks how formula text becomes a tree of field ids, and the exact wording when it is refused.
 * The helper resolved turns both outcomes of parseFormula into one string, so a table can hold
 * trees and errors side by side. Tests that need another shape add fields to their own copy of the
 * model before resolving. The last test hands a ready-made tree straight to resolveFormula
 * instead.
 */
#include "corvanta_core/formula/resolve.h"

#include <gtest/gtest.h>

#include "corvanta_core/formula/syntax.h"
#include "formula_fixture.h"

using namespace corvanta;

namespace {

// The leading ! marks a refusal; a dumped tree starts with a brace, so the two cannot be confused.
// Only FormulaError becomes text, and another exception fails the test. The entity name must exist
// in the model, because the lookup's result is dereferenced directly.
std::string resolved(const AppModel& model, const char* entity, const char* text) {
  try {
    return base::dumpCompact(parseFormula(model, *model.entity(entity), text));
  } catch (const FormulaError& e) {
    return std::string("!") + e.what();
  }
}

// The segments are already JSON text, such as ["f9"], and must have no blanks, to match the
// compact dump.
std::string pathOf(const char* segments) {
  return std::string(R"({"k":"path","s":)") + segments + "}";
}

// Part of an expected error message, so order and commas count: a function added to that message
// must be added here in the same place.
const char* kAllFunctions =
    "if, coalesce, is_blank, round, abs, floor, ceil, min, max, sum, count, avg, concat, upper, "
    "lower, len, contains, today, now, days_between, add_days, year, month";

}  // namespace

TEST(FormulaResolve, NamesPathsAndLists) {
  AppModel model = formula_testing::formulaModel();
  struct Case {
    const char* text;
    std::string expected;
  };
  // A path may pass three links: customer, region and country give f10, f7 and f5 before f2, while
  // continent would be a fourth. A bare name inside an aggregate falls back to a list's field when
  // the entity has none of its own: sum(amount) finds f16 through f11, but sum(total) stays on f9.
  // The fallback does not reach into an expression such as qty * amount. max takes a list only as
  // its sole argument; with a second one, lines.amount is refused.
  const Case cases[] = {
      {"total", pathOf(R"(["f9"])")},
      {"Total", pathOf(R"(["f9"])")},
      {"open_amount", pathOf(R"(["f12"])")},
      {"customer.name", pathOf(R"(["f10","f6"])")},
      {"customer_id.name", pathOf(R"(["f10","f6"])")},
      {"customer.region.name", pathOf(R"(["f10","f7","f4"])")},
      {"customer.region.country.name", pathOf(R"(["f10","f7","f5","f2"])")},
      {"customer.region.country.continent.name",
       "!customer.region.country.continent.name goes through too many links"},
      {"customer", "!customer is a link; name one of its fields, e.g. customer.name"},
      {"total.x", "!total is not a link, so \"total.x\" cannot go through it"},
      {"lines.amount",
       "!lines.amount is a list: use it inside sum, count, avg, min or max, e.g. "
       "sum(lines.amount)"},
      {"lines",
       "!lines is a list: use it inside sum, count, avg, min or max, e.g. sum(lines.amount)"},
      {"sum(lines.amount)", R"({"k":"fn","f":"sum","a":[{"k":"path","s":["f11","f16"]}]})"},
      {"sum(amount)", R"({"k":"fn","f":"sum","a":[{"k":"path","s":["f11","f16"]}]})"},
      {"sum(total)", R"({"k":"fn","f":"sum","a":[{"k":"path","s":["f9"]}]})"},
      {"sum(lines.qty * lines.amount)",
       "!lines.qty is a list: use it inside sum, count, avg, min or max, e.g. sum(lines.qty)"},
      {"sum(qty * amount)",
       "!no field \"qty\" on invoice. fields: total, customer, lines, amount_due, number. lists: "
       "lines, payments"},
      {"count(lines)", R"({"k":"fn","f":"count","a":[{"k":"path","s":["f11"]}]})"},
      {"count(items)", R"({"k":"fn","f":"count","a":[{"k":"path","s":["f11"]}]})"},
      {"count(line)", R"({"k":"fn","f":"count","a":[{"k":"path","s":["f11"]}]})"},
      {"count(invoice_line)", R"({"k":"fn","f":"count","a":[{"k":"path","s":["f11"]}]})"},
      {"count(payments)", R"({"k":"fn","f":"count","a":[{"k":"path","s":["~f17"]}]})"},
      {"count(payment)", R"({"k":"fn","f":"count","a":[{"k":"path","s":["~f17"]}]})"},
      {"sum(payments.paid)", R"({"k":"fn","f":"sum","a":[{"k":"path","s":["~f17","f18"]}]})"},
      {"sum(paid)", R"({"k":"fn","f":"sum","a":[{"k":"path","s":["~f17","f18"]}]})"},
      {"sum(lines.payments)",
       "!no field \"payments\" on invoice_line. fields: product, qty, amount"},
      {"sum(amount.x)", "!amount is not a link"},
      {"today", R"({"k":"fn","f":"today","a":[]})"},
      {"Today", R"({"k":"fn","f":"today","a":[]})"},
      {"current_date", R"({"k":"fn","f":"today","a":[]})"},
      {"NOW", R"({"k":"fn","f":"now","a":[]})"},
      {"ifnull(total, 0)",
       R"({"k":"fn","f":"coalesce","a":[{"k":"path","s":["f9"]},{"k":"num","v":0}]})"},
      {"date()", R"({"k":"fn","f":"today","a":[]})"},
      {"date(total)", std::string("!no function \"date\". functions: ") + kAllFunctions},
      {"foo(total)", std::string("!no function \"foo\". functions: ") + kAllFunctions},
      {"max(total, 0)", R"({"k":"fn","f":"max","a":[{"k":"path","s":["f9"]},{"k":"num","v":0}]})"},
      {"max(lines.amount)", R"({"k":"fn","f":"max","a":[{"k":"path","s":["f11","f16"]}]})"},
      {"max(lines.amount, 0)",
       "!lines.amount is a list: use it inside sum, count, avg, min or max, e.g. "
       "sum(lines.amount)"},
      {"nothing + 1",
       "!no field \"nothing\" on invoice. fields: total, customer, lines, amount_due, number. "
       "lists: lines, payments"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(model, "invoice", c.text), c.expected) << c.text;
}

TEST(FormulaResolve, AFieldNamedTodayWinsOverTheFunction) {
  AppModel model = formula_testing::formulaModel();
  // Without parentheses, today could mean the function or this field; the entity's own field takes
  // precedence.
  model.entity("invoice")->fields.push_back(formula_testing::field("f30", "today", "date"));
  EXPECT_EQ(resolved(model, "invoice", "today"), pathOf(R"(["f30"])"));
}

TEST(FormulaResolve, TwoLinksFromOneEntityHideTheReverseList) {
  AppModel model = formula_testing::formulaModel();
  // payment now links to invoice through both f17 and f31, so payments no longer names a single
  // list, and it drops out of the lists in the message as well.
  model.entity("payment")->fields.push_back(
      formula_testing::field("f31", "refund_of", "ref", "invoice"));
  EXPECT_EQ(
      resolved(model, "invoice", "count(payments)"),
      "!no field \"payments\" on invoice. fields: total, customer, lines, amount_due, number. "
      "lists: lines");
}

TEST(FormulaResolve, TwoListsInOnePath) {
  AppModel model = formula_testing::formulaModel();
  model.entity("invoice_line")
      ->fields.push_back(formula_testing::field("f32", "tags", "ref", "region"));
  // Setting many turns the link into a list, so lines.tags would go through two: the invoice's
  // lines and then each line's tags.
  model.entity("invoice_line")->fields.back().many = true;
  EXPECT_EQ(resolved(model, "invoice", "count(lines.tags)"),
            "!lines.tags goes through two lists; a formula takes one");
}

TEST(FormulaResolve, MemberShortcutTakesOnlyAPlainFieldOfOneList) {
  AppModel model = formula_testing::formulaModel();
  // Through the customer's invoices, "lines" is a second list.
  EXPECT_EQ(resolved(model, "customer", "count(lines) > 0"),
            "!no field \"lines\" on customer. fields: name, region, city. lists: invoices");
  // Through the region's customers, "region" is a link.
  EXPECT_EQ(resolved(model, "region", "count(region)"),
            "!no field \"region\" on region. fields: name, country. lists: customers");
  // customer has no total of its own, but the invoices that point at it through f10 do; hence ~f10
  // and then f9.
  EXPECT_EQ(resolved(model, "customer", "sum(total)"),
            R"({"k":"fn","f":"sum","a":[{"k":"path","s":["~f10","f9"]}]})");
}

TEST(FormulaResolve, LinkToAMissingEntityIsAnError) {
  AppModel model = formula_testing::formulaModel();
  // The missing target is reported when a path tries to go through the link.
  model.entity("invoice")->fields.push_back(
      formula_testing::field("f33", "ghost", "ref", "nowhere"));
  EXPECT_EQ(resolved(model, "invoice", "ghost.name"),
            "!ghost links to nowhere, which is not in the model");
}

TEST(FormulaResolve, StoredTreesNestedTooDeeplyAreRefused) {
  AppModel model = formula_testing::formulaModel();
  base::Json tree = formula::num(std::int64_t{1});
  for (int i = 0; i < 1000; ++i) {
    base::Json operands = base::Json::array();
    operands.push_back(std::move(tree));
    tree = formula::op("neg", std::move(operands));
  }
  // This tree never passes the parser, so resolveFormula has to refuse the depth itself, with a
  // FormulaError in place of unbounded recursion.
  EXPECT_THROW(resolveFormula(model, *model.entity("invoice"), tree), FormulaError);
}
