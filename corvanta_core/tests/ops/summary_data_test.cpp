/*
 * Tests summaries from both ends: the figures that summaryData reads from the shop's rows, and
 * what compileSummary accepts, refuses and rewrites. The helper builds a Summary by hand without
 * compiling it, so a test can run it directly, damage it first or pass it to the compiler.
 * Expected figures follow from the four invoices, with totals of 1300, 750, 0 and 4999.
 */
#include "corvanta_core/ops/summary_data.h"

#include <gtest/gtest.h>

#include "shop_tables.h"

namespace corvanta::testing {
namespace {

using base::Json;
using base::Null;
using base::SqlValue;
using Figures = std::vector<SummaryFigure>;

class SummaryDataTest : public ShopTablesTest {
 protected:
  // A summary of invoices: the measure's expression and filter parsed from
  // text ("" for none), grouped by the named field.
  Summary invoices(const char* fn, const char* expr, const char* filter = "",
                   const char* groupBy = nullptr, const char* period = nullptr) {
    Summary summary;
    summary.name = "s";
    // Must be the id of invoice, since the expression, filter and group field below are taken from
    // that entity.
    summary.entity = "e12";
    summary.fn = FnWord::fromText(fn);
    // Empty text leaves the expression unset, which is how a plain count of records is written.
    if (*expr != 0) summary.expr = tree("invoice", expr);
    if (*filter != 0) summary.filter = tree("invoice", filter);
    // The group is held by field id, not by name; the field must exist, as its pointer is followed
    // at once.
    if (groupBy != nullptr) summary.groupBy = entity("invoice").field(groupBy)->id;
    if (period != nullptr) summary.period = PeriodWord::fromText(period);
    return summary;
  }
  Figures data(const Summary& summary) { return summaryData(_db, model(), summary); }
};

TEST_F(SummaryDataTest, AnUngroupedSummaryGivesOneFigureWithoutKey) {
  // 1300 + 750 + 0 + 4999 = 7049.
  EXPECT_EQ(data(invoices("sum", "total")), (Figures{{Null{}, SqlValue{std::int64_t{7049}}}}));
  EXPECT_EQ(data(invoices("count", "")), (Figures{{Null{}, SqlValue{std::int64_t{4}}}}));
  EXPECT_EQ(data(invoices("max", "date")), (Figures{{Null{}, SqlValue{"2026-03-02"}}}));
}

TEST_F(SummaryDataTest, SumAndCountOverNoRecordsAreZero) {
  // Lines go before the invoices they point to through parent_id.
  _db.exec("DELETE FROM invoice_line; DELETE FROM invoice");
  EXPECT_EQ(data(invoices("sum", "total")), (Figures{{Null{}, SqlValue{std::int64_t{0}}}}));
  EXPECT_EQ(data(invoices("count", "")), (Figures{{Null{}, SqlValue{std::int64_t{0}}}}));
  // An average has no value without records, so it is compared with an empty value and not with 0.
  EXPECT_EQ(data(invoices("avg", "total")), (Figures{{Null{}, SqlValue{}}}));
}

TEST_F(SummaryDataTest, AFilterThatGivesNullLeavesTheRecordOut) {
  // Bob has no tier: his invoice is neither gold nor not gold.
  EXPECT_EQ(data(invoices("count", "", "customer.tier = 'gold'")),
            (Figures{{Null{}, SqlValue{std::int64_t{3}}}}));
  // Ann's three invoices fail the condition and Bob's gives null, so the count is 0 and not 1.
  EXPECT_EQ(data(invoices("count", "", "customer.tier != 'gold'")),
            (Figures{{Null{}, SqlValue{std::int64_t{0}}}}));
}

TEST_F(SummaryDataTest, GroupsByAFieldAndByADatePeriod) {
  // The figures are compared as a list, so the order by key counts as well.
  EXPECT_EQ(data(invoices("count", "", "", "status")),
            (Figures{{SqlValue{"draft"}, SqlValue{std::int64_t{1}}},
                     {SqlValue{"paid"}, SqlValue{std::int64_t{2}}},
                     {SqlValue{"sent"}, SqlValue{std::int64_t{1}}}}));
  // January adds 1300 and 750. February stays in the list with 0, because invoice 3 exists but has
  // no lines.
  EXPECT_EQ(data(invoices("sum", "total", "", "date", "month")),
            (Figures{{SqlValue{"2026-01"}, SqlValue{std::int64_t{2050}}},
                     {SqlValue{"2026-02"}, SqlValue{std::int64_t{0}}},
                     {SqlValue{"2026-03"}, SqlValue{std::int64_t{4999}}}}));
  // Grouping by a reference gives the id of the customer as key, not the name: customer 1 has
  // three invoices, customer 2 has one.
  EXPECT_EQ(data(invoices("count", "", "", "customer")),
            (Figures{{SqlValue{std::int64_t{1}}, SqlValue{std::int64_t{3}}},
                     {SqlValue{std::int64_t{2}}, SqlValue{std::int64_t{1}}}}));
}

TEST_F(SummaryDataTest, EveryPeriodHasItsKey) {
  // The first key comes from the earliest invoice, dated 2026-01-05. That day is a Monday and
  // falls in ISO week 2, so the W01 expected here counts weeks from the first Monday of the year
  // and is not the ISO number.
  const struct {
    const char* period;
    const char* firstKey;
  } cases[] = {{"day", "2026-01-05"}, {"week", "2026-W01"}, {"month", "2026-01"}, {"year", "2026"}};
  for (const auto& c : cases) {
    const Figures figures = data(invoices("count", "", "", "date", c.period));
    ASSERT_FALSE(figures.empty()) << c.period;
    EXPECT_EQ(figures.front().key, SqlValue{c.firstKey}) << c.period;
  }
}

TEST_F(SummaryDataTest, AYesNoGroupPutsEmptyAndNoTogether) {
  // Of the values 1, 0, NULL and 1, the NULL is counted under 0, giving two records on each side.
  EXPECT_EQ(data(invoices("count", "", "", "urgent")),
            (Figures{{SqlValue{std::int64_t{0}}, SqlValue{std::int64_t{2}}},
                     {SqlValue{std::int64_t{1}}, SqlValue{std::int64_t{2}}}}));
}

TEST_F(SummaryDataTest, TheStatementIsOneSelectOverTheCompiledParts) {
  Summary summary = invoices("count", "", "urgent", "date", "month");
  // The inner coalesce reads an empty yes/no field as no; the outer one turns a condition that
  // gives null into false. GROUP BY 1 refers to the first selected column, k.
  EXPECT_EQ(summarySql(model(), summary),
            "SELECT strftime('%Y-%m', t.\"date\") AS k, count(*) AS v FROM \"invoice\" t "
            "WHERE coalesce((coalesce(t.\"urgent\", 0)), 0) GROUP BY 1");
  // With a group field that is not in the model, the key and the GROUP BY both go, even though the
  // period is still set. The filter stays.
  summary.groupBy = "f999";
  EXPECT_EQ(
      summarySql(model(), summary),
      "SELECT count(*) AS v FROM \"invoice\" t WHERE coalesce((coalesce(t.\"urgent\", 0)), 0)");
}

TEST_F(SummaryDataTest, AGoneEntityIsAFormulaError) {
  Summary summary = invoices("count", "");
  // An id that no entity has must raise an error rather than give an empty list.
  summary.entity = "e404";
  EXPECT_THROW(data(summary), FormulaError);
}

TEST_F(SummaryDataTest, CompileRenewsResultAndTexts) {
  // A count is an integer whatever it counts, an average of whole numbers is decimal, and sum, min
  // and max take the type of their expression. The text is written anew from the tree, so "total /
  // 2" becomes "total/2".
  const struct {
    const char* fn;
    const char* expr;
    const char* result;
    const char* exprText;
  } cases[] = {
      {"count", "", "integer", nullptr},  {"count", "customer.name", "integer", "customer.name"},
      {"sum", "total", "money", "total"}, {"avg", "number", "decimal", "number"},
      {"min", "date", "date", "date"},    {"max", "total / 2", "money", "total/2"},
  };
  for (const auto& c : cases) {
    Summary summary = invoices(c.fn, c.expr);
    // A wrong result set on purpose: the check passes only if compiling replaces it.
    summary.result = "text";
    compileSummary(model(), entity("invoice"), summary);
    EXPECT_EQ(summary.result, c.result) << c.fn << " " << c.expr;
    EXPECT_EQ(summary.exprText.value_or("(none)"), c.exprText ? c.exprText : "(none)");
  }
}

TEST_F(SummaryDataTest, CompileRefusesWhatCannotWork) {
  // Each of these parses, so the refusal comes from compiling. A date needs a period to group by,
  // a status must not have one, and a number cannot group at all.
  const struct {
    Summary summary;
    const char* message;
  } cases[] = {
      {invoices("sum", ""), "sum needs something to take, e.g. sum(total)"},
      {invoices("sum", "status"), "sum needs numbers, not text"},
      {invoices("avg", "urgent"), "avg needs numbers, not boolean"},
      {invoices("max", "customer.name"), "max needs numbers or dates, not text"},
      {invoices("count", "", "total"),
       "a condition must be yes or no, such as total > 0; this one is money"},
      {invoices("count", "", "", "date"), "its group field is gone or can no longer group"},
      {invoices("count", "", "", "status", "month"),
       "its group field is gone or can no longer group"},
      {invoices("count", "", "", "number"), "its group field is gone or can no longer group"},
  };
  // Taken by value because compileSummary changes the summary it is given, while the cases are
  // const.
  for (auto c : cases) {
    try {
      compileSummary(model(), entity("invoice"), c.summary);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const FormulaError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(SummaryDataTest, CompileRendersTheFilterWithCurrentNames) {
  Summary summary = invoices("count", "", "total>100 and urgent");
  summary.filterText = "old";
  compileSummary(model(), entity("invoice"), summary);
  EXPECT_EQ(summary.filterText, "total>100 and urgent");
  // Only the model is renamed. The filter is a tree rather than text, so the next compile writes
  // it with the new name.
  entity("invoice").field("urgent")->name = "rush";
  compileSummary(model(), entity("invoice"), summary);
  EXPECT_EQ(summary.filterText, "total>100 and rush");
}

}  // namespace
}  // namespace corvanta::testing
