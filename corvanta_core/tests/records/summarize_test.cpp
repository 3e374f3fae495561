/*
 * Runs summaries over invoices and checks the single figure or the labelled groups they give. A
 * helper builds each Summary from a function, a grouping field and a period, and another flattens
 * the groups to "label=value" texts, so that order, labels and filled gaps are compared together.
 * Amounts are in hundredths of the currency unit.
 */
#include <gtest/gtest.h>

#include "records/records_fixture.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class SummarizeTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    exec(
        "INSERT INTO customer (id, name) VALUES (1, 'bob'), (2, 'Alice'), (3, NULL);"
        "INSERT INTO region (id, name) VALUES (1, 'north')");
  }

  void addInvoices() {
    // The totals come from the lines: 1 x 100, 2 x 100 and 1 x 700 for invoices 1 to 3. Invoices 4
    // and 5 have no lines and count as 0 in averages. Invoice 4 has no date and invoice 5 no
    // status.
    exec(
        "INSERT INTO invoice (id, number, date, customer_id, status) VALUES "
        "(1, 1, '2024-01-05', 1, 'draft'), (2, 2, '2024-03-01', 2, 'paid'), "
        "(3, 3, '2024-03-20', 1, 'sent'), (4, 4, NULL, 3, 'archived'), (5, 5, '2024-03-02', 2, "
        "NULL);"
        "INSERT INTO invoice_line (parent_id, position, qty, price) VALUES "
        "(1, 1, 1, 100), (2, 1, 2, 100), (3, 1, 1, 700)");
  }

  static Summary summary(const char* fn, std::optional<std::string> groupBy = std::nullopt,
                         std::optional<std::string> period = std::nullopt) {
    Summary s;
    s.name = "s";
    s.entity = "e12";
    s.fn = FnWord::fromText(fn);
    // A count needs no expression; the other functions work on f23, the invoice total.
    if (std::string(fn) != "count") {
      s.expr = pathAst({"f23"});
      s.result = "money";
    }
    s.groupBy = std::move(groupBy);
    if (period) s.period = PeriodWord::fromText(*period);
    return s;
  }

  // "label=value" of each group.
  std::vector<std::string> groups(const Summary& s) {
    std::vector<std::string> out;
    for (const SummaryGroup& group : _records->summarize(s).groups)
      out.push_back(group.label + "=" + base::dumpCompact(group.value));
    return out;
  }
  using Texts = std::vector<std::string>;
};

TEST_F(SummarizeTest, AnEmptyEntityCountsZeroAndHasNoAverage) {
  // Over no rows a count and a sum are 0, but the rest have no value and are written as a dash.
  EXPECT_EQ(_records->summarize(summary("count")).value, 0);
  EXPECT_EQ(_records->summarize(summary("sum")).value, 0);
  for (const char* fn : {"avg", "min", "max"}) {
    const SummaryResult result = _records->summarize(summary(fn));
    EXPECT_TRUE(result.value.is_null()) << fn;
    EXPECT_TRUE(result.groups.empty());
    EXPECT_EQ(result.format(result.value, "EUR"), "\u2013");
  }
}

TEST_F(SummarizeTest, UngroupedGivesTheFigure) {
  addInvoices();
  const SummaryResult result = _records->summarize(summary("sum"));
  EXPECT_EQ(result.entity.name, "invoice");
  // 100 + 200 + 700 = 1000, which is 10.00 in currency units.
  EXPECT_EQ(result.value, 1000);
  EXPECT_EQ(result.format(result.value, "EUR"), "EUR 10.00");
  EXPECT_EQ(result.magnitude(result.value), 10.0);
}

TEST_F(SummarizeTest, StatusGroupsFollowTheFlowThenUnknownThenNone) {
  addInvoices();
  EXPECT_EQ(groups(summary("count", "f24")),
            (Texts{"Draft=1", "Sent=1", "Paid=1", "Archived=1", "No status=1"}));
}

TEST_F(SummarizeTest, MonthsAreFilledForCountsButNotForAverages) {
  addInvoices();
  // February has no invoice and is filled with 0. The group without a date comes last and takes no
  // part in the filling.
  EXPECT_EQ(groups(summary("count", "f14", "month")),
            (Texts{"Jan 2024=1", "Feb 2024=0", "Mar 2024=3", "No date=1"}));
  // March holds totals 200, 700 and 0, so 900 / 3 = 300.0. February is left out, since an average
  // of nothing is not 0.
  EXPECT_EQ(groups(summary("avg", "f14", "month")),
            (Texts{"Jan 2024=100.0", "Mar 2024=300.0", "No date=0.0"}));
}

TEST_F(SummarizeTest, WeeksAreLabelledAndNeverFilled) {
  addInvoices();
  // March 1 and 2 both fall in week 9. The empty weeks between the groups do not appear.
  EXPECT_EQ(groups(summary("count", "f14", "week")),
            (Texts{"Week 1, 2024=1", "Week 9, 2024=2", "Week 12, 2024=1", "No date=1"}));
}

TEST_F(SummarizeTest, DaysAndYearsAreFilledWithinTheirLimits) {
  exec(
      "INSERT INTO invoice (id, date) VALUES (1, '2022-05-01'), (2, '2024-05-01'), "
      "(3, '2024-05-03')");
  // These invoices have no lines, so every sum is 0; the year 2023 is there only through filling.
  EXPECT_EQ(groups(summary("sum", "f14", "year")), (Texts{"2022=0", "2023=0", "2024=0"}));
  // From 2022-05-01 to 2024-05-03 is more than 366 days: left as it is.
  EXPECT_EQ(groups(summary("count", "f14", "day")),
            (Texts{"2022-05-01=1", "2024-05-01=1", "2024-05-03=1"}));
  // Without the 2022 invoice the span is three days, short enough for May 2 to be filled in.
  exec("DELETE FROM invoice WHERE id = 1");
  EXPECT_EQ(groups(summary("count", "f14", "day")),
            (Texts{"2024-05-01=1", "2024-05-02=0", "2024-05-03=1"}));
}

TEST_F(SummarizeTest, LinkGroupsGoByTitleAndAnUntitledRecordByItsId) {
  addInvoices();
  // Customer 3 has no name and is shown as #3. Invoices 1 and 3 belong to bob, 2 and 5 to Alice.
  EXPECT_EQ(groups(summary("count", "f15")), (Texts{"#3=1", "Alice=2", "bob=2"}));
}

}  // namespace
}  // namespace corvanta::testing
