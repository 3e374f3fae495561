// Importing a file's rows into an entity that already exists.

#include <gtest/gtest.h>

#include "corvanta_core/data/data.h"
#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class ImportRowsTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    insert("region", "name", "'North'");
    insert("region", "name", "'South'");
    insert("customer", "name, email", "'Acme', 'info@acme.com'");
    insert("customer", "name, email", "'Bolt', NULL");
  }

  OpResult import(const std::string& text, Json args = Json::object()) {
    args["path"] = writeFile("customers.csv", text);
    return run("import_csv", std::move(args));
  }

  std::string names() {
    base::Statement all = internals::appDatabase(*_app).prepare(
        "SELECT name, coalesce(email, '-'), coalesce(region_id, '-') FROM customer ORDER BY id");
    std::string out;
    while (all.step()) out += all.getText(0) + " " + all.getText(1) + " " + all.getText(2) + "\n";
    return out;
  }
};

struct RowCase {
  const char* label;
  const char* file;
  Json args;
  const char* text;
  std::vector<std::string> notes;
  const char* records;
};

class RowCases : public ImportRowsTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowCases, AddUpdateOrSkipByTitle) {
  const RowCase& c = GetParam();
  OpResult result = import(c.file, c.args);
  EXPECT_EQ(result.text, c.text);
  EXPECT_EQ(result.notes, c.notes);
  EXPECT_EQ(names(), c.records);
}

INSTANTIATE_TEST_SUITE_P(
    Import, RowCases,
    ::testing::Values(RowCase{"master_updates_by_default",
                              "name,email\nAcme,a@acme.com\nBolt,b@bolt.com\nCora,c@cora.com\n",
                              Json::object(),
                              "ok imported customers.csv into customer: 1 added, 2 updated",
                              {},
                              "Acme a@acme.com -\nBolt b@bolt.com -\nCora c@cora.com -\n"},
                      RowCase{"skip",
                              "name,email\nAcme,a@acme.com\nBolt,b@bolt.com\nCora,c@cora.com\n",
                              Json{{"existing", "Keep"}},
                              "ok imported customers.csv into customer: 1 added, 2 already there",
                              {},
                              "Acme info@acme.com -\nBolt - -\nCora c@cora.com -\n"},
                      RowCase{"add",
                              "name\nAcme\nBolt\nCora\n",
                              Json{{"existing", "append"}},
                              "ok imported customers.csv into customer: 3 added",
                              {},
                              "Acme info@acme.com -\nBolt - -\nAcme - -\nBolt - -\nCora - -\n"},
                      RowCase{"keys_ignore_case_and_blanks",
                              "name,email\n\" acme \",x@acme.com\n",
                              Json::object(),
                              "ok imported customers.csv into customer: 1 updated",
                              {},
                              "Acme x@acme.com -\nBolt - -\n"},
                      RowCase{"a_new_key_twice_adds_then_updates",
                              "name,email\nDora,a@dora.com\nDORA,b@dora.com\n",
                              Json::object(),
                              "ok imported customers.csv into customer: 1 added, 1 updated",
                              {},
                              "Acme info@acme.com -\nBolt - -\nDora b@dora.com -\n"},
                      RowCase{"headers_match_loosely",
                              "Customer Email,full_name\nz@acme.com,Acme\n",
                              Json::object(),
                              "ok imported customers.csv into customer: 1 updated",
                              {},
                              "Acme z@acme.com -\nBolt - -\n"},
                      RowCase{"links_by_title",
                              "name,region\nCora,north\nDora,West\nEve,West\n",
                              Json::object(),
                              "ok imported customers.csv into customer: 3 added",
                              {"1 region value names no region and was left out: West"},
                              "Acme info@acme.com -\nBolt - -\nCora - 1\nDora - -\nEve - -\n"},
                      RowCase{"kept_and_unknown_columns",
                              "id,created_at,name,colour,size\n9,x,Cora,red,L\n",
                              Json::object(),
                              "ok imported customers.csv into customer: 1 added",
                              {"not imported, customer has no such field: colour, size",
                               "not imported: id (kept by the app)",
                               "not imported: created_at (kept by the app)"},
                              "Acme info@acme.com -\nBolt - -\nCora - -\n"},
                      RowCase{"unreadable_choice",
                              "name,tier\nCora,Maybe\nDora,GOLD\n",
                              Json::object(),
                              "ok imported customers.csv into customer: 2 added",
                              {"1 tier value is not one of gold, silver and was left out: Maybe"},
                              "Acme info@acme.com -\nBolt - -\nCora - -\nDora - -\n"},
                      RowCase{"ragged_rows",
                              "name,email\nCora\nDora,d@x.com,extra\n",
                              Json::object(),
                              "ok imported customers.csv into customer: 2 added",
                              {"2 rows have more or fewer cells than the header; missing cells are "
                               "blank, extra ones are "
                               "left out"},
                              "Acme info@acme.com -\nBolt - -\nCora - -\nDora d@x.com -\n"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvanta::testing
