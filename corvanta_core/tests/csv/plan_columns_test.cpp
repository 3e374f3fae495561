// Type guessing: one column of values in, the planned type and the stored
// values out.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvanta_core/csv/csv_plan.h"
#include "csv/fixed_offset_zone.h"

namespace corvanta {
namespace {

// The header is an input to the guess as much as the cells are. "R 1,200.50" is planned as money
// under "paid" but stays text under "account", and four-digit numbers under "postcode" stay text.
struct ColumnCase {
  const char* label;
  std::string header;
  std::vector<std::string> cells;
  // The expected type in the text form that enumText gives, not the enum value.
  std::string type;
  // One stored value per cell; null for an empty cell.
  std::vector<base::Json> values;
};

using base::Json;

// A CSV text of one column, each cell quoted so blanks and commas survive.
std::string oneColumnCsv(const ColumnCase& c) {
  // The header line has no separator, and in that case the parser falls back to comma, which is
  // what the rows below use.
  std::string text = c.header + "\n";
  for (const std::string& cell : c.cells) {
    std::string quoted;
    // A quote inside a quoted cell must be doubled, or it would end the cell early.
    for (const char ch : cell) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    // The comma after each cell matters for empty ones: a line holding only "" counts as blank and
    // would give no row, so rows and expected values would no longer line up. With the comma the
    // row has two empty cells and is kept. Every row is therefore one cell longer than the header,
    // and the test looks at the first column only.
    text += cell.empty() ? std::string("\"\"") + ",\n" : "\"" + quoted + "\",\n";
  }
  return text;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ColumnCase& c, std::ostream* out) { *out << c.label; }

class PlanColumnTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(PlanColumnTest, GuessesTypeAndReadsValues) {
  const ColumnCase& c = GetParam();
  // Two hours east of UTC, so a local 2024-05-01 10:30 is stored as 08:30Z, and the bare date
  // 2024-05-02 in a date-time column as 22:00Z on the day before. A text with its own Z is not
  // shifted.
  const fakes::FixedOffsetZone zone(std::chrono::minutes(120));
  AppModel model("shop");
  const CsvPlan plan = planCsv(model, oneColumnCsv(c), "item", "master", zone);
  ASSERT_FALSE(plan.columns.empty());
  EXPECT_EQ(enumText(plan.columns[0].type), c.type) << c.label;
  // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
  ASSERT_EQ(plan.rows.size(), c.values.size()) << c.label;
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    const Json& row = plan.rows[i];
    const std::string& name = plan.columns[0].name;
    // An empty cell leaves no key in its row, so a missing key is read as null to compare with the
    // table.
    const Json got = row.contains(name) ? row[name] : Json();
    EXPECT_EQ(got, c.values[i]) << c.label << " row " << i;
  }
}

// One guess covers the whole column, so one cell can decide for all: 13/04/2024 makes 03/04/2024
// the third of April, and the impossible 31/02/2024 turns its column to text. Money is stored in
// cents ("0.29" gives 29), so a price with three decimals becomes decimal instead. Percents are
// stored as fractions: 15 and 7.5 give 0.15 and 0.075, while 0.15 and 0.5 are kept as they are.
// Two different values among six cells make a choice; among four they stay text.
const ColumnCase kColumns[] = {
    {"yes_no",
     "active",
     {"Yes", "no", "Y", "TRUE", "false"},
     "boolean",
     {true, false, true, true, false}},
    {"integers", "qty", {"1", "-2", "1,234"}, "integer", {1, -2, 1234}},
    {"leading_zero_is_code", "ref_no", {"007", "012", "5"}, "text", {"007", "012", "5"}},
    {"postcode_is_code", "postcode", {"2000", "8001"}, "text", {"2000", "8001"}},
    {"rand_like_codes_stay_text", "code", {"R1", "R6", "R300000"}, "text", {"R1", "R6", "R300000"}},
    {"amount_like_account_stays_text",
     "account",
     {"R 1,200.50", "$15"},
     "text",
     {"R 1,200.50", "$15"}},
    {"price_whole_is_cents", "price", {"12", "15"}, "money", {1200, 1500}},
    {"price_three_decimals", "price", {"12.5", "3.999"}, "decimal", {12.5, 3.999}},
    {"price_two_decimals", "unit_price", {"12.5", "0.29"}, "money", {1250, 29}},
    {"decimals", "weight", {"1.5", "2", ".25"}, "decimal", {1.5, 2.0, 0.25}},
    {"percent_by_name_whole", "discount_percent", {"15", "7.5"}, "percent", {0.15, 0.075}},
    {"percent_by_name_fraction", "discount_percent", {"0.15", "0.5"}, "percent", {0.15, 0.5}},
    {"percent_by_name_integers", "discount_percent", {"15", "20"}, "integer", {15, 20}},
    {"currency_amounts", "paid", {"R 1,200.50", "15"}, "money", {120050, 1500}},
    {"trailing_currency", "paid", {"12 EUR", "-3.5\xE2\x82\xAC"}, "money", {1200, -350}},
    {"percent_signs", "rate", {"15%", "7.5 %"}, "percent", {0.15, 0.075}},
    {"iso_dates", "born", {"2024-05-01", "2023-12-31"}, "date", {"2024-05-01", "2023-12-31"}},
    // Digits and hyphens with a hyphen among them look like phone numbers.
    {"impossible_iso_date",
     "born",
     {"2024-02-30", "2024-05-01"},
     "phone",
     {"2024-02-30", "2024-05-01"}},
    {"day_first", "born", {"03/04/2024", "13/04/2024"}, "date", {"2024-04-03", "2024-04-13"}},
    {"month_first", "born", {"04/13/2024", "04/03/2024"}, "date", {"2024-04-13", "2024-04-03"}},
    {"impossible_slash_date",
     "born",
     {"31/02/2024", "01/03/2024"},
     "text",
     {"31/02/2024", "01/03/2024"}},
    {"date_times_local",
     "seen",
     {"2024-05-01 10:30", "2024-05-02"},
     "datetime",
     {"2024-05-01T08:30:00.000Z", "2024-05-01T22:00:00.000Z"}},
    {"date_time_with_zone",
     "seen",
     {"2024-05-01T10:30:00Z"},
     "datetime",
     {"2024-05-01T10:30:00.000Z"}},
    {"emails", "contact", {"a@b.co", "x.y@z.org"}, "email", {"a@b.co", "x.y@z.org"}},
    {"urls",
     "site",
     {"https://a.example", "WWW.b.example"},
     "url",
     {"https://a.example", "WWW.b.example"}},
    {"phones_punctuated",
     "contact",
     {"+27 21 555 1234", "0215551234"},
     "phone",
     {"+27 21 555 1234", "0215551234"}},
    {"phone_by_name",
     "mobile",
     {"0215551234", "0825551234"},
     "phone",
     {"0215551234", "0825551234"}},
    {"digits_without_phone_hint",
     "serial",
     {"0215551234", "0825551234"},
     "text",
     {"0215551234", "0825551234"}},
    {"long_text_line_break", "remark", {"one\ntwo", "x"}, "long_text", {"one\ntwo", "x"}},
    {"long_text_by_name", "notes", {"x", "y"}, "long_text", {"x", "y"}},
    {"choice",
     "stock",
     {"In stock", "Out of stock", "In stock", "In stock", "Out of stock", "In stock"},
     "choice",
     {"in_stock", "out_of_stock", "in_stock", "in_stock", "out_of_stock", "in_stock"}},
    {"too_few_for_choice",
     "stock",
     {"In stock", "Out of stock", "In stock", "In stock"},
     "text",
     {"In stock", "Out of stock", "In stock", "In stock"}},
    {"no_values", "extra", {"", ""}, "text", {Json(), Json()}},
    {"blanks_skipped", "qty", {"3", "", "4"}, "integer", {3, Json(), 4}},
    // Texts a number reading would change are not numbers: they stay text.
    {"minus_inside_is_not_money", "paid", {"R 5-3", "R 7"}, "text", {"R 5-3", "R 7"}},
    {"double_sign_is_not_money", "paid", {"-R-5", "R 7"}, "text", {"-R-5", "R 7"}},
    {"integer_too_large",
     "count",
     {"99999999999999999999", "1"},
     "decimal",
     {99999999999999999999.0, 1.0}},
    {"fallback_text", "word", {"alpha", "beta"}, "text", {"alpha", "beta"}},
};

// Each label becomes part of a test name, so a new row needs a label no other row has.
INSTANTIATE_TEST_SUITE_P(Table, PlanColumnTest, ::testing::ValuesIn(kColumns),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvanta
