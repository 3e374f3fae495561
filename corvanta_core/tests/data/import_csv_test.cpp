// Importing a file as a new entity through a batch of the person.

#include <gtest/gtest.h>

#include "corvanta_core/data/data.h"
#include "corvanta_core/data/import.h"
#include "corvanta_core/engine/indexes.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class ImportCsvTest : public DataTest {};

TEST_F(ImportCsvTest, AFileNamingNoEntityCreatesItAndSavesEveryRowWithoutFiring) {
  const std::string path = writeFile("suppliers.csv",
                                     "name,email,city\nAnn,ann@x.com,Oslo\nBob,bob@x.com,Rome\n"
                                     "Cora,cora@x.com,Oslo\n");
  // Taken before the import, because the shop may already have journal rows and only the growth
  // matters.
  const std::int64_t journalBefore = journalRows();
  OpResult result = run("import_csv", Json{{"path", path}});
  ASSERT_TRUE(result.ok) << result.text;
  // The entity is named after the file, made singular: suppliers.csv gives supplier. The answer
  // also spells out its kind and fields, with the star on the title field.
  EXPECT_EQ(result.text,
            "ok imported 3 suppliers from suppliers.csv: supplier [master] name*, email:email, "
            "city");
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(count("SELECT count(*) FROM supplier"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM supplier WHERE name = 'Bob' AND city = 'Rome'"), 1);
  // Every row still leaves an event, but one marked as not firing; the next check makes sure no
  // other event fires either.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE entity = 'supplier' AND fires = 0"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_events WHERE fires <> 0"), 0);
  // The imported rows are not entered in the row log, although creating the entity is journaled.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_rows"), 0);
  EXPECT_GT(journalRows(), journalBefore);
  // The import changed the model, so the application must already have loaded the version it
  // stored.
  EXPECT_EQ(_app->loadedVersion(), _app->version());
}

TEST_F(ImportCsvTest, EntityFromCsvAndAGivenNameWork) {
  const std::string path = writeFile("list.csv", "name\nAnn\n");
  // "file" is accepted in place of "path". The given name wins over the one from list.csv and is
  // brought to the same form, Vendors becoming vendor.
  OpResult result = run("entity_from_csv", Json{{"file", path}, {"name", "Vendors"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok imported 1 vendor from list.csv: vendor [master] name*");
}

TEST_F(ImportCsvTest, LinkColumnsFillThroughTitlesAndUnmatchedValuesBecomeANote) {
  // Without a stored customer that some cell names, the customer column would have nothing to link
  // to.
  insert("customer", "name", "'Acme'");
  const std::string path =
      writeFile("orders.csv", "ref,customer\nA1,acme\nA2,Nobody\nA3,Nobody\nA4,Zed\n");
  OpResult result = run("import_csv", Json{{"path", path}});
  ASSERT_TRUE(result.ok) << result.text;
  // The note counts distinct values, not rows: Nobody stands in two rows and Zed in one, which
  // makes 2 values for 3 blank links.
  EXPECT_EQ(result.notes,
            (std::vector<std::string>{
                "2 customer values name no customer and were left blank: Nobody, Zed"}));
  // The table name is an SQL keyword and needs its quotes. A blank link is null, shown here as 0.
  base::Statement orders = internals::appDatabase(*_app).prepare(
      "SELECT ref, coalesce(customer_id, 0) FROM \"order\" ORDER BY id");
  std::string links;
  while (orders.step()) links += orders.getText(0) + "=" + orders.getText(1) + " ";
  // "acme" finds Acme despite its case. The unmatched rows are imported all the same, without a
  // link.
  EXPECT_EQ(links, "A1=1 A2=0 A3=0 A4=0 ");
}

TEST_F(ImportCsvTest, TheNewEntitysIdentitiesAreUniqueAndKeptAsForAnyEntity) {
  const std::string path = writeFile("suppliers.csv", "name,city\nAnn,Oslo\nBob,Rome\nCora,Oslo\n");
  OpResult result = run("import_csv", Json{{"path", path}});
  ASSERT_TRUE(result.ok) << result.text;
  base::Database& db = internals::appDatabase(*_app);
  // Counting distinct values checks two things at once: each of the three is 32 lowercase
  // hexadecimal digits, and no two are equal.
  EXPECT_EQ(count("SELECT count(DISTINCT _uid) FROM supplier WHERE length(_uid) = 32 AND NOT _uid "
                  "GLOB '*[^0-9a-f]*'"),
            3);
  // The index and the trigger stand as the model wants them.
  EXPECT_FALSE(syncIndexesNeeded(db, _app->model()));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('cv_ix_supplier___uid', "
                  "'cv_tr_supplier___uid')"),
            2);
  // This insert bypasses the record code and gives no _uid, so the value can come only from the
  // trigger.
  insert("supplier", "name", "'Dora'");
  EXPECT_EQ(count("SELECT length(_uid) FROM supplier WHERE name = 'Dora'"), 32);
  // Giving record 2 the identity of record 1 must fail on the unique index.
  EXPECT_THROW(db.exec("UPDATE supplier SET _uid = (SELECT _uid FROM supplier WHERE id = 1) "
                       "WHERE id = 2"),
               base::SqliteError);
}

TEST_F(ImportCsvTest, ADocumentsRowsTakeTheDefaultsTheirCellsLeaveOpen) {
  const std::string path = writeFile("receipts.csv", "note,qty\nfirst,1\n,2\nthird,\n");
  // Read before the import, to be compared at the end of the test.
  const std::int64_t cacheBefore = count("PRAGMA cache_size");
  OpResult result = run("import_csv", Json{{"path", path}, {"kind", "document"}});
  ASSERT_TRUE(result.ok) << result.text;
  // The inner query orders by id so that the rows are joined in file order; a null cell is shown
  // as a dash.
  base::Statement rows = internals::appDatabase(*_app).prepare(
      "SELECT group_concat(number || ':' || coalesce(note, '-') || ':' || coalesce(qty, '-'), ' ') "
      "FROM (SELECT * FROM receipt ORDER BY id)");
  ASSERT_TRUE(rows.step());
  // The file has no number column, so the records are numbered 1 to 3 in row order. The empty note
  // and the empty quantity stay null, as neither has a default.
  EXPECT_EQ(rows.getText(0), "1:first:1 2:-:2 3:third:-");
  // The expected date is taken from the defaults a new receipt would get, not written into the
  // test, as the file has no date column either.
  Records records(*_app, RecordsOptions{"human", false, nullptr});
  const Json defaults = records.defaults(records.entity("receipt"));
  ASSERT_TRUE(defaults.contains("date"));
  EXPECT_EQ(count("SELECT count(*) FROM receipt WHERE date = '" +
                  defaults["date"].get<std::string>() + "'"),
            3);
  // The page cache the rows were written with is the connection's again.
  EXPECT_EQ(count("PRAGMA cache_size"), cacheBefore);
}

TEST_F(ImportCsvTest, RowsAreStampedAsASaveStampsThem) {
  const std::string path = writeFile("suppliers.csv", "name\nAnn\nBob\n");
  ASSERT_TRUE(run("import_csv", Json{{"path", path}}).ok);
  // A third record goes through the ordinary save, so that the one check below holds both ways of
  // writing to the same stamp format.
  Records(*_app, RecordsOptions{"human", false, nullptr}).save("supplier", Json{{"name", "Cora"}});
  // Each stamp reads as SQLite's own 'now' to the millisecond, the same in
  // both columns, and lies within a minute of the database's clock.
  EXPECT_EQ(count("SELECT count(*) FROM supplier WHERE created_at = updated_at AND created_at "
                  "GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
                  "[0-5][0-9].[0-9][0-9][0-9]Z' AND abs(julianday(created_at) - julianday('now')) "
                  "< 1.0 / 1440"),
            3);
}

// A column named like an entity whose values name none of its records is
// no link: the numbers are kept as numbers, and the other entity is left
// as it was.
TEST_F(ImportCsvTest, AColumnNamedLikeAnEntityWhoseValuesNameNoneOfItsRecordsKeepsItsValues) {
  // The invoice below links to this customer by its id.
  insert("customer", "id, name", "1, 'Acme'");
  // The invoice has 3 both as id and as number, and Ann's cell is 3 as well. Even so the column
  // must stay a plain count and not become a link.
  insert("invoice", "id, number, date, customer_id, status", "3, 3, '2024-01-01', 1, 'draft'");
  // A copy of the other entity's fields, compared at the end to show that the import added nothing
  // to it.
  const base::Json invoiceBefore = _app->model().entity("invoice")->toJson()["fields"];
  const std::string path = writeFile("members.csv", "name,invoices\nAnn,3\nBob,12\nCora,0\n");
  const CsvPlan plan = previewCsv(*_app, path, "master");
  EXPECT_EQ(plan.columns[1].type, FieldType::Integer);
  OpResult result = run("import_csv", Json{{"path", path}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text,
            "ok imported 3 members from members.csv: member [master] name*, invoices:integer");
  EXPECT_EQ(result.notes, std::vector<std::string>{});
  // 3 + 12 + 0 = 15, so the zero and the value equal to an invoice's number were both kept as
  // numbers.
  EXPECT_EQ(count("SELECT sum(invoices) FROM member"), 15);
  EXPECT_EQ(_app->model().entity("invoice")->toJson()["fields"], invoiceBefore);
}

// A plural column whose values name records links the new entity under
// the column's name; the link is not turned round onto the other entity.
TEST_F(ImportCsvTest, APluralLinkColumnLinksTheNewEntityAndLeavesTheOtherAsItWas) {
  insert("customer", "name", "'Acme'");
  const base::Json customerBefore = _app->model().entity("customer")->toJson()["fields"];
  // One matching value is enough to make the column a link here: acme names a customer and Nobody
  // does not.
  const std::string path = writeFile("depots.csv", "name,customers\nDock,acme\nYard,Nobody\n");
  const CsvPlan plan = previewCsv(*_app, path, "master");
  EXPECT_EQ(plan.columns[1].type, FieldType::Ref);
  // The field keeps the header's plural, so the stored column is customers_id and not customer_id.
  EXPECT_EQ(plan.columns[1].name, "customers");
  OpResult result = run("import_csv", Json{{"path", path}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.notes, (std::vector<std::string>{
                              "1 customers values name no customer and were left blank: Nobody"}));
  EXPECT_EQ(_app->model().entity("customer")->toJson()["fields"], customerBefore);
  // Acme is the first customer inserted, hence id 1.
  EXPECT_EQ(count("SELECT count(*) FROM depot WHERE name = 'Dock' AND customers_id = 1"), 1);
}

}  // namespace
}  // namespace corvanta::testing
