/*
 * Applies operations to the shop application, reverts to an earlier model version and checks that
 * the visible state, the answer text or the refusal is right. States are compared as text: a base
 * fixture renders the model and each live table into one string, taken before and after. A derived
 * fixture also writes entries to the row log by hand, as an import would, so that a revert has
 * records to undo. Refused reverts are held against a snapshot taken beforehand, which must not
 * have changed.
 */
#include <gtest/gtest.h>

#include "corvanta_core/ops/archive.h"
#include "corvanta_core/ops/row_log.h"
#include "corvanta_core/testing/app_internals.h"
#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class RevertTest : public ShopAppTest {
 protected:
  // What a person sees of the application: the model without its archive
  // and id counter, and for each live table its columns, constraints,
  // indexes and rows, archived columns left out. updated_at is left out too:
  // an operation that writes rows (set_states filling in the first state)
  // stamps them, and the revert, which writes them again, cannot unstamp them.
  std::string liveState() {
    Json model = _app->model().toJson();
    // A revert that succeeds may still change these two: what it takes out goes into the archive,
    // and ids handed out in the meantime move the counter.
    model.erase("archived");
    model.erase("nextId");
    std::string out = base::dumpCompact(model) + "\n";
    std::vector<std::string> tables;
    // An underscore matches any one character in LIKE, so each literal one is escaped; a bare
    // '_cv_%' would also hide a table called 'xcvy'. Sorting by name keeps the order in which
    // tables were made out of the comparison.
    base::Statement list = internals::appDatabase(*_app).prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_arch\\_%' "
        "ESCAPE '\\' AND name NOT LIKE '\\_cv\\_%' ESCAPE '\\' AND name NOT LIKE 'cv\\_fts\\_%' "
        "ESCAPE '\\' ORDER BY name");
    while (list.step()) tables.push_back(list.getText(0));
    for (const std::string& table : tables) out += tableState(table);
    return out;
  }

  // One table as text. The first loop both describes the columns and gathers the quoted list that
  // the last query selects, so a column left out of the description is left out of the rows too.
  std::string tableState(const std::string& table) {
    std::string out = table + ":";
    std::string columns;
    // Sorted by cid, so a column that comes back at another position counts as a difference.
    // "notnull" is quoted because it is an SQL keyword, and coalesce prints a column without a
    // default as empty text.
    base::Statement info = internals::appDatabase(*_app).prepare(
        "SELECT name, type, \"notnull\", coalesce(dflt_value, ''), pk FROM pragma_table_info(?) "
        "WHERE name NOT LIKE '\\_arch\\_%' ESCAPE '\\' AND name <> 'updated_at' ORDER BY cid");
    info.bind(1, table);
    while (info.step()) {
      out += " " + info.getText(0) + " " + info.getText(1) + " " + info.getText(2) + " " +
             info.getText(3) + " " + info.getText(4) + ";";
      columns += (columns.empty() ? "" : ", ") + std::string("\"") + info.getText(0) + "\"";
    }
    // Sorted by column, so the order in which the keys were declared does not matter.
    base::Statement keys = internals::appDatabase(*_app).prepare(
        "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?) "
        "WHERE \"from\" NOT LIKE '\\_arch\\_%' ESCAPE '\\' ORDER BY \"from\"");
    keys.bind(1, table);
    while (keys.step()) {
      out += " fk " + keys.getText(0) + "->" + keys.getText(1) + "." + keys.getText(2) + " " +
             keys.getText(3) + ";";
    }
    // The indexes SQLite makes by itself for UNIQUE and PRIMARY KEY have a null sql, hence the
    // coalesce.
    base::Statement indexes = internals::appDatabase(*_app).prepare(
        "SELECT name, coalesce(sql, '') FROM sqlite_master WHERE type IN ('index', 'trigger') "
        "AND tbl_name = ? ORDER BY name");
    indexes.bind(1, table);
    while (indexes.step()) out += "\n  " + indexes.getText(0) + ": " + indexes.getText(1);
    out += "\n";
    // Sorting by rowid makes the place of a row count: one written back under another rowid can
    // show up as a difference, even where no id column is selected.
    base::Statement query = internals::appDatabase(*_app).prepare("SELECT " + columns + " FROM \"" +
                                                                  table + "\" ORDER BY rowid");
    while (query.step()) {
      out += " ";
      for (int i = 0; i < query.columnCount(); ++i) {
        // Null and empty text stay apart: a null prints as "null|", an empty text as "|".
        out += (query.isNull(i) ? std::string("null") : query.getText(i)) + "|";
      }
      out += "\n";
    }
    return out;
  }

  // Hands the result back unchecked, so that tests can look at refusals as well as successes.
  OpResult revertTo(std::int64_t version) { return apply("revert", Json{{"to_version", version}}); }
};

// Each operation, applied and then reverted, leaves the application as it
// was; reverting the revert brings the operation's result back.
TEST_F(RevertTest, EachOperationIsTakenBackAndBroughtBackAgain) {
  // The cases share one application and run in this order. Each ends on a revert to its own
  // starting version, so the next one finds the same live state, though the archive and the
  // version number have moved on.
  const struct {
    const char* op;
    Json args;
  } cases[] = {
      {"set_entity", Json{{"name", "supplier"}}},
      {"set_field", Json{{"entity", "customer"}, {"name", "note"}, {"type", "long_text"}}},
      {"set_field", Json{{"entity", "customer"}, {"name", "tier"}, {"type", "text"}}},
      {"set_field",
       Json{{"entity", "customer"}, {"name", "name"}, {"type", "integer"}, {"confirm", true}}},
      {"set_ref", Json{{"from", "invoice"}, {"to", "product"}, {"name", "tags"}, {"many", true}}},
      {"tune", Json{{"prop", "unique"}, {"name", "customer.name"}, {"value", "yes"}}},
      {"rename", Json{{"name", "customer.email"}, {"new_name", "mail"}}},
      {"rename", Json{{"name", "product"}, {"new_name", "item"}}},
      {"remove", Json{{"name", "customer.tier"}}},
      {"remove", Json{{"name", "customer"}}},
      {"remove", Json{{"name", "invoice"}}},
      {"set_states", Json{{"entity", "customer"}, {"states", {"lead", "client"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    const std::string before = liveState();
    const std::int64_t version = _app->version();
    // A failure here ends the whole test, since the cases after it would start from an unknown
    // state.
    const OpResult applied = apply(c.op, c.args);
    ASSERT_TRUE(applied.ok) << applied.text;
    const std::string after = liveState();
    // The version the operation made, kept so that the second revert can go forward to it again.
    const std::int64_t changed = _app->version();

    const OpResult back = revertTo(version);
    ASSERT_TRUE(back.ok) << back.text;
    EXPECT_EQ(liveState(), before) << back.text;
    const OpResult again = revertTo(changed);
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(liveState(), after) << again.text;
    // Going back a second time starts from a state that was itself restored by a revert, and it
    // leaves the application ready for the next case.
    const OpResult undone = revertTo(version);
    ASSERT_TRUE(undone.ok) << undone.text;
    EXPECT_EQ(liveState(), before) << undone.text;
  }
}

TEST_F(RevertTest, Answers) {
  const std::int64_t start = _app->version();
  applyOk("set_entity", Json{{"name", "supplier"}});
  applyOk("rename", Json{{"name", "customer.email"}, {"new_name", "mail"}});
  // 'Ann' is no integer, so this change loses the name; the count after the revert shows that it
  // was recovered.
  applyOk("set_field",
          Json{{"entity", "customer"}, {"name", "name"}, {"type", "integer"}, {"confirm", true}});
  sql("INSERT INTO supplier (name) VALUES ('Acme')");
  EXPECT_EQ(revertTo(start).text,
            "ok reverted: took out supplier (its 1 records are in the archive); renamed "
            "customer.mail -> email; changed back customer.name");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE name = 'Ann'"), 1);
  // The revert is journalled as an operation of its own, with the arguments it was given.
  EXPECT_EQ(_app->journal().back().args, (Json{{"to_version", start}}));
  // Going to the version already in force succeeds and lists no changes.
  EXPECT_EQ(revertTo(_app->version()).text, "ok reverted");
}

// An import after the target version as the row log keeps it: customer 1
// updated, customer 3 created, both logged under the last journalled
// operation.
class RevertRowsTest : public RevertTest {
 protected:
  void import() {
    // Needs a journalled operation: back() on an empty journal is undefined. Both rows below are
    // logged under its seq.
    const std::int64_t seq = _app->journal().back().seq;
    base::Database& db = internals::appDatabase(*_app);
    const Entity& customer = entity("customer");
    // Has to come before the UPDATE, as the snapshot reads the row as it stands; taken later it
    // would log 'Anna' and the revert could not bring 'Ann' back.
    logRow(db, seq, customer, 1, rowSnapshot(db, customer, 1));
    sql("UPDATE customer SET name = 'Anna', email = 'anna@x.org' WHERE id = 1");
    sql("INSERT INTO customer (id, name) VALUES (3, 'Cy')");
    // No snapshot means that the record did not exist before, which tells the revert to take it
    // out.
    logRow(db, seq, customer, 3, std::nullopt);
  }
};

TEST_F(RevertRowsTest, AnImportIsUndoneAndRedone) {
  const std::int64_t start = _app->version();
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "note"}, {"type", "text"}});
  import();
  // Written after the row was logged, so the log entry for customer 3 knows nothing of it. The
  // redo has to find 'vip' in what the first revert kept.
  sql("UPDATE customer SET note = 'vip' WHERE id = 3");
  // import() writes rows and log entries but no model version, so this is still the version that
  // set_field made.
  const std::int64_t imported = _app->version();
  EXPECT_EQ(revertTo(start).text,
            "ok reverted: took out customer.note; took out 1 imported record; put back 1 record "
            "as before");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE id = 3"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE id = 1 AND name = 'Ann' AND "
                  "email = 'ann@x.org'"),
            1);
  // The two records are customer 1, rewritten with 'Anna', and customer 3, created again with its
  // note.
  EXPECT_EQ(revertTo(imported).text,
            "ok reverted: restored customer.note; put back 2 records as before");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE id = 1 AND name = 'Anna'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE id = 3 AND note = 'vip'"), 1);
  EXPECT_EQ(revertTo(start).text.substr(0, 11), "ok reverted");
  // Customer 3 is gone once more, although this time a revert had put it back and not an import.
  EXPECT_EQ(count("SELECT count(*) FROM customer"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE id = 1 AND name = 'Ann'"), 1);
}

TEST_F(RevertRowsTest, AnImportedRecordLinkedSinceCannotBeTakenOut) {
  const std::int64_t start = _app->version();
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "note"}, {"type", "text"}});
  import();
  // This link is made after the import and is in no log entry; taking customer 3 out would leave
  // invoice 5 pointing at nothing.
  sql("INSERT INTO invoice (id, customer_id) VALUES (5, 3)");
  const std::string before = snapshot();
  EXPECT_EQ(revertTo(start).text,
            "error cannot_undo: customer #3, imported by this turn, has since been linked from 1 "
            "invoice; unlink or delete those first");
  EXPECT_EQ(snapshot(), before);
}

// Logged values are written in the type their field has after the revert,
// converted from the type it had when they were logged.
TEST_F(RevertRowsTest, LoggedValuesAreConvertedToTheRevertedType) {
  const std::int64_t start = _app->version();
  sql("UPDATE product SET price = 150 WHERE id = 1");
  applyOk("set_field",
          Json{{"entity", "product"}, {"name", "price"}, {"type", "text"}, {"confirm", true}});
  const std::int64_t seq = _app->journal().back().seq;
  const Entity& product = entity("product");
  // Puts a number in text form into the log, then replaces it in the table, so the logged value
  // and the current one differ when the revert runs.
  sql("UPDATE product SET price = '7' WHERE id = 2");
  logRow(internals::appDatabase(*_app), seq, product, 2,
         rowSnapshot(internals::appDatabase(*_app), product, 2));
  sql("UPDATE product SET price = 'lots' WHERE id = 2");
  const OpResult back = revertTo(start);
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(rows("product").find("\"7\""), std::string::npos);
  // The comparison is itself the result: 1 when the price is stored as an integer, 0 if the text
  // '7' had been written back as it was.
  EXPECT_EQ(count("SELECT typeof(price) = 'integer' FROM product WHERE id = 2"), 1);

  // A logged text that is no number goes back into a money field as none,
  // the text kept in the archive beside it.
  applyOk("set_field",
          Json{{"entity", "product"}, {"name", "price"}, {"type", "text"}, {"confirm", true}});
  const std::int64_t again = _app->journal().back().seq;
  sql("UPDATE product SET price = 'lots' WHERE id = 2");
  logRow(internals::appDatabase(*_app), again, entity("product"), 2,
         rowSnapshot(internals::appDatabase(*_app), entity("product"), 2));
  // One version back is the state just before the latest set_field, where price was still a money
  // field.
  const OpResult kept = revertTo(_app->version() - 1);
  ASSERT_TRUE(kept.ok) << kept.text;
  EXPECT_EQ(count("SELECT price IS NULL FROM product WHERE id = 2"), 1);
  // The newest archive entry should be the text column just set aside. The assertion makes sure of
  // that before its physical name goes into the SQL below.
  const Archived& aside = _app->model().archived.back();
  ASSERT_EQ(aside.path + " " + aside.definition.value("type", ""), "product.price text");
  EXPECT_EQ(
      count("SELECT count(*) FROM product WHERE id = 2 AND \"" + aside.physical + "\" = 'lots'"),
      1);

  // Where the archive has no column of texts to keep it in, the revert is
  // refused.
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "integer"}});
  const std::int64_t numbers = _app->version();
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  sql("UPDATE customer SET score = 'lots' WHERE id = 1");
  logRow(internals::appDatabase(*_app), _app->journal().back().seq, entity("customer"), 1,
         rowSnapshot(internals::appDatabase(*_app), entity("customer"), 1));
  // Empties the column after logging, so 'lots' remains in the logged row alone. In the price case
  // above the table still held the text when the revert ran.
  sql("UPDATE customer SET score = NULL");
  const std::string before = snapshot();
  const OpResult refused = revertTo(numbers);
  EXPECT_EQ(refused.code, "cannot_undo");
  EXPECT_EQ(
      refused.text,
      "error cannot_undo: customer #1: the score it had (\"lots\") is not integer now; change it "
      "back first");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RevertTest, Refusals) {
  const std::string before = snapshot();
  // A missing argument, a text that is no number, a number that is not whole, and a well-formed
  // number that no version has. The snapshot is compared once, after all four, as none of them may
  // write.
  const struct {
    Json args;
    const char* error;
  } cases[] = {
      {Json::object(), "error missing_argument: revert needs \"to_version\""},
      {Json{{"to_version", "two"}}, "error bad_argument: to_version must be a version number"},
      {Json{{"to_version", "1.5"}}, "error bad_argument: to_version must be a version number"},
      {Json{{"to_version", 99}}, "error unknown_version: no model version 99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(apply("revert", c.args).text, c.error);
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RevertTest, AnEntityThatIsNowhereCannotComeBack) {
  const std::int64_t start = _app->version();
  applyOk("remove", Json{{"name", "region"}});
  AppModel model = _app->model().clone();
  // Removing region put it in the archive. Storing a copy of the model with an empty archive as
  // the next version leaves no place to restore it from.
  model.archived.clear();
  internals::appDatabase(*_app)
      .prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
      .bind(1, _app->version() + 1)
      .bind(2, model.toJsonText())
      .exec();
  // The row was inserted behind the application's back, so it has to load the model again before
  // the revert can meet the emptied archive.
  _app->refresh();
  EXPECT_EQ(revertTo(start).text,
            "error not_archived: region is not in the archive, so version cannot be restored");
}

}  // namespace
}  // namespace corvanta::testing
