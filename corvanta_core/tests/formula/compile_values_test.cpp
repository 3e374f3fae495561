// Compiled formulas run on a real SQLite database give the values a person
// expects from each function and operator.

#include <gtest/gtest.h>

#include <cmath>

#include "compile_fixture.h"

using namespace corvanta;
using namespace corvanta::formula_testing;
using base::Null;
using base::SqlValue;

namespace {

// GoogleTest builds a new fixture object for each test, so the price updates in the last test stay
// in their own in-memory database. createTables runs in the constructor body, once db is open.
class FormulaValues : public ::testing::Test {
 protected:
  FormulaValues() : db(":memory:"), model(compileModel()) { createTables(db); }
  SqlValue value(const char* entity, std::int64_t id, const char* text) {
    return evaluate(db, model, entity, id, text);
  }
  base::Database db;
  AppModel model;
};

// These helpers fix which alternative of the variant is expected. Equality compares the
// alternative as well as the value, so i(3) does not match a double 3.0 and the table states
// result types too.
SqlValue i(std::int64_t v) { return v; }
SqlValue d(double v) { return v; }
SqlValue s(const char* v) { return std::string(v); }

}  // namespace

TEST_F(FormulaValues, OperatorsFunctionsAndMissingValues) {
  struct Case {
    const char* entity;
    std::int64_t id;
    const char* text;
    SqlValue expected;
  };
  // Money comes back as whole cents. Item 1's price is 1234: price + 1 scales the literal to 100
  // cents and gives 1334, while price * 2 leaves the factor alone and gives 2468. Item 2 has no
  // qty, which counts as zero in qty + 1 but stays missing in qty * 2. With nothing to add up,
  // invoice 2 gives a sum of 0 but an avg of Null.
  const Case cases[] = {
      {"item", 1, "price + 1", i(1334)},
      {"item", 1, "price * 2", i(2468)},
      {"item", 1, "price > 5", i(1)},
      {"item", 1, "price > 13", i(0)},
      {"item", 2, "qty + 1", i(1)},
      {"item", 2, "qty * 2", Null{}},
      {"item", 1, "1 / 0", Null{}},
      {"item", 1, "7 / 2", d(3.5)},
      {"item", 1, "due + 7", s("2026-03-17")},
      {"item", 1, "due - -3", s("2026-03-13")},
      {"item", 1, "due - 7", s("2026-03-03")},
      {"item", 1, "due - other_date", i(9)},
      {"item", 1, "add_days(due, -3)", s("2026-03-07")},
      {"item", 1, "days_between(other_date, due)", i(9)},
      {"item", 1, "year(paid_at)", i(2026)},
      {"item", 1, "month(due)", i(3)},
      {"item", 1, "paid_at + 1", s("2026-03-11T08:30:00.000Z")},
      {"item", 2, "flag", i(0)},
      {"item", 2, "total > 1", Null{}},
      {"item", 1, "round(2.5)", i(3)},
      {"item", 1, "round(price)", i(1200)},
      {"item", 1, "round(total, 0)", d(8.0)},
      {"item", 1, "floor(-2.5)", i(-3)},
      {"item", 1, "ceil(2.1)", i(3)},
      {"item", 1, "ceil(-2.1)", i(-2)},
      {"item", 1, "floor(price)", i(1200)},
      {"item", 1, "ceil(price)", i(1300)},
      {"item", 1, "abs(-4)", i(4)},
      {"item", 1, "concat('a', 1, flag, price)", s("a1yes12.34")},
      {"item", 2, "concat('a', name, price)", s("a")},
      {"item", 1, "len(price)", i(4)},
      {"item", 1, "contains(name, '')", i(1)},
      {"item", 1, "contains(name, 'am')", i(1)},
      {"item", 1, "upper(name)", s("LAMP")},
      {"item", 1, "is_blank(name)", i(0)},
      {"item", 2, "is_blank(name)", i(1)},
      {"item", 2, "coalesce(qty, 5)", i(5)},
      {"item", 1, "min(price, qty)", i(300)},
      {"item", 1, "max(due, other_date)", s("2026-03-10")},
      {"item", 1, "if(flag, price, 1)", i(1234)},
      {"item", 2, "if(flag, price, 1)", i(100)},
      {"item", 1, "rate * 100", d(15.0)},
      {"item", 1, "customer.region.country.name", s("Norway")},
      {"item", 1, "count(regions)", i(2)},
      {"item", 1, "sum(customer.invoices.total)", d(100.5)},
      {"item", 1, "max(regions.name)", s("South")},
      {"invoice", 1, "sum(lines.amount)", i(2250)},
      {"invoice", 2, "sum(lines.amount)", i(0)},
      {"invoice", 1, "count(lines)", i(3)},
      {"invoice", 1, "count(lines.qty)", i(2)},
      {"invoice", 1, "avg(lines.amount)", i(750)},
      {"invoice", 2, "avg(lines.amount)", Null{}},
      {"invoice", 1, "min(lines.qty)", d(1.0)},
      {"invoice", 1, "count(payments)", i(2)},
      {"invoice", 1, "sum(paid)", i(1500)},
      {"invoice", 1, "total - sum(payments.paid)", d(8550.0)},
      {"invoice", 1, "customer.name", s("Ann")},
      {"invoice", 2, "customer.name", Null{}},
  };
  for (const auto& c : cases) {
    SqlValue got = value(c.entity, c.id, c.text);
    // The tolerance applies only when both sides are doubles, as results such as rate * 100 need
    // not be exact in binary. Other pairings fall to the exact comparison, so an integer where a
    // double is expected fails.
    if (std::holds_alternative<double>(c.expected) && std::holds_alternative<double>(got)) {
      EXPECT_NEAR(std::get<double>(got), std::get<double>(c.expected), 1e-9) << c.text;
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST_F(FormulaValues, TodayIsLocalAndNowIsUtc) {
  auto today = std::get<std::string>(value("item", 1, "today()"));
  auto now = std::get<std::string>(value("item", 1, "now()"));
  // The clock decides the values, so the checks look at shape: ten characters fit a date like
  // 2026-03-17, and 24 ending in Z fit 2026-03-11T08:30:00.000Z.
  EXPECT_EQ(today.size(), 10u);
  EXPECT_EQ(now.size(), 24u);
  EXPECT_EQ(now.back(), 'Z');
}

// Rounding money to places never loses a cent: every cent value from -250 to
// 250 rounds like exact decimal arithmetic (halves away from zero).
TEST_F(FormulaValues, MoneyRoundingMatchesExactDecimalRounding) {
  // Works in integers only. Half a unit is added to the magnitude and the sign put back
  // afterwards, because integer division truncates toward zero: for -25 cents at one place, (25 +
  // 5) / 10 * 10 is 30, giving -30. At two places the half unit is 0 and the cents stay unchanged.
  auto exact = [](std::int64_t cents, int places) {
    std::int64_t unit = places >= 2 ? 1 : places == 1 ? 10 : 100;
    std::int64_t magnitude = std::llabs(cents);
    std::int64_t rounded = (magnitude + unit / 2) / unit * unit;
    return cents < 0 ? -rounded : rounded;
  };
  auto update = db.prepare("UPDATE item SET price = ? WHERE id = 1");
  for (std::int64_t cents = -250; cents <= 250; ++cents) {
    update.bind(1, cents).exec();
    EXPECT_EQ(value("item", 1, "round(price, 2)"), SqlValue(exact(cents, 2))) << cents;
    EXPECT_EQ(value("item", 1, "round(price, 1)"), SqlValue(exact(cents, 1))) << cents;
    EXPECT_EQ(value("item", 1, "round(price)"), SqlValue(exact(cents, 0))) << cents;
  }
}
