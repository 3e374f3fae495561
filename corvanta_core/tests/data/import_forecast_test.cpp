// The forecast of an import's rows against the import itself: over a table
// of small files, what the forecast says for each mode is what importing
// with that mode then does (counts, notes, refusals), and forecasting
// writes nothing.

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "corvanta_core/data/data.h"
#include "corvanta_core/data/import_forecast.h"
#include "corvanta_core/records/record_reader.h"
#include "corvanta_core/records/records.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

struct ForecastCase {
  const char* label;
  // Records stored before, as SQL column and value texts of customers.
  std::vector<std::pair<const char*, const char*>> customers;
  const char* text;
  bool addFields = false;
  std::function<void(AppModel&)> adjust;
  // Operations run on the shop first.
  std::vector<std::pair<const char*, Json>> ops;
};

Field& customerField(AppModel& shop, const std::string& name) {
  for (Entity& entity : shop.entities) {
    if (entity.name != "customer") continue;
    for (Field& field : entity.fields) {
      if (field.name == name) return field;
    }
  }
  throw std::runtime_error("no customer field " + name);
}

class ImportForecasts
    : public DataTest,
      public ::testing::WithParamInterface<std::tuple<ForecastCase, ExistingRows>> {
 protected:
  void adjust(AppModel& shop) override {
    const ForecastCase& c = std::get<0>(GetParam());
    if (c.adjust) c.adjust(shop);
  }
};

TEST_P(ImportForecasts, SayWhatTheImportThenDoes) {
  const auto& [c, mode] = GetParam();
  for (const auto& [op, args] : c.ops) ASSERT_TRUE(run(op, args).ok) << op;
  for (const auto& [columns, values] : c.customers) insert("customer", columns, values);
  const std::string path = writeFile("customers.csv", c.text);
  const std::string before = dump();
  const ImportFile file = ImportFile::read(*_app, path);
  std::optional<CsvPlan> added;
  if (c.addFields) {
    added = planAddedFields(_app->model(), file, *_app->model().entity("customer"),
                            LocalTimeZone::system());
  }
  const ImportShape shape = importShape(*_app, file, "customer", added ? &*added : nullptr);
  Records records(*_app);
  const ImportForecast forecast = forecastRows(records, file, shape);
  EXPECT_TRUE(dump() == before) << "a forecast writes nothing";
  const ModeForecast& said = forecast.of(mode);

  OpResult result = run("import_csv", Json{{"path", path},
                                           {"entity", "customer"},
                                           {"existing", enumText(mode)},
                                           {"add_fields", c.addFields}});
  if (said.error) {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "error no_rows: " + *said.error);
    return;
  }
  ASSERT_TRUE(said.rows.has_value());
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok imported customers.csv into customer: " + said.rows->counts());
  EXPECT_EQ(result.notes, said.rows->notes);
  EXPECT_EQ(said.rows->existing, enumText(mode));
}

const ForecastCase kCases[] = {
    {"new_and_existing",
     {{"name, email", "'Acme', 'info@acme.com'"}},
     "name,email\nAcme,new@acme.com\nBolt,b@bolt.com\n"},
    {"title_shared_by_records",
     {{"name, email", "'Acme', 'one@acme.com'"}, {"name, email", "'Acme', 'two@acme.com'"}},
     "name,email\nAcme,x@acme.com\nZed,z@zed.com\n"},
    {"title_in_several_rows",
     {{"name", "'Acme'"}},
     "name,email\nAcme,1@acme.com\nAcme,2@acme.com\nNew,n@new.com\nNew,m@new.com\n"},
    {"unreadable_and_unmatched",
     {{"name", "'Acme'"}},
     "name,tier,region\nAcme,gold,North\nBolt,maybe,Nowhere\nCid,silver,\n"},
    {"add_fields", {{"name", "'Acme'"}}, "name,colour,visits\nAcme,red,3\nBolt,blue,x\n", true},
    {"required_left_empty",
     {{"name", "'Acme'"}},
     "name,email\nAcme,\nBolt,b@bolt.com\nCid,\n",
     false,
     [](AppModel& shop) { customerField(shop, "email").required = true; }},
    {"nothing_imported",
     {},
     "name,email\nXena,\nYann,\n",
     false,
     [](AppModel& shop) { customerField(shop, "email").required = true; }},
    {"unique_values",
     {{"name, email", "'Acme', 'info@acme.com'"}},
     "name,email\nBolt,info@acme.com\nCid,c@cid.com\nDan,c@cid.com\nAcme,info@acme.com\n",
     false,
     {},
     {{"tune", Json{{"prop", "unique"}, {"name", "customer.email"}, {"value", "yes"}}}}},
    {"unmatched_headers", {{"name", "'Acme'"}}, "name,id,colour\nAcme,4,red\n"},
};

INSTANTIATE_TEST_SUITE_P(
    Import, ImportForecasts,
    ::testing::Combine(::testing::ValuesIn(kCases),
                       ::testing::Values(ExistingRows::Update, ExistingRows::Skip,
                                         ExistingRows::Add)),
    [](const ::testing::TestParamInfo<std::tuple<ForecastCase, ExistingRows>>& info) {
      return std::string(std::get<0>(info.param).label) + "_" +
             std::string(enumText(std::get<1>(info.param)));
    });

TEST_F(DataTest, AForecastGivesEachModeAndTheEntitysOwn) {
  insert("customer", "name", "'Acme'");
  const std::string path = writeFile("customers.csv", "name\nAcme\nBolt\n");
  const ImportFile file = ImportFile::read(*_app, path);
  Records records(*_app);
  const ImportForecast forecast =
      forecastRows(records, file, importShape(*_app, file, "customer", nullptr));
  EXPECT_EQ(forecast.existing, ExistingRows::Update);
  EXPECT_EQ(forecast.of(ExistingRows::Unknown).rows->counts(), "1 added, 1 updated");
  EXPECT_EQ(forecast.of(ExistingRows::Skip).rows->counts(), "1 added, 1 already there");
  EXPECT_EQ(forecast.of(ExistingRows::Add).rows->counts(), "2 added");
  EXPECT_EQ(forecast.of(ExistingRows::Add).rows->matched, 1);
}

// A forecast replaced by a newer read stops between rows, without an answer.
TEST_F(DataTest, AForecastStopsWhenAsked) {
  std::string text = "name\n";
  for (int i = 0; i < 5000; ++i) text += "Customer " + std::to_string(i) + "\n";
  const ImportFile file = ImportFile::read(*_app, writeFile("customers.csv", text));
  const ImportShape shape = importShape(*_app, file, "customer", nullptr);
  Records records(*_app);
  int asked = 0;
  EXPECT_THROW(forecastRows(records, file, shape, [&asked] { return ++asked == 2; }),
               RecordReader::Stopped);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(
      forecastRows(records, file, shape, [] { return false; }).of(ExistingRows::Add).rows->added,
      5000);
}

}  // namespace
}  // namespace corvanta::testing
