// Rows of a long file imported into an existing entity: refused rows here
// and there, at the first row and on both sides of where one part of rows
// ends and the next begins, leave every other row saved, in file order, and
// are reported row by row; a title met twice updates the record its first
// row added. The same whether a refusal comes before anything is written
// (a required cell left empty) or after the row's write (a rule).

#include <gtest/gtest.h>

#include <set>

#include "corvanta_core/data/data.h"
#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

constexpr int kRows = 2500;
// Data rows (counted from 1) whose code cell is empty.
const std::set<int> kWithoutCode = {1, 1000, 1001, 2500};
// Data rows whose quantity the rule refuses.
const std::set<int> kTooMany = {500, 1999};
// A data row that names the title of an earlier one in the same part.
constexpr int kAgain = 1500;
constexpr int kAgainNames = 1200;

struct PartCase {
  const char* label;
  bool rule;
  std::string note;
  const char* text;
};

class ImportParts : public DataTest, public ::testing::WithParamInterface<PartCase> {
 protected:
  std::int64_t count(const std::string& sql) {
    return internals::appDatabase(*_app).scalarInt(sql);
  }
};

std::string partsFile(bool rule) {
  std::string text = "name,code,qty\n";
  for (int i = 1; i <= kRows; ++i) {
    const int name = i == kAgain ? kAgainNames : i;
    const bool refused = rule && kTooMany.contains(i);
    text += "P " + std::to_string(name) + "," +
            (kWithoutCode.contains(i) ? "" : "C" + std::to_string(i)) + "," +
            (refused ? "950" : std::to_string(i % 900)) + "\n";
  }
  return text;
}

TEST_P(ImportParts, LeaveTheOtherRowsSavedAndReportEachRefusal) {
  const PartCase& c = GetParam();
  std::vector<OpCall> model = {
      {"set_entity", Json{{"name", "part"}, {"kind", "master"}}},
      {"set_field",
       Json{{"entity", "part"}, {"name", "code"}, {"type", "text"}, {"required", true}}},
      {"set_field", Json{{"entity", "part"}, {"name", "qty"}, {"type", "integer"}}}};
  if (c.rule) {
    model.push_back(
        {"set_rule",
         Json{{"entity", "part"}, {"check", "qty < 900"}, {"message", "qty must stay under 900"}}});
  }
  ASSERT_FALSE(_app->applyAll(model).failedAt);
  const std::string path = writeFile("parts.csv", partsFile(c.rule));
  const CsvImport preview = previewed(path, "part", false);
  OpResult result = run("import_csv", Json{{"path", path}, {"entity", "part"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, c.text);
  EXPECT_EQ(result.text, "ok imported parts.csv into part: " + preview.counts());
  EXPECT_EQ(result.notes, (std::vector<std::string>{c.note}));

  const std::int64_t refused = static_cast<std::int64_t>(kWithoutCode.size()) +
                               (c.rule ? static_cast<std::int64_t>(kTooMany.size()) : 0);
  const std::int64_t added = kRows - refused - 1;
  EXPECT_EQ(count("SELECT count(*) FROM part"), added);
  EXPECT_EQ(count("SELECT count(*) FROM part WHERE qty >= 900 OR code IS NULL"), 0);
  // The rows are kept in file order: each later row has a later id.
  EXPECT_EQ(count("SELECT count(*) FROM part a JOIN part b ON b.id = a.id + 1 WHERE "
                  "CAST(substr(b.name, 3) AS INTEGER) <= CAST(substr(a.name, 3) AS INTEGER)"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM part WHERE name = 'P " + std::to_string(kAgainNames) +
                  "' AND code = 'C" + std::to_string(kAgain) + "'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE entity = 'part' AND event = 'created'"),
            added);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE entity = 'part' AND event = 'updated'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_rows"), added + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Import, ImportParts,
    ::testing::Values(
        PartCase{"refused_before_writing", false,
                 "4 rows were left out: row 2: Required: Code; row 1001: Required: Code; row "
                 "1002: Required: Code; …",
                 "ok imported parts.csv into part: 2495 added, 1 updated, 4 left out"},
        PartCase{"refused_after_writing", true,
                 "6 rows were left out: row 2: Required: Code; row 501: qty must stay under 900; "
                 "row 1001: Required: Code; …",
                 "ok imported parts.csv into part: 2493 added, 1 updated, 6 left out"}),
    [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvanta::testing
