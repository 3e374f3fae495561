// Undoing the person's turn that imported a spreadsheet, and undoing the undo.

#include <gtest/gtest.h>

#include "corvanta_core/records/records.h"
#include "corvanta_core/testing/app_internals.h"
#include "data/data_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class UndoImportTest : public DataTest {
 protected:
  // The values of the SQL expression over the table's rows, by id, joined
  // by ",".
  std::string rows(const std::string& table, const std::string& expression) {
    return text("SELECT group_concat(v, ',') FROM (SELECT " + expression + " AS v FROM " + table +
                " ORDER BY id)");
  }
  // A change of the field's type, its loss of values agreed to.
  void changeType(const std::string& entity, const std::string& field, const std::string& type) {
    applyOk("set_field",
            Json{{"entity", entity}, {"name", field}, {"type", type}, {"confirm", true}});
  }
  void exec(const std::string& statement) { internals::appDatabase(*_app).exec(statement); }
  // Acme with a score of 32, then the score made yes or no with its loss
  // agreed to: the versions before and after that change.
  std::pair<std::int64_t, std::int64_t> scoreMadeBoolean() {
    applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "integer"}});
    insert("customer", "name, email, score", "'Acme', 'info@acme.com', 32");
    const std::int64_t number = _app->version();
    changeType("customer", "score", "boolean");
    return {number, _app->version()};
  }
  // Text scores imported for Cora and for the Acme there was, changes of the
  // score to integer, yes or no and text, reverts to the first import, the
  // last version, the integers and the text field before any import, and at
  // last to the second import, which puts both records back.
  void revertsAcrossChangesOfType() {
    insert("customer", "name, email", "'Acme', 'info@acme.com'");
    applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
    const std::int64_t text = _app->version();
    EXPECT_TRUE(
        run("import_csv",
            Json{{"path", writeFile("customers.csv", "name,email,score\nCora,c@cora.org,65\n")}})
            .ok);
    const std::int64_t cora = _app->version();
    EXPECT_TRUE(run("import_csv", Json{{"path", writeFile("customers.csv",
                                                          "name,email,score\nAcme,b@acme.com,83\n"
                                                          "Acme,b@acme.com,23\n")}})
                    .ok);
    const std::int64_t acme = _app->version();
    changeType("customer", "score", "integer");
    const std::int64_t number = _app->version();
    changeType("customer", "score", "boolean");
    changeType("customer", "score", "text");
    applyOk("set_field", Json{{"entity", "product"}, {"name", "note"}, {"type", "text"}});
    for (const std::int64_t version : {cora, _app->version(), number, text}) {
      EXPECT_TRUE(run("revert", Json{{"to_version", version}}).ok) << version;
    }
    const OpResult back = run("revert", Json{{"to_version", acme}});
    EXPECT_EQ(back.text, "ok reverted: put back 2 records as before");
  }
  // A record made on its page by the person: stamped now, in no row log.
  std::int64_t makeByHand(const Json& values) {
    return Records(*_app, RecordsOptions{"human", false, nullptr}).save("customer", values);
  }
  std::string text(const std::string& query) {
    const std::optional<base::SqlValue> value = internals::appDatabase(*_app).scalar(query);
    if (!value || std::holds_alternative<base::Null>(*value)) return "null";
    if (const auto* n = std::get_if<std::int64_t>(&*value)) return std::to_string(*n);
    if (const auto* s = std::get_if<std::string>(&*value)) return *s;
    return "?";
  }
};

TEST_F(UndoImportTest, AnImportThatAddedAndUpdatedIsUndoneAndRedone) {
  insert("customer", "name, email", "'Acme', 'info@acme.com'");
  const std::string path = writeFile("customers.csv", "name,email\nAcme,new@acme.com\nBolt,\n");
  ASSERT_TRUE(run("import_csv", Json{{"path", path}}).ok);
  const std::string imported = _app->turns().back().id;

  const OpResult undo = _app->undoTurn(imported);
  EXPECT_EQ(undo.text, "ok reverted: took out 1 imported record; put back 1 record as before");
  EXPECT_EQ(count("SELECT count(*) FROM customer"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE email = 'info@acme.com'"), 1);

  const OpResult redo = _app->undoTurn(_app->turns().back().id);
  EXPECT_EQ(redo.text, "ok reverted: put back 2 records as before");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE email = 'new@acme.com'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE name = 'Bolt'"), 1);
}

TEST_F(UndoImportTest, ARevertOfARevertBringsBackTheRowsOfAnEntityItBringsBack) {
  const std::int64_t start = _app->version();
  ASSERT_TRUE(run("import_csv", Json{{"path", writeFile("suppliers.csv", "name\nA\nB\nC\n")}}).ok);
  ASSERT_TRUE(run("import_csv", Json{{"path", writeFile("suppliers.csv", "name\nD\n")}}).ok);
  const std::int64_t latest = _app->version();
  ASSERT_EQ(count("SELECT count(*) FROM supplier"), 4);

  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  EXPECT_EQ(_app->model().entity("supplier"), nullptr);
  const OpResult back = run("revert", Json{{"to_version", latest}});
  EXPECT_EQ(back.text, "ok reverted: restored supplier; put back 1 record as before");
  EXPECT_EQ(rows("supplier", "name"), "A,B,C,D");
  // And out again, D with the others.
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  ASSERT_TRUE(run("revert", Json{{"to_version", latest}}).ok);
  EXPECT_EQ(rows("supplier", "name"), "A,B,C,D");
}

TEST_F(UndoImportTest, ARevertAcrossALossyTypeChangeAndAnImportKeepsTheArchivedValue) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "integer"}});
  insert("customer", "name, email, score", "'Acme', 'info@acme.com', 32");
  const std::int64_t start = _app->version();
  changeType("customer", "score", "boolean");
  ASSERT_TRUE(run("import_csv",
                  Json{{"path", writeFile("customers.csv", "name,email\nAcme,new@acme.com\n")}})
                  .ok);
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  EXPECT_EQ(rows("customer WHERE name = 'Acme'", "score || ' ' || email"), "32 info@acme.com");
}

TEST_F(UndoImportTest, ARowTakenOutAndPutBackKeepsWhatALossyChangeToBooleanSetAside) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "integer"}});
  const std::int64_t start = _app->version();
  ASSERT_TRUE(run("import_csv", Json{{"path", writeFile("customers.csv",
                                                        "name,email,score\nAcme,a@acme.com,32\n")}})
                  .ok);
  const std::int64_t imported = _app->version();
  changeType("customer", "score", "boolean");
  const std::int64_t lossy = _app->version();
  const std::string acme = "customer WHERE name = 'Acme'";

  // Out with the import, and back: the row comes back with the boolean and
  // with the number the change set aside.
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  ASSERT_EQ(rows(acme, "score"), "null");
  ASSERT_TRUE(run("revert", Json{{"to_version", lossy}}).ok);
  EXPECT_EQ(rows(acme, "score"), "1");
  const Archived& aside = _app->model().archived.back();
  ASSERT_EQ(aside.path + " " + aside.definition.value("type", ""), "customer.score integer");
  EXPECT_EQ(rows(acme, "\"" + aside.physical + "\""), "32");
  ASSERT_TRUE(run("revert", Json{{"to_version", imported}}).ok);
  EXPECT_EQ(rows(acme, "score"), "32");
  // Straight from before the import to the number, and on to the boolean.
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  ASSERT_TRUE(run("revert", Json{{"to_version", imported}}).ok);
  EXPECT_EQ(rows(acme, "score"), "32");
  ASSERT_TRUE(run("revert", Json{{"to_version", lossy}}).ok);
  EXPECT_EQ(rows(acme, "score"), "1");
  ASSERT_TRUE(run("revert", Json{{"to_version", imported}}).ok);
  EXPECT_EQ(rows(acme, "score"), "32");
}

TEST_F(UndoImportTest, ARevertAcrossTwoChangesOfTypeConvertsWhatTheLossyOneSetAside) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "boolean"}});
  insert("customer", "name, email, score", "'Acme', 'info@acme.com', 1");
  insert("customer", "name, email, score", "'Bolt', 'info@bolt.com', 0");
  const std::int64_t start = _app->version();
  // "true" and "false", then no number in either: the texts are set aside.
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  changeType("customer", "score", "integer");
  ASSERT_EQ(rows("customer", "coalesce(score, 'null')"), "null,null");
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  EXPECT_EQ(rows("customer", "score"), "1,0");
}

TEST_F(UndoImportTest, ARevertToTheSameTypeAfterALossyRoundConvertsWhatTheLossyOneSetAside) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "boolean"}});
  insert("customer", "name, email, score", "'Acme', 'info@acme.com', 1");
  insert("customer", "name, email, score", "'Bolt', 'info@bolt.com', 0");
  const std::int64_t start = _app->version();
  // Text, then a number that empties both, then yes or no again: the field
  // is of its own type again, but only the texts hold what it was.
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  changeType("customer", "score", "integer");
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "boolean"}});
  ASSERT_EQ(rows("customer", "coalesce(score, 'null')"), "null,null");
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  EXPECT_EQ(rows("customer", "score"), "1,0");
}

TEST_F(UndoImportTest, ARefilledColumnGivesBackTheEmptyValuesItHeldToo) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  insert("customer", "name, email", "'Acme', 'info@acme.com'");
  insert("customer", "name, email, score", "'Bolt', 'info@bolt.com', 'x'");
  const std::int64_t start = _app->version();
  changeType("customer", "score", "integer");
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  exec("UPDATE customer SET score = '5'");
  // Back to the texts the lossy change set aside: Acme had none then.
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  EXPECT_EQ(rows("customer", "coalesce(score, 'null')"), "null,x");
}

TEST_F(UndoImportTest, RevertsBackAndForthAcrossFilledColumnsKeepEachVersionsValues) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "integer"}});
  insert("customer", "name, email, score", "'Acme', 'info@acme.com', 43");
  const std::int64_t number = _app->version();
  changeType("customer", "score", "boolean");
  const std::int64_t boolean = _app->version();
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  changeType("customer", "score", "integer");
  const std::int64_t empty = _app->version();
  ASSERT_TRUE(run("revert", Json{{"to_version", boolean}}).ok);
  ASSERT_EQ(rows("customer", "score"), "1");
  // The true came from the texts set aside, not from the empty number: a
  // revert back finds the empty one instead of converting the true to 1.
  const OpResult back = run("revert", Json{{"to_version", empty}});
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(rows("customer", "coalesce(score, 'null')"), "null");
  // Back to the start: the number the first change set aside, not the
  // empty one a revert set aside later.
  ASSERT_TRUE(run("revert", Json{{"to_version", boolean}}).ok);
  ASSERT_TRUE(run("revert", Json{{"to_version", number}}).ok);
  EXPECT_EQ(rows("customer", "score"), "43");
}

TEST_F(UndoImportTest, ARevertAfterTheUndoOfALossyTypeChangeKeepsTheValues) {
  insert("product", "name, price", "'Lamp', 5495");
  const std::int64_t start = _app->version();
  changeType("product", "price", "boolean");
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  ASSERT_EQ(rows("product", "price"), "5495");
  const OpResult again = run("revert", Json{{"to_version", start}});
  EXPECT_TRUE(again.ok) << again.text;
  EXPECT_EQ(rows("product", "price"), "5495");
}

TEST_F(UndoImportTest, UndoingAnImportPutsItsManyLinksBack) {
  applyOk("set_ref",
          Json{{"from", "customer"}, {"to", "region"}, {"name", "areas"}, {"many", true}});
  insert("region", "name", "'North'");
  insert("region", "name", "'South'");
  insert("customer", "name, email", "'Acme', 'info@acme.com'");
  exec(
      "INSERT INTO customer__areas (from_id, to_id) SELECT c.id, r.id FROM customer c, region r "
      "WHERE c.name = 'Acme' AND r.name = 'North'");
  const std::string linked =
      "SELECT group_concat(r.name, ',') FROM customer__areas a JOIN region r "
      "ON r.id = a.to_id JOIN customer c ON c.id = a.from_id WHERE c.name = 'Acme'";
  ASSERT_TRUE(
      run("import_csv", Json{{"path", writeFile("customers.csv", "name,areas\nAcme,South\n")}}).ok);
  ASSERT_EQ(text(linked), "South");
  const std::string imported = _app->turns().back().id;

  EXPECT_EQ(_app->undoTurn(imported).text, "ok reverted: put back 1 record as before");
  EXPECT_EQ(text(linked), "North");
  ASSERT_TRUE(_app->undoTurn(_app->turns().back().id).ok);
  EXPECT_EQ(text(linked), "South");
}

TEST_F(UndoImportTest, ARevertBackAcrossARevertThatRefilledAColumnGivesItsValuesBack) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  insert("customer", "name, email, score", "'Acme', 'info@acme.com', 'x'");
  insert("customer", "name, email, score", "'Bolt', 'info@bolt.com', '27'");
  const std::int64_t start = _app->version();
  // Through a number and a boolean back to text: the texts are set aside on
  // the way, and the x is lost for good.
  changeType("customer", "score", "integer");
  changeType("customer", "score", "boolean");
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  const std::int64_t text = _app->version();
  const std::string scores = "coalesce(score, 'null')";
  ASSERT_EQ(rows("customer", scores), "null,true");

  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  ASSERT_EQ(rows("customer", scores), "x,27");
  ASSERT_TRUE(run("revert", Json{{"to_version", text}}).ok);
  EXPECT_EQ(rows("customer", scores), "null,true");
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  EXPECT_EQ(rows("customer", scores), "x,27");
}

TEST_F(UndoImportTest, ARowPutBackAfterChangesOfTypeThereAndBackKeepsWhatTheFirstSetAside) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  const std::int64_t start = _app->version();
  ASSERT_TRUE(run("import_csv", Json{{"path", writeFile("customers.csv",
                                                        "name,email,score\nCora,c@cora.org,27\n")}})
                  .ok);
  const std::int64_t imported = _app->version();
  changeType("customer", "score", "integer");
  changeType("customer", "score", "boolean");
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "text"}});
  const std::int64_t text = _app->version();
  const std::string cora = "customer WHERE name = 'Cora'";
  ASSERT_EQ(rows(cora, "score"), "true");

  // Out with the import and back: the row comes back from the row log.
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  ASSERT_TRUE(run("revert", Json{{"to_version", text}}).ok);
  ASSERT_EQ(rows(cora, "score"), "true");
  ASSERT_TRUE(run("revert", Json{{"to_version", imported}}).ok);
  EXPECT_EQ(rows(cora, "score"), "27");
}

TEST_F(UndoImportTest, AnEmptyValueSetAsideInAnotherTypeComesBackEmpty) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "boolean"}});
  insert("customer", "name, email, score", "'Acme', 'info@acme.com', 1");
  insert("customer", "name, email", "'Bolt', 'info@bolt.com'");
  const std::int64_t start = _app->version();
  // A number, then yes or no again: the change back sets the numbers aside,
  // Bolt's empty one with them.
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "integer"}});
  changeType("customer", "score", "boolean");
  ASSERT_TRUE(run("revert", Json{{"to_version", start}}).ok);
  EXPECT_EQ(rows("customer", "coalesce(score, 'null')"), "1,null");
}

// The row was logged in a state the target grew from, two changes of type
// before it: its value goes through both (yes, "true", none), not straight
// from yes or no to a number.
TEST_F(UndoImportTest, ARowLoggedBeforeTwoChangesOfTypeGoesThroughBoth) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "integer"}});
  insert("customer", "name, email, score", "'Acme', 'info@acme.com', 44");
  changeType("customer", "score", "boolean");
  const std::int64_t yesNo = _app->version();
  changeType("customer", "score", "text");
  changeType("customer", "score", "integer");
  const std::int64_t numbers = _app->version();
  ASSERT_EQ(rows("customer", "coalesce(score, 'none')"), "none");

  ASSERT_TRUE(run("revert", Json{{"to_version", yesNo}}).ok);
  ASSERT_TRUE(run("import_csv",
                  Json{{"path", writeFile("customers.csv", "name,email\nAcme,new@acme.com\n")}})
                  .ok);
  const OpResult back = run("revert", Json{{"to_version", numbers}});
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(rows("customer", "coalesce(score, 'none') || ' ' || email"), "none info@acme.com");
}

// The row was logged last in a state a later change of type grew from: going
// back undoes that change with the value it set aside for the row, here the
// text "true" that became no number, read back as yes.
TEST_F(UndoImportTest, ARowLoggedAfterAChangeOfTypeGetsWhatThatChangeSetAside) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "boolean"}});
  insert("customer", "name, email, score", "'Acme', 'info@acme.com', 1");
  const std::int64_t yesNo = _app->version();
  changeType("customer", "score", "text");
  changeType("customer", "score", "integer");
  const std::int64_t numbers = _app->version();
  applyOk("set_field", Json{{"entity", "product"}, {"name", "note"}, {"type", "text"}});
  ASSERT_TRUE(run("revert", Json{{"to_version", numbers}}).ok);
  ASSERT_TRUE(run("import_csv",
                  Json{{"path", writeFile("customers.csv", "name,email\nAcme,new@acme.com\n")}})
                  .ok);
  ASSERT_TRUE(run("revert", Json{{"to_version", yesNo - 1}}).ok);
  const OpResult back = run("revert", Json{{"to_version", yesNo}});
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(rows("customer", "coalesce(score, 'none') || ' ' || email"), "1 info@acme.com");
}

// A revert that took out imported records freed their numbers, and a
// record made by hand since took one: undoing that revert must not
// overwrite it with the imported record.
TEST_F(UndoImportTest, ARecordMadeByHandInTheNumberOfATakenOutOneIsNotOverwritten) {
  insert("customer", "name, email", "'Acme', 'info@acme.com'");
  const std::string path = writeFile("customers.csv", "name,email\nBolt,bolt@x.org\n");
  ASSERT_TRUE(run("import_csv", Json{{"path", path}}).ok);
  ASSERT_TRUE(_app->undoTurn(_app->turns().back().id).ok);
  insert("customer", "name, email", "'Hand', 'hand@x.org'");
  ASSERT_EQ(rows("customer", "id || ' ' || name"), "1 Acme,2 Hand");

  const OpResult redo = _app->undoTurn(_app->turns().back().id);
  EXPECT_EQ(redo.text,
            "error cannot_undo: customer #2 is now a record made after a revert took out the one "
            "logged under that number; putting that one back would overwrite it");
  EXPECT_EQ(rows("customer", "id || ' ' || name || ' ' || email"),
            "1 Acme info@acme.com,2 Hand hand@x.org");
}

// Acme's 32 is set aside by a lossy change to yes or no and comes back with a
// revert to the number; a record made by hand then held no yes or no when the
// boolean column was set aside: a revert back converts its 5 as the change
// did, and a revert to the number again finds the 5 in the archive.
TEST_F(UndoImportTest, ARecordMadeByHandBetweenARevertAndItsRevertBackIsConverted) {
  const auto [number, boolean] = scoreMadeBoolean();
  ASSERT_TRUE(run("revert", Json{{"to_version", number}}).ok);
  ASSERT_EQ(rows("customer", "score"), "32");
  makeByHand(Json{{"name", "Hand"}, {"email", "hand@x.org"}, {"score", 5}});
  const std::string scores = "name || ' ' || coalesce(score, 'null')";

  const OpResult back = run("revert", Json{{"to_version", boolean}});
  ASSERT_TRUE(back.ok) << back.text;
  EXPECT_EQ(rows("customer", scores), "Acme 1,Hand 1");
  const Archived& aside = _app->model().archived.back();
  ASSERT_EQ(aside.path + " " + aside.definition.value("type", ""), "customer.score integer");
  EXPECT_EQ(rows("customer", "coalesce(\"" + aside.physical + "\", 'null')"), "32,5");
  ASSERT_TRUE(run("revert", Json{{"to_version", number}}).ok);
  EXPECT_EQ(rows("customer", scores), "Acme 32,Hand 5");
}

// The same record made by hand and deleted again leaves nothing behind.
TEST_F(UndoImportTest, ARecordMadeByHandAndDeletedBetweenRevertsLeavesNothingBehind) {
  const auto [number, boolean] = scoreMadeBoolean();
  ASSERT_TRUE(run("revert", Json{{"to_version", number}}).ok);
  const std::int64_t hand =
      makeByHand(Json{{"name", "Hand"}, {"email", "hand@x.org"}, {"score", 5}});
  Records(*_app, RecordsOptions{"human", false, nullptr}).remove("customer", hand);

  const OpResult back = run("revert", Json{{"to_version", boolean}});
  EXPECT_EQ(back.text, "ok reverted: changed back customer.score");
  EXPECT_EQ(rows("customer", "name || ' ' || score"), "Acme 1");
  ASSERT_TRUE(run("revert", Json{{"to_version", number}}).ok);
  EXPECT_EQ(rows("customer", "name || ' ' || score"), "Acme 32");
}

// A record made by hand after the lossy change held no number when the
// numbers were set aside: a revert to before the change converts its yes.
TEST_F(UndoImportTest, ARecordMadeByHandAfterALossyChangeIsConvertedBack) {
  const std::int64_t number = scoreMadeBoolean().first;
  makeByHand(Json{{"name", "Hand"}, {"email", "hand@x.org"}, {"score", true}});

  ASSERT_TRUE(run("revert", Json{{"to_version", number}}).ok);
  EXPECT_EQ(rows("customer", "name || ' ' || coalesce(score, 'null')"), "Acme 32,Hand 1");
}

// Imported in place of made by hand, the record is taken out by the revert
// back and comes again with the revert to the import.
TEST_F(UndoImportTest, ARecordImportedBetweenARevertAndItsRevertBackIsTakenOutAndComesBack) {
  const auto [number, boolean] = scoreMadeBoolean();
  ASSERT_TRUE(run("revert", Json{{"to_version", number}}).ok);
  ASSERT_TRUE(run("import_csv", Json{{"path", writeFile("customers.csv",
                                                        "name,email,score\nHand,hand@x.org,5\n")}})
                  .ok);
  const std::int64_t imported = _app->version();
  const std::string scores = "name || ' ' || coalesce(score, 'null')";

  const OpResult back = run("revert", Json{{"to_version", boolean}});
  EXPECT_EQ(back.text, "ok reverted: changed back customer.score; took out 1 imported record");
  EXPECT_EQ(rows("customer", scores), "Acme 1");
  ASSERT_TRUE(run("revert", Json{{"to_version", imported}}).ok);
  EXPECT_EQ(rows("customer", scores), "Acme 32,Hand 5");
}

// Acme was logged nearest the import in a state a revert reached, whose
// archive no longer held the texts the change to integer set aside (a revert
// had taken them back, the revert back set aside other values in their
// place): a further entry of the row, logged where the texts were kept,
// gives the 23.
TEST_F(UndoImportTest, ARowLoggedWhereTheSetAsideTextsWereTakenBackGetsThemFromAFurtherEntry) {
  revertsAcrossChangesOfType();
  EXPECT_EQ(rows("customer WHERE name = 'Acme'", "email || ' ' || coalesce(score, 'null')"),
            "b@acme.com 23");
}

// Cora's entry is read through the change to integer, whose own archive entry
// a revert had taken back. An entry a later revert made of the score column
// stands in for it only where no change of the score's type lies between
// the two; the column set aside beyond the change to yes or no holds the
// text "true", not the 65.
TEST_F(UndoImportTest, AnEntryARevertMadeBeyondAChangeOfTypeDoesNotStandForTheSetAsideTexts) {
  revertsAcrossChangesOfType();
  EXPECT_EQ(rows("customer WHERE name = 'Cora'", "email || ' ' || coalesce(score, 'null')"),
            "c@cora.org 65");
}

// Emil's 75 becomes 34 by an import, then the score is made yes or no and
// text. A revert to before the import takes the integers back and puts the
// 75 back; the revert back to the text sets those integers aside anew, in a
// column that holds 75, not the 34 that the change to yes or no set aside.
// Many reverts later every nearer entry of the row was logged where only
// that column was kept: the revert to the import must still find the 34, in
// the entry logged where the change's own column was kept.
TEST_F(UndoImportTest, AnEntryARevertMadeBeforeAnImportDoesNotStandForTheImportedValue) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "integer"}});
  const auto import = [&](const std::string& score) {
    const std::string csv = "name,email,score\nEmil,e@emil.org," + score + "\n";
    EXPECT_TRUE(run("import_csv", Json{{"path", writeFile("customers.csv", csv)}}).ok);
    return _app->version();
  };
  const std::int64_t before = import("75");
  const std::int64_t imported = import("34");
  changeType("customer", "score", "boolean");
  changeType("customer", "score", "text");
  std::vector<std::int64_t> notes;
  for (const char* name : {"note_a", "note_b", "note_c", "note_d", "note_e"}) {
    applyOk("set_field", Json{{"entity", "product"}, {"name", name}, {"type", "text"}});
    notes.push_back(_app->version());
  }
  for (const std::int64_t version :
       {before, notes[0], notes[0] - 1, notes[3], notes[2], notes[1]}) {
    ASSERT_TRUE(run("revert", Json{{"to_version", version}}).ok) << version;
  }
  const OpResult back = run("revert", Json{{"to_version", imported}});
  EXPECT_TRUE(back.ok) << back.text;
  EXPECT_EQ(rows("customer WHERE name = 'Emil'", "coalesce(score, 'null') || ' ' || typeof(score)"),
            "34 integer");
}

// Emil is imported with 52, then the score is made yes or no, which sets the
// 52 aside. After reverts across that change, one to before the import takes
// Emil out and the next puts him back, his 52 set aside anew in a column
// made on the far side of the import, which cannot stand for what the
// change set aside; the nearest entry of Emil's row was logged where only
// that column was kept. A further entry, logged where a column a revert
// made after the import was kept, stands for it: the 52 comes back, not
// the yes converted to 1.
TEST_F(UndoImportTest, AFurtherEntryWhoseColumnStandsForTheSetAsideValueWinsOverAConversion) {
  applyOk("set_field", Json{{"entity", "customer"}, {"name", "score"}, {"type", "integer"}});
  const std::int64_t start = _app->version();
  const auto note = [&](const char* name) {
    applyOk("set_field", Json{{"entity", "product"}, {"name", name}, {"type", "text"}});
    return _app->version();
  };
  ASSERT_TRUE(run("import_csv", Json{{"path", writeFile("customers.csv",
                                                        "name,email,score\nEmil,e@emil.org,52\n")}})
                  .ok);
  const std::int64_t imported = _app->version();
  const std::int64_t noted = note("note_a");
  const std::int64_t target = note("note_b");
  changeType("customer", "score", "boolean");
  const std::int64_t yes = _app->version();
  const std::int64_t c = note("note_c");
  const std::int64_t d = note("note_d");
  const std::int64_t last = note("note_e");
  for (const std::int64_t version : {c, imported, yes, last, start, d, noted}) {
    ASSERT_TRUE(run("revert", Json{{"to_version", version}}).ok) << version;
  }
  const OpResult back = run("revert", Json{{"to_version", target}});
  EXPECT_TRUE(back.ok) << back.text;
  EXPECT_EQ(rows("customer WHERE name = 'Emil'", "coalesce(score, 'null') || ' ' || typeof(score)"),
            "52 integer");
}

}  // namespace
}  // namespace corvanta::testing
