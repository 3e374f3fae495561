/*
 * Checks how fields turn into SQLite columns, join tables and unique indexes, and how
 * convertColumn changes a column's type without losing values silently. The tests call these
 * functions directly on an operation context over an in-memory database, then compare the tables
 * with the model, notes and consents held in that context. A conversion may replace the column
 * without a trace, keep the old one in the archive, or stop with needs_consent. With confirmed set
 * it goes ahead, and the loss is recorded in consents and notes.
 */
#include "corvanta_core/ops/record_tables.h"

#include <gtest/gtest.h>

#include "corvanta_core/ops/archive.h"

namespace corvanta {
namespace {

using Names = std::vector<std::string>;

// Takes the id from the model's own counter, so it cannot clash with the ids implicitFields drew
// from the same model.
Field field(AppModel& model, const char* name, const char* type) {
  return Field(model.newId("f"), name, type);
}

// A database with a "thing" master table (name, code, qty) and a "tag" table,
// worked on through an operation context with sequence number 7.
class RecordTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SQLite normally leaves foreign keys unenforced on a new connection; without this the deletes
    // that must throw would succeed.
    _db.exec("PRAGMA foreign_keys = ON");
    AppModel model("shop");
    Entity tag(model.newId("e"), "tag", "master", "name");
    tag.fields = implicitFields(model, EntityKind::Master, "tag");
    Entity thing(model.newId("e"), "thing", "master", "name");
    thing.fields = implicitFields(model, EntityKind::Master, "thing");
    thing.fields.push_back(field(model, "code", "text"));
    thing.fields.push_back(field(model, "qty", "integer"));
    model.entities = {tag, thing};
    // The model is moved into the context, so entities have to be fetched through _ctx->model from
    // here on. The 7 shows up again in archive names such as _arch_7_code.
    _ctx = std::make_unique<OpContext>(std::move(model), _db, 7);
    createTable(*_ctx, *_ctx->model.entity("tag"));
    createTable(*_ctx, thing_());
  }

  // Both helpers dereference the result of the lookup, so they may be used just for names that
  // exist in the model.
  Entity& thing_() { return *_ctx->model.entity("thing"); }
  Field& fieldOf(const char* name) { return *thing_().field(name); }

  // Gives the columns in table order, which lets a test see whether a column stayed in place or
  // was added at the end.
  Names columns(const std::string& table) {
    base::Statement info = _db.prepare("SELECT name FROM pragma_table_info(?)");
    info.bind(1, table);
    Names names;
    while (info.step()) names.push_back(info.getText(0));
    return names;
  }

  // Reads the first column of each row; NULL becomes the text "NULL", so it can be told apart from
  // an empty string.
  Names values(const std::string& sql) {
    base::Statement query = _db.prepare(sql);
    Names out;
    while (query.step()) out.push_back(query.isNull(0) ? "NULL" : query.getText(0));
    return out;
  }

  // Declared before _ctx, so it is destroyed after the context that was built on it.
  base::Database _db{":memory:"};
  std::unique_ptr<OpContext> _ctx;
};

TEST_F(RecordTablesTest, ImplicitFieldsByKind) {
  AppModel model("x");
  auto names = [](const std::vector<Field>& fields) {
    Names out;
    for (const Field& f : fields) out.push_back(f.id + " " + f.name + " " + f.type.str());
    return out;
  };
  EXPECT_EQ(names(implicitFields(model, EntityKind::Document, "purchase_order")),
            (Names{"f1 number auto_number", "f2 date date"}));
  EXPECT_EQ(implicitFields(model, EntityKind::Document, "purchase_order")[0].prefix, "PO-");
  // Each call draws new ids, including the calls whose ids are not compared. The two document
  // calls used f1 to f4, so the log field is f5; the second log call takes f6, which leaves f7 for
  // the line and f8 for the unknown kind.
  EXPECT_EQ(names(implicitFields(model, EntityKind::Log, "visit")), (Names{"f5 date datetime"}));
  EXPECT_EQ(implicitFields(model, EntityKind::Log, "visit")[0].defaultValue, "now()");
  EXPECT_EQ(names(implicitFields(model, EntityKind::Line, "x_line")),
            (Names{"f7 description text"}));
  EXPECT_EQ(names(implicitFields(model, EntityKind::Unknown, "x")), (Names{"f8 name text"}));
  EXPECT_TRUE(implicitFields(model, EntityKind::Master, "x")[0].required);
}

TEST_F(RecordTablesTest, LinkColumnsJoinTablesAndUniqueIndexes) {
  Entity& thing = thing_();
  Field owner = field(_ctx->model, "owner", "ref");
  owner.target = "tag";
  Field tags = field(_ctx->model, "tags", "ref");
  tags.target = "tag";
  tags.many = true;
  EXPECT_EQ(columnSql(owner), "INTEGER REFERENCES \"tag\"(\"id\")");
  EXPECT_EQ(columnSql(fieldOf("qty")), "INTEGER");
  EXPECT_EQ(columnSql(field(_ctx->model, "p", "percent")), "REAL");
  // A single link is stored in the table itself, as the column owner_id; a link to many gets no
  // column but a table of its own, thing__tags, with one row for each pair.
  addColumn(*_ctx, thing, owner);
  createJoin(*_ctx, thing, tags);
  EXPECT_EQ(columns("thing"),
            (Names{"id", "created_at", "updated_at", "name", "code", "qty", "owner_id"}));
  EXPECT_EQ(columns("thing__tags"), (Names{"from_id", "to_id"}));
  _db.exec("INSERT INTO tag (id, name) VALUES (1, 'red')");
  _db.exec("INSERT INTO thing (id, owner_id) VALUES (1, 1)");
  _db.exec("INSERT INTO thing__tags VALUES (1, 1)");
  // The same pair cannot be linked twice.
  EXPECT_THROW(_db.exec("INSERT INTO thing__tags VALUES (1, 1)"), base::SqliteError);
  // A referenced row cannot go while a single link points at it.
  EXPECT_THROW(_db.exec("DELETE FROM tag WHERE id = 1"), base::SqliteError);
  // Once the single link is cleared the tag can be deleted. The join row does not hold it back but
  // disappears with it, hence the count of 0.
  _db.exec("UPDATE thing SET owner_id = NULL");
  _db.exec("DELETE FROM tag WHERE id = 1");
  EXPECT_EQ(_ctx->count("SELECT count(*) FROM thing__tags"), 0);

  Field& code = fieldOf("code");
  // The value 'a' on rows 2 and 3 is the one repeat that duplicates() reports. The NULLs do not
  // count, just as a SQLite unique index accepts any number of them.
  _db.exec(
      "INSERT INTO thing (id, code) VALUES (2, 'a'), (3, 'a'), (4, 'b'), (5, NULL), (6, NULL)");
  EXPECT_EQ(uniqueIndex(thing, code), "ux_thing_code");
  EXPECT_EQ(duplicates(*_ctx, thing, code), 1);
  EXPECT_THROW(createUnique(*_ctx, thing, code), base::SqliteError);
  _db.exec("UPDATE thing SET code = 'c' WHERE id = 3");
  EXPECT_EQ(duplicates(*_ctx, thing, code), 0);
  createUnique(*_ctx, thing, code);
  EXPECT_EQ(_ctx->count("SELECT count(*) FROM sqlite_master WHERE name = 'ux_thing_code'"), 1);
  dropUnique(*_ctx, thing, code);
  // The second call finds no index and must still succeed.
  dropUnique(*_ctx, thing, code);
  EXPECT_EQ(_ctx->count("SELECT count(*) FROM sqlite_master WHERE name = 'ux_thing_code'"), 0);
}

TEST_F(RecordTablesTest, ALosslessTypeChangeLeavesNoTrace) {
  _db.exec("INSERT INTO thing (qty) VALUES (3), (NULL), (-4)");
  convertColumn(*_ctx, thing_(), fieldOf("qty"), FieldType::Decimal);
  EXPECT_EQ(columns("thing"), (Names{"id", "created_at", "updated_at", "name", "code", "qty"}));
  // typeof shows that the stored values themselves changed, from the integer 3 to the real 3.0,
  // and not just the declared type. The NULL row is left out.
  EXPECT_EQ(values("SELECT typeof(qty) || ':' || qty FROM thing WHERE qty IS NOT NULL"),
            (Names{"real:3.0", "real:-4.0"}));
  EXPECT_TRUE(_ctx->model.archived.empty());
  EXPECT_TRUE(_ctx->notes.empty());
}

TEST_F(RecordTablesTest, ALossyChangeWithoutLossKeepsTheOldColumnInTheArchive) {
  // All three rows convert: '12' to 12, ' 7 ' to 7 and NULL to NULL. No consent is needed, yet the
  // text column is kept, since the blanks around the 7 could not be rebuilt from an integer.
  _db.exec("INSERT INTO thing (code) VALUES ('12'), (' 7 '), (NULL)");
  // Taken before the call because convertColumn changes the field in place, while the archive
  // entry must hold the old definition.
  const base::Json before = fieldOf("code").toJson();
  convertColumn(*_ctx, thing_(), fieldOf("code"), FieldType::Integer);
  // The old column is renamed where it stands, and the new one takes over its name at the end of
  // the table.
  EXPECT_EQ(columns("thing"),
            (Names{"id", "created_at", "updated_at", "name", "_arch_7_code", "qty", "code"}));
  EXPECT_EQ(values("SELECT code FROM thing"), (Names{"12", "7", "NULL"}));
  ASSERT_EQ(_ctx->model.archived.size(), 1u);
  const Archived& entry = _ctx->model.archived[0];
  // The key joins sequence number, kind and path; the physical name is built from the same number
  // and the column name.
  EXPECT_EQ(archiveKey(entry), "7:column:thing.code");
  EXPECT_EQ(entry.physical, "_arch_7_code");
  EXPECT_EQ(entry.definition, before);
  EXPECT_EQ(entry.entity, thing_().id);
  EXPECT_EQ(_ctx->notes,
            (Names{"thing.code changed from text to integer; the old values are kept in the "
                   "archive."}));
  EXPECT_TRUE(_ctx->consents.empty());
}

TEST_F(RecordTablesTest, LosingValuesNeedsConsent) {
  // Three of the four rows are not whole numbers. The message counts rows, so 'abc' counts twice,
  // but its samples list each value once.
  _db.exec("INSERT INTO thing (code) VALUES ('abc'), ('12'), ('x y'), ('abc')");
  // Caught by hand because EXPECT_THROW would check the type of the error but not its code and
  // message; FAIL() is reached when nothing is thrown.
  try {
    convertColumn(*_ctx, thing_(), fieldOf("code"), FieldType::Integer);
    FAIL();
  } catch (const OpError& error) {
    EXPECT_EQ(error.code(), "needs_consent");
    EXPECT_EQ(error.message(),
              "3 values of thing.code are not whole numbers (abc, x y): changing it to integer "
              "would empty them, keeping the old values in the archive");
  }
}

TEST_F(RecordTablesTest, ConsentMessagesBySampleCountAndType) {
  // Five different bad values: the count covers all five, while the samples stop after three and
  // end in an ellipsis.
  _db.exec("INSERT INTO thing (code) VALUES ('a'), ('b'), ('c'), ('d'), ('e')");
  try {
    convertColumn(*_ctx, thing_(), fieldOf("code"), FieldType::Money);
    FAIL();
  } catch (const OpError& error) {
    EXPECT_EQ(error.message(),
              "5 values of thing.code are not amounts (a, b, c, …): changing it to money would "
              "empty them, keeping the old values in the archive");
  }
}

TEST_F(RecordTablesTest, AConfirmedLossEmptiesTheValuesAndSaysSo) {
  // With consent given, the text that would have been thrown is collected in consents and the
  // conversion goes on.
  _ctx->confirmed = true;
  _db.exec("INSERT INTO thing (code) VALUES ('maybe'), ('yes')");
  convertColumn(*_ctx, thing_(), fieldOf("code"), FieldType::Boolean);
  EXPECT_EQ(_ctx->consents,
            (Names{"1 value of thing.code is not yes or no (maybe): changing it to boolean would "
                   "empty it, keeping the old values in the archive"}));
  EXPECT_EQ(_ctx->notes,
            (Names{"1 values in thing.code could not be read as boolean and are now empty; the "
                   "old values are kept in the archive."}));
  // Shows old and new value side by side: 'maybe' survives in the archived column while code is
  // NULL, and 'yes' was read as 1.
  EXPECT_EQ(values("SELECT _arch_7_code || '>' || coalesce(code, 'NULL') FROM thing"),
            (Names{"maybe>NULL", "yes>1"}));
}

TEST_F(RecordTablesTest, AnEmptyTableNeverAsksAndNeverArchives) {
  // Text to date could lose values, but without rows there are none to ask about or to keep.
  convertColumn(*_ctx, thing_(), fieldOf("code"), FieldType::Date);
  convertColumn(*_ctx, thing_(), fieldOf("qty"), FieldType::Text);
  EXPECT_EQ(columns("thing"), (Names{"id", "created_at", "updated_at", "name", "code", "qty"}));
  EXPECT_TRUE(_ctx->model.archived.empty());
}

TEST_F(RecordTablesTest, AUniqueFieldWhoseValuesRepeatAfterTheChangeLosesItsFlag) {
  Field& code = fieldOf("code");
  code.unique = true;
  createUnique(*_ctx, thing_(), code);
  // As text the three values differ, so the unique index accepts them; as integers they are 1, 1
  // and 2. The conversion therefore has to give up the flag and the index instead of failing on
  // the repeat.
  _db.exec("INSERT INTO thing (code) VALUES ('1'), ('01'), ('2')");
  convertColumn(*_ctx, thing_(), code, FieldType::Integer);
  EXPECT_FALSE(code.unique);
  EXPECT_EQ(_ctx->notes.back(),
            "thing.code is no longer unique: values repeat after the change to integer.");
  EXPECT_EQ(_ctx->count("SELECT count(*) FROM sqlite_master WHERE name = 'ux_thing_code'"), 0);
}

TEST_F(RecordTablesTest, AUniqueFieldWithoutRepeatsGetsItsIndexBack) {
  Field& qty = fieldOf("qty");
  qty.unique = true;
  createUnique(*_ctx, thing_(), qty);
  _db.exec("INSERT INTO thing (qty) VALUES (1), (2)");
  // 1 and 2 remain distinct as decimals, so the flag stays and the index must exist under its old
  // name afterwards.
  convertColumn(*_ctx, thing_(), qty, FieldType::Decimal);
  EXPECT_TRUE(qty.unique);
  EXPECT_EQ(_ctx->count("SELECT count(*) FROM sqlite_master WHERE name = 'ux_thing_qty'"), 1);
}

TEST_F(RecordTablesTest, RepairTitlePicksTheFirstFieldThatCanBeATitle) {
  // The title "gone" names no field of the entity, which is what makes a repair necessary.
  Entity entity("e9", "doc", "document", "gone");
  Field lines("f1", "lines", "lines");
  Field many("f2", "tags", "ref");
  many.many = true;
  // A lines field and a link to many cannot serve as title, so the search passes over both and
  // settles on memo.
  entity.fields = {lines, many, Field("f3", "memo", "text")};
  EXPECT_EQ(repairTitle(entity), "memo");
  EXPECT_EQ(entity.title, "memo");
  // An empty result means that the title still names a usable field and nothing was changed.
  EXPECT_EQ(repairTitle(entity), "");
  // Two fields remain, but neither can be a title, and that already counts as having no fields
  // left.
  entity.fields.pop_back();
  entity.title = "memo";
  try {
    repairTitle(entity);
    FAIL();
  } catch (const OpError& error) {
    EXPECT_EQ(error.text(), "error last_field: doc would have no fields left");
  }
}

}  // namespace
}  // namespace corvanta
