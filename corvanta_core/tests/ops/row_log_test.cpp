/*
 * Checks how a record is captured as JSON and how captures are appended to the row log. The
 * fixture builds two linked tables in an in-memory database through the same calls the operations
 * use; the tests insert rows with plain SQL, take a snapshot and compare its compact text, so key
 * order counts as well as content. Expected keys are field ids, which depend on the order in which
 * the fixture asks the model for them.
 */
#include "corvanta_core/ops/row_log.h"

#include <gtest/gtest.h>

#include "corvanta_core/ops/record_tables.h"

namespace corvanta {
namespace {

// A "thing" master (name, qty, price, city link, tags many link) in memory,
// its table made as the operations make it.
class RowLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _db.exec("PRAGMA foreign_keys = ON");
    createRowLog(_db);
    AppModel model("shop");
    // Entities and fields draw on one counter, which gives the ids in the expected texts: city is
    // e1 and its name f2, thing is e3, then name f4, qty f5, price f6, city f7 and tags f8.
    // Another newId call in between shifts those after it.
    Entity city(model.newId("e"), "city", "master", "name");
    city.fields = implicitFields(model, EntityKind::Master, "city");
    Entity thing(model.newId("e"), "thing", "master", "name");
    thing.fields = implicitFields(model, EntityKind::Master, "thing");
    thing.fields.emplace_back(model.newId("f"), "qty", "integer");
    thing.fields.emplace_back(model.newId("f"), "price", "decimal");
    Field link(model.newId("f"), "city", "ref");
    link.target = "city";
    thing.fields.push_back(link);
    Field tags(model.newId("f"), "tags", "ref");
    tags.target = "city";
    // A many link has no column in the thing table; its pairs belong in thing__tags, which the
    // test that needs it creates itself.
    tags.many = true;
    thing.fields.push_back(tags);
    model.entities = {city, thing};
    OpContext ctx(model.clone(), _db, 1);
    for (const Entity& entity : model.entities) createTable(ctx, entity);
    // A copy, because the model is local to SetUp and the tests go on to use the entity.
    _thing = *model.entity("thing");
    // Foreign keys are enforced, so city 4 must exist before a thing can link to it.
    _db.exec("INSERT INTO city (id, created_at, updated_at, name) VALUES (4, 'c', 'u', 'Oslo')");
  }

  // The whole log in the order it was appended, one line per entry, with a null snapshot shown as
  // NULL.
  std::string logged() {
    base::Statement all =
        _db.prepare("SELECT seq, entity, row, before FROM _cv_rows ORDER BY rowid");
    std::string out;
    while (all.step()) {
      out += std::to_string(all.getInt(0)) + " " + all.getText(1) + " " +
             std::to_string(all.getInt(2)) + " " +
             (all.isNull(3) ? std::string("NULL") : all.getText(3)) + "\n";
    }
    return out;
  }

  base::Database _db{":memory:"};
  Entity _thing;
};

TEST_F(RowLogTest, SnapshotHoldsStampsAndEveryColumnFieldByIdAsStored) {
  _db.exec(
      "INSERT INTO thing (id, created_at, updated_at, name, qty, price, city_id) "
      "VALUES (7, '2024-01-02T03:04:05.000Z', '2024-02-02T00:00:00.000Z', 'Bolt', 3, 2.5, 4)");
  // The link is stored in the column city_id but appears under its field id f7. There is no
  // "#links" key, as thing__tags does not exist here.
  std::optional<base::Json> snapshot = rowSnapshot(_db, _thing, 7);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(base::dumpCompact(*snapshot),
            R"({"#created_at":"2024-01-02T03:04:05.000Z","#updated_at":"2024-02-02T00:00:00.000Z",)"
            R"("f4":"Bolt","f5":3,"f6":2.5,"f7":4})");
}

TEST_F(RowLogTest, SnapshotKeepsNullsAndTheUidWhenTheTableHasOne) {
  // The table as created has no _uid column; once it is there, its value appears as "#uid". Null
  // fields stay in the snapshot as null.
  _db.exec("ALTER TABLE thing ADD COLUMN _uid TEXT");
  _db.exec(
      "INSERT INTO thing (id, created_at, updated_at, name, _uid) "
      "VALUES (2, 'c', 'u', NULL, 'abc')");
  EXPECT_EQ(base::dumpCompact(*rowSnapshot(_db, _thing, 2)),
            R"({"#created_at":"c","#updated_at":"u","#uid":"abc","f4":null,"f5":null,)"
            R"("f6":null,"f7":null})");
}

TEST_F(RowLogTest, AFieldWhoseColumnIsNotInTheTableIsLeftOut) {
  // Known to the entity but not to the table. Its key is missing altogether, unlike f4, whose
  // column exists and holds null.
  _thing.fields.emplace_back("f99", "later", "text");
  _db.exec("INSERT INTO thing (id, created_at, updated_at, qty) VALUES (1, 'c', 'u', 1)");
  EXPECT_EQ(base::dumpCompact(*rowSnapshot(_db, _thing, 1)),
            R"({"#created_at":"c","#updated_at":"u","f4":null,"f5":1,"f6":null,"f7":null})");
}

TEST_F(RowLogTest, SnapshotHoldsTheRecordsEachManyLinkPointsTo) {
  _db.exec("CREATE TABLE thing__tags (from_id INTEGER NOT NULL, to_id INTEGER NOT NULL)");
  _db.exec("INSERT INTO thing (id, created_at, updated_at, name) VALUES (3, 'c', 'u', 'Nut')");
  // Two of the pairs start from record 3, and their targets 9 and 4 come out in ascending order as
  // [4,9]. The pair (4, 1) belongs to another record and must not appear.
  _db.exec("INSERT INTO thing__tags (from_id, to_id) VALUES (3, 9), (4, 1), (3, 4)");
  EXPECT_EQ(base::dumpCompact(*rowSnapshot(_db, _thing, 3)),
            R"({"#created_at":"c","#updated_at":"u","f4":"Nut","f5":null,"f6":null,"f7":null,)"
            R"("#links":{"f8":[4,9]}})");
}

// A row that is not there gives an empty optional, the same value that logRow stores as NULL.
TEST_F(RowLogTest, AMissingRowHasNoSnapshot) { EXPECT_FALSE(rowSnapshot(_db, _thing, 99)); }

TEST_F(RowLogTest, LogRowAppendsTheEntityIdAndTheSnapshotOrNull) {
  _db.exec("INSERT INTO thing (id, created_at, updated_at, name) VALUES (3, 'c', 'u', 'Nut')");
  logRow(_db, 5, _thing, 3, rowSnapshot(_db, _thing, 3));
  // Record 8 is not in the table; the entry is written from the arguments alone. Both entries
  // share seq 5 and name the entity by its id, e3.
  logRow(_db, 5, _thing, 8, std::nullopt);
  EXPECT_EQ(logged(),
            "5 e3 3 {\"#created_at\":\"c\",\"#updated_at\":\"u\",\"f4\":\"Nut\",\"f5\":null,"
            "\"f6\":null,\"f7\":null}\n"
            "5 e3 8 NULL\n");
}

}  // namespace
}  // namespace corvanta
