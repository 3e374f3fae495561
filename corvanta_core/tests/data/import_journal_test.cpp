// What an import into an existing entity leaves: the journal entry, the row
// log, numbered titles, many links, added fields, and rows left out whole.

#include <gtest/gtest.h>

#include "corvanta_core/data/data.h"
#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class ImportJournalTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    insert("region", "name", "'North'");
    insert("region", "name", "'South'");
    insert("customer", "name, email", "'Acme', 'info@acme.com'");
    // Invoice 7 has a line; invoice 8 has none, so no save of it passes the rules.
    insert("invoice", "id, number, date, customer_id, status", "7, 7, '2024-01-01', 1, 'draft'");
    insert("invoice_line", "parent_id, description, qty", "7, 'Bolts', 2");
    insert("invoice", "id, number, date, customer_id, status", "8, 8, '2024-01-01', 1, 'draft'");
  }

  std::string lastJournal() {
    base::Statement last = internals::appDatabase(*_app).prepare(
        "SELECT op, args, actor FROM _cv_ops ORDER BY seq DESC LIMIT 1");
    if (!last.step()) return {};
    return last.getText(0) + " " + last.getText(1) + " " + last.getText(2);
  }
};

TEST_F(ImportJournalTest, UpdatesAndAddsAreJournalledOnceWithTheirRowLog) {
  const std::string path = writeFile("customers.csv", "name,email\nAcme,new@acme.com\nBolt,\n");
  const std::int64_t versionBefore = _app->version();
  OpResult result = run("import_csv", Json{{"path", path}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok imported customers.csv into customer: 1 added, 1 updated");
  EXPECT_EQ(lastJournal(),
            "import_csv {\"path\":\"" + path +
                "\",\"entity\":\"customer\",\"existing\":\"update\",\"added\":1,\"updated\":1} "
                "human");
  EXPECT_EQ(_app->version(), versionBefore + 1);
  EXPECT_EQ(_app->loadedVersion(), _app->version());
  EXPECT_EQ(count("SELECT count(*) FROM _cv_ops WHERE op = 'import_csv' AND model_version = " +
                  std::to_string(_app->version())),
            1);
  base::Statement log = internals::appDatabase(*_app).prepare(
      "SELECT entity, row, coalesce(json_extract(before, '$.f5'), 'none') FROM _cv_rows "
      "ORDER BY rowid");
  std::string entries;
  while (log.step()) {
    entries += log.getText(0) + " " + std::to_string(log.getInt(1)) + " " + log.getText(2) + "\n";
  }
  EXPECT_EQ(entries, "e3 1 info@acme.com\ne3 2 none\n");
  EXPECT_EQ(count("SELECT count(*) FROM _cv_rows WHERE row = 2 AND before IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE fires <> 0"), 0);
}

TEST_F(ImportJournalTest, EverySkippedRowJournalsNothing) {
  const std::string path = writeFile("customers.csv", "name\nAcme\n");
  const std::int64_t journal = journalRows();
  OpResult result = run("import_csv", Json{{"path", path}, {"existing", "skip"}});
  EXPECT_EQ(result.text, "ok imported customers.csv into customer: 1 already there");
  EXPECT_EQ(journalRows(), journal);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_rows"), 0);
}

TEST_F(ImportJournalTest, NumberedTitlesMatchByTheirDigitsAndAreNeverRewritten) {
  const std::string path =
      writeFile("invoices.csv", "number,date\nINV-0007,2024-03-01\nnone,2024-03-02\n");
  OpResult result = run("import_csv", Json{{"path", path}});
  EXPECT_EQ(result.text, "ok imported invoices.csv into invoice: 1 updated, 1 left out");
  EXPECT_EQ(result.notes,
            (std::vector<std::string>{"1 number value is not a auto number and was left out: none",
                                      "1 rows were left out: row 3: Required: Customer"}));
  EXPECT_EQ(count("SELECT count(*) FROM invoice WHERE id = 7 AND number = 7 AND "
                  "date = '2024-03-01'"),
            1);
}

TEST_F(ImportJournalTest, ARefusedRowLeavesNothingAndARefusedUpdateKeepsTheOldValues) {
  const std::string path =
      writeFile("invoices.csv",
                "number,customer,date\nINV-0007,Acme,2024-05-05\nINV-0008,Acme,2024-05-06\n"
                ",Acme,2024-05-07\n");
  OpResult result = run("import_csv", Json{{"path", path}});
  EXPECT_EQ(result.text, "ok imported invoices.csv into invoice: 1 updated, 2 left out");
  EXPECT_EQ(result.notes,
            (std::vector<std::string>{
                "2 rows were left out: row 3: an invoice needs at least one line; row 4: an "
                "invoice needs at least one line"}));
  EXPECT_EQ(count("SELECT count(*) FROM invoice"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM invoice WHERE id = 8 AND date = '2024-01-01'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_rows"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_rows WHERE row = 7"), 1);
}

TEST_F(ImportJournalTest, ManyLinksSplitAtSemicolonsAndBars) {
  ASSERT_TRUE(apply("set_ref",
                    Json{{"from", "customer"}, {"to", "region"}, {"name", "areas"}, {"many", true}})
                  .ok);
  const std::string path =
      writeFile("customers.csv", "name,areas\nCora,north ; South | East\nDora,West\n");
  OpResult result = run("import_csv", Json{{"path", path}});
  EXPECT_EQ(result.text, "ok imported customers.csv into customer: 2 added");
  EXPECT_EQ(
      result.notes,
      (std::vector<std::string>{"2 areas values name no region and were left out: East, West"}));
  EXPECT_EQ(count("SELECT count(*) FROM customer__areas WHERE from_id = 2"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM customer__areas WHERE from_id = 3"), 0);
}

TEST_F(ImportJournalTest, AddFieldsCreatesTheMissingFieldsAndFillsThem) {
  const std::string path = writeFile("customers.csv", "name,colour,visits\nAcme,red,3\n");
  OpResult result = run("import_csv", Json{{"path", path}, {"add_fields", "yes"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok imported customers.csv into customer: 1 updated");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE colour = 'red' AND visits = 3"), 1);
  EXPECT_NE(_app->model().entity("customer")->field("visits"), nullptr);
}

TEST_F(ImportJournalTest, APreviewGivesTheImportsCountsAndLeavesNothing) {
  const std::string path =
      writeFile("customers.csv", "name,tier,colour\nAcme,gold,red\nBolt,maybe,blue\n");
  const std::string before = dump();
  const std::int64_t version = _app->loadedVersion();
  CsvImport preview = previewed(path, "customer", true);
  EXPECT_TRUE(dump() == before);
  EXPECT_EQ(_app->loadedVersion(), version);
  EXPECT_EQ(_app->model().entity("customer")->field("colour"), nullptr);
  OpResult result = run("import_csv", Json{{"path", path}, {"add_fields", true}});
  EXPECT_EQ(result.text, "ok imported customers.csv into customer: " + preview.counts());
  EXPECT_EQ(result.notes, preview.notes);
  EXPECT_EQ(preview.counts(), "1 added, 1 updated");
  EXPECT_EQ(preview.notes, (std::vector<std::string>{
                               "1 tier value is not one of gold, silver and was left out: maybe"}));
  ASSERT_EQ(preview.columns.size(), 3u);
  EXPECT_EQ(preview.columns[0].note, "matches by title");
  EXPECT_TRUE(preview.columns[2].added);
  EXPECT_EQ(preview.columns[2].shownAs, "text");
  EXPECT_EQ(preview.keyHeader, "name");
  EXPECT_EQ(preview.rows, 2);
}

TEST_F(ImportJournalTest, APreviewNamesTheColumnsAddFieldsWouldAdd) {
  const std::string path = writeFile("customers.csv", "name,colour\nAcme,red\n");
  CsvImport preview = previewed(path, "customer", false, ExistingRows::Skip);
  ASSERT_EQ(preview.missing().size(), 1u);
  EXPECT_EQ(preview.missing()[0].header, "colour");
  EXPECT_EQ(preview.counts(), "1 already there");
  try {
    (void)forecast(path, "supplier", false);
    ADD_FAILURE() << "previewed an entity that does not exist";
  } catch (const OpError& error) {
    EXPECT_EQ(error.text(), "error unknown_entity: no entity \"supplier\"");
  }
}

TEST_F(ImportJournalTest, NewEntityPreviewAndTargetChangeNothing) {
  const std::string suppliers = writeFile("suppliers.csv", "name,city\nAnn,Oslo\n");
  const std::string customers = writeFile("customers.csv", "name\nAnn\n");
  const std::string before = dump();
  CsvPlan plan = previewCsv(*_app, suppliers, "master");
  EXPECT_EQ(plan.entity, "supplier");
  EXPECT_EQ(plan.columns.size(), 2u);
  EXPECT_EQ(importTarget(*_app, suppliers), std::nullopt);
  EXPECT_EQ(importTarget(*_app, customers), "customer");
  EXPECT_EQ(importTarget(*_app, suppliers, "Customers"), "customer");
  EXPECT_EQ(importTarget(*_app, suppliers, "2024 x"), std::nullopt);
  EXPECT_TRUE(dump() == before);
  try {
    (void)previewCsv(*_app, customers, "master");
    ADD_FAILURE() << "planned an entity that exists";
  } catch (const OpError& error) {
    EXPECT_EQ(error.text(),
              "error name_taken: customer exists; its rows are imported into it, not planned "
              "anew");
  }
}

// A header naming an entity that links back to the target reads as that
// entity's link: the column is left out with a note, the model keeps its
// links, and the other new fields are still added and filled.
struct BackLinkCase {
  const char* label;
  const char* entity;
  const char* file;
  const char* text;
  std::vector<std::string> notes;
};

class BackLinkHeaders : public ImportJournalTest,
                        public ::testing::WithParamInterface<BackLinkCase> {};

TEST_P(BackLinkHeaders, AreLeftOutWithANoteInTheImportAndItsPreview) {
  const BackLinkCase& c = GetParam();
  const std::string path = writeFile("in.csv", c.file);
  const std::string before = dump();
  CsvImport preview = previewed(path, c.entity, true);
  EXPECT_TRUE(dump() == before);
  EXPECT_EQ(preview.notes, c.notes);
  OpResult result =
      run("import_csv", Json{{"path", path}, {"entity", c.entity}, {"add_fields", true}});
  EXPECT_EQ(result.text, c.text);
  EXPECT_EQ(result.notes, c.notes);
  EXPECT_EQ(result.text,
            "ok imported in.csv into " + std::string(c.entity) + ": " + preview.counts());
  EXPECT_EQ(_app->model().entity("region")->field("customer"), nullptr);
  EXPECT_EQ(_app->model().entity("customer")->field("invoice"), nullptr);
  EXPECT_EQ(_app->model().entity("customer")->field("invoices"), nullptr);
  EXPECT_EQ(_app->model().entity("product")->field("invoice_lines"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Import, BackLinkHeaders,
    ::testing::Values(BackLinkCase{"customers_into_region",
                                   "region",
                                   "name,customers,colour\nEast,Acme,red\n",
                                   "ok imported in.csv into region: 1 added",
                                   {"not imported: customers (customer.region links to region)"}},
                      BackLinkCase{"invoices_into_customer",
                                   "customer",
                                   "name,invoices,visits\nAcme,7,3\n",
                                   "ok imported in.csv into customer: 1 updated",
                                   {"not imported: invoices (invoice.customer links to customer)"}},
                      BackLinkCase{"line_entity_into_product",
                                   "product",
                                   "name,invoice_lines,colour\nBolt,2,red\n",
                                   "ok imported in.csv into product: 1 added",
                                   {"not imported: invoice_lines (invoice_line.product links to "
                                    "product)"}}),
    [](const ::testing::TestParamInfo<BackLinkCase>& info) {
      return std::string(info.param.label);
    });

// A header naming an entity that does not link here yet, over values that
// name its records, turns into a link on the other side or an adoption as
// line items; neither gives this entity the column's field, so the column is
// left out and the model change it made is undone with it, while the other
// new fields are still added.
TEST_F(ImportJournalTest, AColumnWhoseLinkLandsElsewhereLeavesTheModelAsItWas) {
  const std::string path = writeFile("in.csv", "name,invoices,colour\nEast,INV-0007,red\n");
  const std::int64_t linkSteps =
      count("SELECT count(*) FROM _cv_ops WHERE op IN ('set_ref', 'set_lines')");
  OpResult result =
      run("import_csv", Json{{"path", path}, {"entity", "region"}, {"add_fields", true}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok imported in.csv into region: 1 added");
  EXPECT_EQ(result.notes,
            (std::vector<std::string>{"not imported: invoices (not a field of region)"}));
  EXPECT_EQ(_app->model().entity("invoice")->field("region"), nullptr);
  EXPECT_NE(_app->model().entity("invoice")->kind, EntityKind::Line);
  EXPECT_EQ(_app->model().entity("region")->field("invoices"), nullptr);
  EXPECT_NE(_app->model().entity("region")->field("colour"), nullptr);
  EXPECT_EQ(count("SELECT count(*) FROM region WHERE name = 'East' AND colour = 'red'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_ops WHERE op IN ('set_ref', 'set_lines')"), linkSteps);
}

// A header named like an entity whose values name none of its records is
// no link: the column is planned by its cells like any other, and the entity
// it is named after keeps its fields.
TEST_F(ImportJournalTest,
       AColumnNamedLikeAnEntityOverValuesNamingNoneOfItsRecordsIsPlannedByItsCells) {
  insert("product", "name", "'Bolt'");
  const std::string path = writeFile("in.csv", "name,products\nAcme,3\nZed,12\n");
  const Entity productBefore = *_app->model().entity("product");
  const std::string before = dump();
  CsvImport preview = previewed(path, "customer", true);
  EXPECT_TRUE(dump() == before);
  EXPECT_EQ(preview.counts(), "1 added, 1 updated");
  EXPECT_EQ(preview.notes, std::vector<std::string>{});
  OpResult result =
      run("import_csv", Json{{"path", path}, {"entity", "customer"}, {"add_fields", true}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok imported in.csv into customer: 1 added, 1 updated");
  EXPECT_EQ(result.notes, std::vector<std::string>{});
  const Field* added = _app->model().entity("customer")->field("products");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->type, FieldType::Integer);
  EXPECT_EQ(_app->model().entity("product")->fields.size(), productBefore.fields.size());
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE (name = 'Acme' AND products = 3) OR "
                  "(name = 'Zed' AND products = 12)"),
            2);
}

}  // namespace
}  // namespace corvanta::testing
