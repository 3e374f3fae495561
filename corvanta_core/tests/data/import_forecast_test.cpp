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

// The cases fill this struct by position and leave off trailing members they don't need, so the
// order of the members matters: a new one belongs at the end, with a default.
struct ForecastCase {
  const char* label;
  // Records stored before, as SQL column and value texts of customers.
  std::vector<std::pair<const char*, const char*>> customers;
  const char* text;
  bool addFields = false;
  std::function<void(AppModel&)> adjust;
  // Operations run on the shop first.
  std::vector<std::pair<const char*, Json>> ops;
  // The entity imported into.
  const char* entity = "customer";
  // Records of other tables stored first: table, columns and values as SQL.
  std::vector<std::tuple<const char*, const char*, const char*>> others;
  // The forecast's notes beyond the import's: the rules it cannot foresee.
  std::vector<std::string> unforeseen;
};

// Answers a reference into the model itself, so that a case can change the field in place. It
// throws on an unknown name, so a misspelt field cannot pass as a case that changes nothing.
Field& customerField(AppModel& shop, const std::string& name) {
  for (Entity& entity : shop.entities) {
    if (entity.name != "customer") continue;
    for (Field& field : entity.fields) {
      if (field.name == name) return field;
    }
  }
  throw std::runtime_error("no customer field " + name);
}

// Each test gets a pair: a case and the mode to import it under.
class ImportForecasts
    : public DataTest,
      public ::testing::WithParamInterface<std::tuple<ForecastCase, ExistingRows>> {
 protected:
  // Takes the place of the parent's hook for changing the shop model. Most cases give no function,
  // and calling an empty std::function would throw, hence the check.
  void adjust(AppModel& shop) override {
    const ForecastCase& c = std::get<0>(GetParam());
    if (c.adjust) c.adjust(shop);
  }
};

// Prepares the shop, forecasts the file, then really imports it under the same mode and compares
// the two. The cases state no expected counts: the import is the yardstick, so a change to either
// side alone shows up as a difference.
TEST_P(ImportForecasts, SayWhatTheImportThenDoes) {
  const auto& [c, mode] = GetParam();
  // The operations come first because they set field types and rules. The records of other tables
  // follow, and the customers come last, as they may link to them: region_id 1 needs its region.
  for (const auto& [op, args] : c.ops) {
    const OpResult done = run(op, args);
    ASSERT_TRUE(done.ok) << op << ": " << done.text;
  }
  for (const auto& [table, columns, values] : c.others) insert(table, columns, values);
  for (const auto& [columns, values] : c.customers) insert("customer", columns, values);
  const std::string path = writeFile("customers.csv", c.text);
  // Taken after all preparation and right before the forecast, so that a difference can come only
  // from forecasting.
  const std::string before = dump();
  // The class name is needed: the variable being declared is also called forecast and already
  // hides the method within its own initializer.
  const ImportForecast forecast = DataTest::forecast(path, c.entity, c.addFields);
  EXPECT_TRUE(dump() == before) << "a forecast writes nothing";
  const ModeForecast& said = forecast.of(mode);

  // The import gets the same entity, mode and choice about new fields as the forecast did; if one
  // differed, the comparison would mean nothing.
  OpResult result = run("import_csv", Json{{"path", path},
                                           {"entity", c.entity},
                                           {"existing", enumText(mode)},
                                           {"add_fields", c.addFields}});
  // A mode forecast as refused carries an error and no rows. The import must then fail for the
  // same reason, and there is nothing more to compare.
  if (said.error) {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "error no_rows: " + *said.error);
    return;
  }
  ASSERT_TRUE(said.rows.has_value());
  ASSERT_TRUE(result.ok) << result.text;
  // The counts are compared as the text shown to the person, so their wording has to agree as
  // well.
  EXPECT_EQ(result.text,
            std::string("ok imported customers.csv into ") + c.entity + ": " + said.rows->counts());
  std::vector<std::string> notes = result.notes;
  // Rules the forecast cannot check are named by it but enforced by the import. Their notes are
  // added after the import's own, because the comparison keeps order and the forecast puts them
  // last.
  notes.insert(notes.end(), c.unforeseen.begin(), c.unforeseen.end());
  EXPECT_EQ(notes, said.rows->notes);
  EXPECT_EQ(said.rows->existing, enumText(mode));
}

// Each entry gives a label, the stored customers, the file's text, whether to add fields, a change
// to the model, operations, the target entity, other records and the unforeseen notes. An empty
// pair of braces holds the place of a member that is not used but has others after it. In the
// first case Acme is stored and Bolt is not, so a single file covers both a matching and a new
// row. Labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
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
    {"add_fields_named_like_an_entity",
     {{"name", "'Acme'"}},
     "name,products\nAcme,3\nBolt,5\n",
     true},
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
    // Rules over money, dates, choices and a link, on new rows and updates.
    {"rules_over_values",
     {{"name, credit, since, tier", "'Acme', 10000, '2021-05-01', 'gold'"},
      {"name, credit, since", "'Big', 900000, '2022-01-01'"},
      {"name, credit, since", "'Old', 100, '2019-03-01'"}},
     "name,credit,since,tier,region\n"
     "Acme,50.00,2021-05-02,gold,north\n"
     "Big,20.00,2022-01-02,,\n"
     "Old,1.00,,silver,\n"
     "New,20000.00,2023-01-01,gold,\n"
     "Newer,10.00,2018-12-31,,\n"
     "Down,10.00,2023-01-01,,south\n"
     "Fine,10.00,2024-02-29,gold,north\n"
     "Acme,9000.00,,,\n",
     false,
     {},
     {{"set_field", Json{{"entity", "customer"}, {"name", "credit"}, {"type", "money"}}},
      {"set_field", Json{{"entity", "customer"}, {"name", "since"}, {"type", "date"}}},
      {"set_rule",
       Json{{"entity", "customer"}, {"check", "credit <= 1000"}, {"message", "Credit too high"}}},
      {"set_rule",
       Json{{"entity", "customer"}, {"check", "year(since) >= 2020"}, {"message", "Too old"}}},
      {"set_rule",
       Json{{"entity", "customer"}, {"check", "tier != \"silver\""}, {"message", "No silver"}}},
      {"set_rule", Json{{"entity", "customer"},
                        {"check", "region.name != \"south\""},
                        {"message", "Not in the south"}}}},
     "customer",
     {{"region", "id, name", "1, 'north'"}, {"region", "id, name", "2, 'south'"}}},
    // An update's rules read the stored values the file leaves alone.
    {"rule_over_stored_values",
     {{"name, credit", "'Big', 900000"}, {"name, credit", "'Small', 100"}},
     "name,tier\nBig,gold\nSmall,gold\nNew,silver\n",
     false,
     {},
     {{"set_field", Json{{"entity", "customer"}, {"name", "credit"}, {"type", "money"}}},
      {"set_rule",
       Json{{"entity", "customer"}, {"check", "credit <= 1000"}, {"message", "Credit too high"}}}}},
    // A document's rule over its lines: a new invoice has none, a stored one
    // keeps its own.
    {"rule_over_lines",
     {},
     "number,customer\n1,Ann\n2,Ann\n",
     false,
     {},
     {},
     "invoice",
     {{"customer", "id, name", "1, 'Ann'"},
      {"invoice", "id, number, date, customer_id, status", "1, 1, '2026-01-02', 1, 'draft'"},
      {"invoice_line", "id, parent_id, position, description, qty, price",
       "1, 1, 0, 'pens', 2, 150"}}},
    // Another entity's rule reads the customers through their link: it is
    // checked by the import alone, and the forecast says so.
    {"reverse_rule",
     {{"name, region_id", "'Acme', 1"}},
     "name,region\nAcme,north\nBolt,north\n",
     false,
     {},
     {{"set_rule",
       Json{{"entity", "region"}, {"check", "count(customers) < 5"}, {"message", "Region full"}}}},
     "customer",
     {{"region", "id, name", "1, 'north'"}},
     {"Rule \"Region full\" is not foreseen here (a rule of Region that reads Customer records "
      "through region): rows it refuses count as imported here, and the import leaves them out"}},
    // Rules that read the entity's other records, or a number the save
    // gives a new record, are checked by the import alone: the forecast
    // names them and checks the others.
    {"rules_not_foreseen",
     {{"name, region_id", "'Acme', 1"}},
     "name,region,tier\nAcme,north,silver\nBolt,north,gold\nCid,north,silver\n",
     false,
     [](AppModel& shop) {
       // Gives customers a field whose value the save fills in. The "No code" rule below reads it,
       // which is why the forecast cannot judge that rule for a new row. The field has to be in
       // the model before the operations add the rule.
       shop.entity("customer")->fields.emplace_back("f90", "code", "auto_number");
     },
     {{"set_rule", Json{{"entity", "customer"},
                        {"check", "count(region.customers) < 9"},
                        {"message", "Region full"}}},
      {"set_rule", Json{{"entity", "customer"}, {"check", "code > 0"}, {"message", "No code"}}},
      {"set_rule",
       Json{{"entity", "customer"}, {"check", "tier != \"silver\""}, {"message", "No silver"}}}},
     "customer",
     {{"region", "id, name", "1, 'north'"}},
     {"Rule \"Region full\" is not foreseen here (it reads other Customer records): rows it "
      "refuses count as imported here, and the import leaves them out",
      "Rule \"No code\" is not foreseen here (it reads a value the save fills in itself): rows it "
      "refuses count as imported here, and the import leaves them out"}},
};

// Combine pairs every case with each of the three modes, so a case added to the table brings three
// tests. Unknown is left out here; the test below shows that it stands for the entity's own mode.
INSTANTIATE_TEST_SUITE_P(
    Import, ImportForecasts,
    ::testing::Combine(::testing::ValuesIn(kCases),
                       ::testing::Values(ExistingRows::Update, ExistingRows::Skip,
                                         ExistingRows::Add)),
    [](const ::testing::TestParamInfo<std::tuple<ForecastCase, ExistingRows>>& info) {
      // The label is turned into a string first, because two character pointers cannot be joined
      // with a plus. The mode at the end keeps the three tests of a case apart.
      return std::string(std::get<0>(info.param).label) + "_" +
             std::string(enumText(std::get<1>(info.param)));
    });

// Uses the plain fixture, as no parameter is needed. One forecast of one file answers for all
// modes, so the row that matches Acme can be followed through each.
TEST_F(DataTest, AForecastGivesEachModeAndTheEntitysOwn) {
  insert("customer", "name", "'Acme'");
  const std::string path = writeFile("customers.csv", "name\nAcme\nBolt\n");
  const ImportFile file = ImportFile::read(*_app, path);
  Records records(*_app);
  const ImportForecast forecast =
      forecastRows(records, file, importShape(*_app, file, "customer", nullptr));
  // The customer entity updates existing records by default. Asking for Unknown therefore gives
  // the same answer as Update: Bolt added, Acme updated.
  EXPECT_EQ(forecast.existing, ExistingRows::Update);
  EXPECT_EQ(forecast.of(ExistingRows::Unknown).rows->counts(), "1 added, 1 updated");
  EXPECT_EQ(forecast.of(ExistingRows::Skip).rows->counts(), "1 added, 1 already there");
  EXPECT_EQ(forecast.of(ExistingRows::Add).rows->counts(), "2 added");
  // In Add mode Acme is added a second time, yet the forecast still reports that one row matches a
  // stored record.
  EXPECT_EQ(forecast.of(ExistingRows::Add).rows->matched, 1);
}

// A forecast replaced by a newer read stops between rows, without an answer.
TEST_F(DataTest, AForecastStopsWhenAsked) {
  // Enough rows that the forecast asks at least twice whether to stop.
  std::string text = "name\n";
  for (int i = 0; i < 5000; ++i) text += "Customer " + std::to_string(i) + "\n";
  const ImportFile file = ImportFile::read(*_app, writeFile("customers.csv", text));
  const ImportShape shape = importShape(*_app, file, "customer", nullptr);
  Records records(*_app);
  int asked = 0;
  // The question is answered with yes the second time. Stopping is an exception, so no
  // half-finished forecast can be taken for an answer.
  EXPECT_THROW(forecastRows(records, file, shape, [&asked] { return ++asked == 2; }),
               RecordReader::Stopped);
  // Exactly two: the forecast did not ask again after it was told to stop.
  EXPECT_EQ(asked, 2);
  // The same records object, file and shape are used again after the stop, and an answer of no
  // lets all 5000 rows through, so the broken-off run left nothing behind in them.
  EXPECT_EQ(
      forecastRows(records, file, shape, [] { return false; }).of(ExistingRows::Add).rows->added,
      5000);
}

}  // namespace
}  // namespace corvanta::testing
