/*
 * Checks that syncIndexes brings a database's _uid columns, indexes and triggers in line with a
 * model, and that a second run finds nothing left to do. The fixture's in-memory tables have no
 * _uid column, so the first run has to add it, fill it for rows already there and create the
 * objects. The return value counts created indexes and triggers, not dropped ones. Wanted objects
 * are named cv_ix_ or cv_tr_; those named otherwise must survive. A separate test opens one file
 * through two connections.
 */
#include "corvanta_core/engine/indexes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <stdlib.h>

#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using Names = std::vector<std::string>;

class IndexesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _model = corvanta::testing::shopModel();
    // Tables as an older layout left them: no _uid column.
    _db.exec(
        "CREATE TABLE region (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE customer (id INTEGER PRIMARY KEY, name TEXT, email TEXT, phone TEXT, "
        "region_id INTEGER, tier TEXT);"
        "CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT, price INTEGER);"
        "CREATE TABLE invoice (id INTEGER PRIMARY KEY, number INTEGER, customer_id INTEGER);"
        "CREATE TABLE invoice_line (id INTEGER PRIMARY KEY, parent_id INTEGER, position INTEGER, "
        "product_id INTEGER);"
        "CREATE TABLE payment (id INTEGER PRIMARY KEY, invoice_id INTEGER);"
        "INSERT INTO customer (name) VALUES ('a'), ('b'), ('c');"
        "CREATE UNIQUE INDEX ux_customer_email ON customer (email)");
  }

  Names objects(const char* type, const char* prefix) {
    Names out;
    for (const auto& [name, sql] : presentObjects(_db, type, prefix)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
  }

  base::Database _db{":memory:"};
  AppModel _model;
};

TEST_F(IndexesTest, WantsIdentityLineOrderAndLinkIndexes) {
  Names names;
  for (const auto& [name, sql] : wantedIndexes(_model)) names.push_back(name);
  EXPECT_EQ(names,
            (Names{"cv_ix_region___uid", "cv_ix_customer___uid", "cv_ix_customer__region_id",
                   "cv_ix_product___uid", "cv_ix_invoice___uid", "cv_ix_invoice__number",
                   "cv_ix_invoice__customer_id", "cv_ix_invoice_line___uid",
                   "cv_ix_invoice_line__parent_id__position", "cv_ix_invoice_line__product_id",
                   "cv_ix_payment___uid", "cv_ix_payment__invoice_id"}));
  EXPECT_EQ(wantedIndexes(_model)[9].second,
            "CREATE INDEX \"cv_ix_invoice_line__product_id\" ON \"invoice_line\" (\"product_id\")");
  // The trigger acts only when the inserted row has no _uid, so a value given by the insert stays.
  // The hex form of 16 random bytes is 32 characters, the length checked in the next test.
  EXPECT_EQ(wantedTriggers(_model)[0].second,
            "CREATE TRIGGER \"cv_tr_region___uid\" AFTER INSERT ON \"region\" WHEN NEW.\"_uid\" "
            "IS NULL BEGIN UPDATE \"region\" SET \"_uid\" = lower(hex(randomblob(16))) WHERE "
            "\"id\" = NEW.\"id\"; END");
}

TEST_F(IndexesTest, GivesEveryRecordAnIdentityOnce) {
  EXPECT_TRUE(syncIndexesNeeded(_db, _model));
  EXPECT_EQ(entitiesWithoutUid(_db, _model).size(), 6u);
  // 18 is the 12 indexes listed in the test above plus one trigger for each of the 6 tables; the
  // added columns are not counted.
  EXPECT_EQ(syncIndexes(_db, _model), 18);
  EXPECT_EQ(_db.scalarInt("SELECT count(DISTINCT _uid) FROM customer WHERE _uid GLOB "
                          "'[0-9a-f]*' AND length(_uid) = 32"),
            3);
  _db.exec("INSERT INTO customer (name) VALUES ('d')");
  EXPECT_EQ(_db.scalarInt("SELECT length(_uid) FROM customer WHERE name = 'd'"), 32);
  _db.exec("INSERT INTO customer (name, _uid) VALUES ('e', 'mine')");
  EXPECT_EQ(_db.scalarInt("SELECT count(*) FROM customer WHERE _uid = 'mine'"), 1);
  EXPECT_THROW(_db.exec("INSERT INTO customer (name, _uid) VALUES ('f', 'mine')"),
               base::SqliteError);
  EXPECT_FALSE(syncIndexesNeeded(_db, _model));
  EXPECT_EQ(syncIndexes(_db, _model), 0);
  // The operations' own unique index is never touched.
  EXPECT_EQ(_db.scalarInt("SELECT count(*) FROM sqlite_master WHERE name = 'ux_customer_email'"),
            1);
}

TEST_F(IndexesTest, StatementsThatDifferOnlyInQuotingAndCaseAreKept) {
  syncIndexes(_db, _model);
  _db.exec("DROP INDEX cv_ix_payment__invoice_id");
  // The index has the wanted name and meaning but other quoting, spacing and case. Comparing the
  // raw text would make each such index look out of date.
  _db.exec("create index cv_ix_payment__invoice_id on [payment] ( `invoice_id` )");
  EXPECT_FALSE(syncIndexesNeeded(_db, _model));
  EXPECT_EQ(syncIndexes(_db, _model), 0);
  EXPECT_TRUE(sameStatement("CREATE INDEX \"a\" ON \"b\" (\"c\")", "create index a on b(c)"));
  EXPECT_FALSE(sameStatement(std::nullopt, "x"));
  // An absent statement equals nothing, not even another absent one.
  EXPECT_FALSE(sameStatement(std::nullopt, std::nullopt));
}

TEST_F(IndexesTest, FollowsALinkThatBecomesMany) {
  syncIndexes(_db, _model);
  Field& customer = *_model.entity("invoice")->field("customer");
  // customer is a reference into _model, so this changes the model that the later calls compare
  // with. A link to many records is kept in the table invoice__customer, not in a column of
  // invoice, hence the new index on to_id.
  customer.many = true;
  _db.exec("CREATE TABLE invoice__customer (from_id INTEGER, to_id INTEGER)");
  EXPECT_TRUE(syncIndexesNeeded(_db, _model));
  EXPECT_EQ(syncIndexes(_db, _model), 1);
  const Names indexes = objects("index", "cv_ix_");
  EXPECT_TRUE(std::find(indexes.begin(), indexes.end(), "cv_ix_invoice__customer_id") ==
              indexes.end());
  EXPECT_TRUE(std::find(indexes.begin(), indexes.end(), "cv_ix_invoice__customer__to_id") !=
              indexes.end());
}

TEST_F(IndexesTest, AnEmptyModelWantsNothingAndDropsOnlyItsOwnObjects) {
  syncIndexes(_db, _model);
  _db.exec("CREATE INDEX other_index ON product (name)");
  const AppModel empty("shop");
  EXPECT_TRUE(syncIndexesNeeded(_db, empty));
  // The cv_ objects are all dropped, yet the result is 0 because nothing was created. A count of 0
  // therefore does not mean that the database was left as it was.
  EXPECT_EQ(syncIndexes(_db, empty), 0);
  EXPECT_TRUE(objects("index", "cv_ix_").empty());
  EXPECT_TRUE(objects("trigger", "cv_tr_").empty());
  EXPECT_FALSE(syncIndexesNeeded(_db, empty));
  EXPECT_EQ(_db.scalarInt("SELECT count(*) FROM sqlite_master WHERE name IN ('other_index', "
                          "'ux_customer_email')"),
            2);
}

TEST(IndexesSharedFileTest, SeesColumnsAnotherConnectionAdded) {
  std::string folder = (std::filesystem::temp_directory_path() / "cv-indexes-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/app.db";
  AppModel model = corvanta::testing::shopModel();
  // Keeping just the first entity means one table is enough, with one index and one trigger: the 2
  // expected from the second connection.
  model.entities.resize(1);
  {
    base::Database first(path);
    base::Database second(path);
    first.exec("CREATE TABLE " + model.entities[0].name + " (id INTEGER PRIMARY KEY)");
    // Makes the first connection look at the table before the column is added. If that answer were
    // kept, the checks in its transaction would still report one entity without _uid.
    ASSERT_EQ(entitiesWithoutUid(first, model).size(), 1u);
    // Another process opening the same folder adds the column first.
    ASSERT_EQ(syncIndexes(second, model), 2);
    base::Transaction transaction(first);
    EXPECT_TRUE(entitiesWithoutUid(first, model).empty());
    EXPECT_EQ(syncIndexes(first, model), 0);
    transaction.commit();
  }
  std::filesystem::remove_all(folder);
}

TEST_F(IndexesTest, AMissingTableFailsTheSynchronisation) {
  // Tables must exist before the call: an entity without one is an error and is not skipped.
  _model.entities.push_back(Entity("e99", "ghost", "master", "name"));
  EXPECT_THROW(syncIndexes(_db, _model), base::SqliteError);
}

}  // namespace
}  // namespace corvanta
