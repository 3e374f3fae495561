// Random texts built from the characters that matter to the reader and the
// planner: whatever the file, planning either refuses it with one of its two
// messages or keeps every promise about the plan.
#include <algorithm>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/csv/parse_csv.h"
#include "corvanta_core/naming.h"
#include "csv/fixed_offset_zone.h"

namespace corvanta {
namespace {

// Joins 0 to 60 pieces drawn with repetition, so a text can be empty, open a quote and never close
// it, or mix tabs, semicolons and all three line endings. Some pieces are values a column type
// could be guessed from; others are a byte order mark, a no-break space and the byte FF, which is
// never valid UTF-8.
std::string randomText(std::mt19937& random) {
  static const std::string kPieces[] = {
      ",",       ";",      "\t",           "\"",         "\n",           "\r\n",       "\r",
      " ",       "a",      "Status",       "open",       "done",         "12",         "-3",
      "1,234.5", "R 5",    "15%",          "2024-05-01", "10:30",        "03/04/2024", "x@y.co",
      "www.a.b", "+27 21", "\xEF\xBB\xBF", "\xC2\xA0",   "\xE2\x82\xAC", "name",       "(4)",
      "0",       "yes",    "ID",           "customer",   "\xFF"};
  std::uniform_int_distribution<std::size_t> length(0, 60);
  // Both bounds of this distribution are inclusive, hence the size less one.
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::string text;
  for (std::size_t i = length(random); i > 0; --i) text += kPieces[piece(random)];
  return text;
}

// Checks one plan against the number of data rows the reader found. It uses EXPECT throughout, so
// one bad plan reports all its broken promises together.
void expectPlanPromises(const CsvPlan& plan, std::size_t dataRows) {
  std::set<std::string> names;
  int statusColumns = 0;
  int dateRoles = 0;
  for (const CsvColumn& column : plan.columns) {
    // The insert answers false in `second` when the name is already there, which is how duplicate
    // columns show up.
    EXPECT_TRUE(names.insert(column.name).second) << column.name;
    EXPECT_TRUE(isValidName(column.name)) << column.name;
    statusColumns += column.type == FieldType::Status;
    dateRoles += column.role == "date";
  }
  EXPECT_TRUE(names.contains(plan.titleField));
  EXPECT_LE(statusColumns, 1);
  // A master may not give any column the "date" role; the other kinds may give it to one at most.
  EXPECT_LE(dateRoles, plan.kind == EntityKind::Master ? 0 : 1);
  EXPECT_EQ(plan.rows.size(), dataRows);
  // Rows are sparse: a cell without a value is absent from the row and not stored as null, and no
  // row may name a column the plan lacks.
  for (const base::Json& row : plan.rows) {
    for (const auto& [name, value] : row.items()) {
      EXPECT_TRUE(names.contains(name));
      EXPECT_FALSE(value.is_null());
    }
  }
}

TEST(PlanPropertiesTest, AnyTextPlansOrIsRefused) {
  // The fixed seed repeats the same texts on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20241216);
  AppModel model("shop");
  model.entities.emplace_back("e1", "customer", "master", "name");
  const fakes::FixedOffsetZone zone(std::chrono::minutes(-300));
  for (int round = 0; round < 800; ++round) {
    const std::string text = randomText(random);
    const std::vector<CsvRow> rows = parseCsv(text);
    const std::string kind = round % 2 ? "master" : "document";
    try {
      // One row is the header. With no rows at all the subtraction wraps to a huge number, but
      // planning must then throw, and the check is never entered.
      expectPlanPromises(planCsv(model, text, "thing", kind, zone), rows.size() - 1);
    } catch (const CsvError& error) {
      // A refusal is right only for a text of at most one row: a header followed by any row has to
      // be planned.
      EXPECT_TRUE(rows.size() <= 1) << error.what();
    }
    // Stops at the first failing text and prints it with its control characters escaped, since a
    // raw one would be unreadable.
    if (HasFailure()) {
      ADD_FAILURE() << "text: " << ::testing::PrintToString(text);
      return;
    }
  }
}

}  // namespace
}  // namespace corvanta
