// Importing a file's rows into an entity that already exists.

#include <gtest/gtest.h>

#include "corvanta_core/data/data.h"
#include "corvanta_core/data/import.h"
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
                      RowCase{"a_record_named_twice_is_updated_once_by_the_last_row",
                              "name,email\nAcme,a@acme.com\nACME,b@acme.com\n",
                              Json::object(),
                              "ok imported customers.csv into customer: 1 updated, 1 left out",
                              {"1 row left out, for their name names several customers or one "
                               "customer that a later row updates: Acme (1 customer, 2 rows)",
                               "1 rows were left out: row 2: the name Acme is in 2 rows of the "
                               "file; row 3 updates the customer"},
                              "Acme b@acme.com -\nBolt - -\n"},
                      RowCase{"a_record_named_twice_is_skipped_once",
                              "name,email\nAcme,a@acme.com\nACME,b@acme.com\n",
                              Json{{"existing", "skip"}},
                              "ok imported customers.csv into customer: 2 already there",
                              {},
                              "Acme info@acme.com -\nBolt - -\n"},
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

// A title two records share names neither of them: the row is left out,
// named in the notes with how many records share it, the preview says the
// same, and the record the row names alone is still updated.
TEST_F(ImportRowsTest, ARowWhoseTitleSeveralRecordsShareIsLeftOutAndNamed) {
  insert("customer", "name, email", "'acme', 'two@acme.com'");
  const std::string file = "name,email\nAcme,new@acme.com\nBolt,b@bolt.com\n";
  const std::vector<std::string> notes{
      "1 row left out, for their name names several customers or one customer that a later row "
      "updates: Acme (2 customers, 1 row)",
      "1 rows were left out: row 2: the name Acme is shared by 2 customers"};
  const CsvImport preview = previewed(writeFile("customers.csv", file), "customer", false);
  EXPECT_EQ(preview.counts(), "1 updated, 1 left out");
  EXPECT_EQ(preview.notes, notes);
  EXPECT_EQ(names(), "Acme info@acme.com -\nBolt - -\nacme two@acme.com -\n");

  const OpResult result = import(file);
  EXPECT_EQ(result.text, "ok imported customers.csv into customer: 1 updated, 1 left out");
  EXPECT_EQ(result.notes, notes);
  EXPECT_EQ(names(), "Acme info@acme.com -\nBolt b@bolt.com -\nacme two@acme.com -\n");
}

// A shared title's rows are each left out and counted in the note beside
// those of a record that a later row updates, in the import and its
// preview alike.
TEST_F(ImportRowsTest, ASharedTitleInSeveralRowsIsNamedWithEachOfItsRows) {
  insert("customer", "name", "'acme'");
  const std::string file =
      "name,email\nAcme,a@acme.com\nBolt,b1@bolt.com\nACME,b@acme.com\nBolt,b2@bolt.com\n";
  const std::vector<std::string> notes{
      "3 rows left out, for their name names several customers or one customer that a later row "
      "updates: Acme (2 customers, 2 rows), Bolt (1 customer, 2 rows)",
      "3 rows were left out: row 2: the name Acme is shared by 2 customers; row 3: the name Bolt "
      "is in 2 rows of the file; row 5 updates the customer; row 4: the name ACME is shared by 2 "
      "customers"};
  const CsvImport preview = previewed(writeFile("customers.csv", file), "customer", false);
  EXPECT_EQ(preview.counts(), "1 updated, 3 left out");
  EXPECT_EQ(preview.notes, notes);

  const OpResult result = import(file);
  EXPECT_EQ(result.text, "ok imported customers.csv into customer: 1 updated, 3 left out");
  EXPECT_EQ(result.notes, notes);
  EXPECT_EQ(names(), "Acme info@acme.com -\nBolt b2@bolt.com -\nacme - -\n");
}

// Where every row names a shared title, nothing is written, and a column
// that would tell each row's record apart is named.
TEST_F(ImportRowsTest, RowsThatAllNameSharedTitlesImportNothingAndTheUniqueColumnIsNamed) {
  insert("customer", "name, email", "'Bolt', 'two@bolt.com'");
  internals::appDatabase(*_app).exec("UPDATE customer SET email = 'one@bolt.com' WHERE id = 2");
  const std::string before = dump();
  const OpResult result = import("name,email\nBolt,a@bolt.com\nBolt,b@bolt.com\n");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text,
            "error no_rows: no row could be imported; row 2: the name Bolt is shared by 2 "
            "customers; row 3: the name Bolt is shared by 2 customers; email differs in every "
            "row and in every customer: as the title it would tell them apart");
  EXPECT_EQ(dump(), before);

  const CsvImport preview = previewed(
      writeFile("more.csv", "name,email\nBolt,a@bolt.com\nAcme,x@acme.com\n"), "customer", false);
  EXPECT_EQ(preview.notes,
            (std::vector<std::string>{
                "1 row left out, for their name names several customers or one customer that a "
                "later row updates: Bolt (2 customers, 1 row)",
                "email differs in every row and in every customer: as the title it would tell "
                "them apart",
                "1 rows were left out: row 2: the name Bolt is shared by 2 customers"}));
  EXPECT_EQ(dump(), before);
}

}  // namespace
}  // namespace corvanta::testing
