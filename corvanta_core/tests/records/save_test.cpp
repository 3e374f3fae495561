/*
 * Saves records through Records::save and checks the rows, the queued events and the refusal texts
 * that result. Starting rows are mostly written with plain SQL, which queues no event here, so the
 * event list shows only what the saves did. Refusals are turned into text and compared whole, and
 * most of those tests then count rows to see that nothing stayed. Tests that need another rule
 * copy the current model, change the copy and store it as the next version, which the following
 * save already obeys.
 */
#include <gtest/gtest.h>

#include <set>

#include "corvanta_core/testing/app_internals.h"
#include "records/records_fixture.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class SaveTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // The base SetUp must have run, since exec needs the open application. Tests rely on these
    // ids: customer 1, product 1 and region 1.
    exec(
        "INSERT INTO region (id, name) VALUES (1, 'north');"
        "INSERT INTO customer (id, name, email) VALUES (1, 'Ann', 'ann@x.org');"
        "INSERT INTO product (id, name, price) VALUES (1, 'Pen', 150)");
  }

  // "event/state/actor/fires" of each queued event, oldest first.
  std::vector<std::string> events() {
    // A null state reads as "-". An entry looks like "invoice#1 created draft", and seq keeps the
    // order in which events were queued.
    base::Statement query = internals::appDatabase(*_app).prepare(
        "SELECT entity, record, event, coalesce(state, '-'), actor, fires FROM _cv_events "
        "ORDER BY seq");
    std::vector<std::string> out;
    while (query.step()) {
      out.push_back(query.getText(0) + "#" + std::to_string(query.getInt(1)) + " " +
                    query.getText(2) + " " + query.getText(3));
    }
    return out;
  }

  std::int64_t rows(const char* table) {
    // A table name cannot be bound as a parameter, so it is joined into the SQL; pass literals
    // only.
    return internals::appDatabase(*_app).scalarInt(std::string("SELECT count(*) FROM ") + table);
  }

  // The refusal's message and fields, or "saved".
  std::string refusal(const char* entity, const Json& values,
                      std::optional<std::int64_t> id = std::nullopt,
                      const Json& lines = Json::object()) {
    // Only a RecordError becomes text; another exception passes through and fails the test. Since
    // "saved" means the row was really written, a later row count includes it.
    try {
      _records->save(entity, values, id, lines);
      return "saved";
    } catch (const RecordError& error) {
      std::string fields;
      for (const std::string& field : error.fields()) fields += " [" + field + "]";
      return error.what() + fields;
    }
  }

  using Texts = std::vector<std::string>;
};

TEST_F(SaveTest, ANewDocumentGetsItsNumberFirstStateAndOneEvent) {
  // The second line holds nothing but a blank description and is dropped, so the third takes
  // position 1. The text "1.50" is read as 150 and the number 100 is taken as it is: 2 x 150 + 1 x
  // 100 = 400. The price given on the line counts, not the product's 150.
  const std::int64_t id = _records->save(
      "invoice", Json{{"customer", 1}, {"date", "2024-03-05"}}, std::nullopt,
      Json{{"invoice_line", Json::array({Json{{"description", "a"}, {"qty", 2}, {"price", "1.50"}},
                                         Json{{"description", " "}},
                                         Json{{"qty", 1}, {"price", 100}, {"product", 1}}})}});
  const RowData invoice = *_records->get("invoice", id);
  EXPECT_EQ(invoice["number"], 1);
  EXPECT_EQ(invoice["status"], "draft");
  EXPECT_EQ(invoice["total"], 400);
  const auto& lines = invoice.lines.at("invoice_line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["position"], 0);
  EXPECT_EQ(lines[1]["position"], 1);
  // The two line rows queue no events of their own.
  EXPECT_EQ(events(), (Texts{"invoice#1 created draft"}));
  EXPECT_EQ(_records->save("invoice", Json{{"customer", 1}}, std::nullopt,
                           Json{{"invoice_line", Json::array({Json{{"qty", 1}}})}}),
            2);
  EXPECT_EQ(_records->get("invoice", 2)->values["number"], 2);
}

// A new row and each of its line rows get a lasting identity of their own:
// 32 lower-case hexadecimal digits, none twice; an update keeps it.
TEST_F(SaveTest, NewRowsGetTheirOwnLastingIdentity) {
  const std::int64_t id =
      _records->save("invoice", Json{{"customer", 1}}, std::nullopt,
                     Json{{"invoice_line", Json::array({Json{{"qty", 1}}, Json{{"qty", 2}}})}});
  _records->save("customer", Json{{"name", "Bo"}});
  base::Database& db = internals::appDatabase(*_app);
  // A null _uid becomes an empty text, which then fails the length check below.
  auto uids = [&] {
    std::vector<std::string> out;
    for (const char* table : {"invoice", "invoice_line", "customer"}) {
      base::Statement query = db.prepare(std::string("SELECT coalesce(_uid, '') FROM ") + table);
      while (query.step()) out.push_back(query.getText(0));
    }
    return out;
  };
  const std::vector<std::string> before = uids();
  // One invoice, its two lines, and two customers: Ann from SetUp and Bo.
  ASSERT_EQ(before.size(), 5u);
  for (const std::string& uid : before) {
    // The customer inserted by the fixture's own SQL has its uid from the table's trigger.
    EXPECT_EQ(uid.size(), 32u) << uid;
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos) << uid;
  }
  EXPECT_EQ(std::set<std::string>(before.begin(), before.end()).size(), before.size());
  // No lines are passed, which leaves the stored ones alone: the same five identities must come
  // back.
  _records->save("invoice", Json{{"customer", 1}}, id);
  EXPECT_EQ(uids(), before);
}

TEST_F(SaveTest, AnUpdateWritesOnlyWhatIsGivenAndReportsAStateChange) {
  // The invoice is given a line because the shop's rule asks for at least one.
  exec(
      "INSERT INTO invoice (id, number, customer_id, status) VALUES (5, 5, 1, 'draft');"
      "INSERT INTO invoice_line (parent_id, qty) VALUES (5, 1)");
  _records->save("invoice", Json{{"date", "2024-01-01"}}, 5);
  EXPECT_EQ(events(), (Texts{"invoice#5 updated draft"}));
  // A changed state queues two events, the update first and then entered_state; the date change
  // before it queued just the update.
  _records->save("invoice", Json{{"status", "sent"}}, 5);
  EXPECT_EQ(events(), (Texts{"invoice#5 updated draft", "invoice#5 updated sent",
                             "invoice#5 entered_state sent"}));
  // The customer was in neither save and keeps its value.
  EXPECT_EQ(_records->get("invoice", 5)->values["customer"], 1);
  // The manual clock is not moved during the test, so the stamp written by the save equals the
  // application's present time.
  EXPECT_EQ(internals::appDatabase(*_app).scalarInt(
                "SELECT count(*) FROM invoice WHERE updated_at = '" + _app->ts() + "'"),
            1);
}

TEST_F(SaveTest, RefusalsCarryTheirMessagesAndFields) {
  struct Case {
    const char* entity;
    Json values;
    const char* expected;
  };
  // Messages of several refused values are joined with ". ". In the invoice case both date and
  // status are refused, yet only the date appears among the fields. The missing customer 99 and
  // the unknown entity give a message with no field.
  const std::vector<Case> cases = {
      {"customer", Json{{"name", nullptr}}, "Required: Name [name]"},
      {"product", Json{{"name", "Ink"}, {"price", "free"}}, "Price: must be an amount [price]"},
      // A refused value hides a missing required field.
      {"product", Json{{"price", "free"}}, "Price: must be an amount [price]"},
      {"invoice", Json{{"customer", 1}, {"date", "soon"}, {"status", "zz"}},
       "Date: must be a date (YYYY-MM-DD). Status: \"zz\" is not a state [date]"},
      {"invoice", Json{{"customer", 99}}, "That reference no longer exists"},
      {"nope", Json::object(), "no entity \"nope\""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.entity, c.values), c.expected) << c.values;
  EXPECT_EQ(refusal("customer", Json{{"name", "B"}}, 42), "Customer #42 no longer exists");
  EXPECT_EQ(
      refusal("invoice", Json{{"customer", 1}}, std::nullopt, Json{{"product", Json::array()}}),
      "product is not a line of invoice");
  // The refused invoices above must have left neither a row nor an event.
  EXPECT_EQ(rows("invoice"), 0);
  EXPECT_TRUE(events().empty());
}

TEST_F(SaveTest, AUniqueRefusalNamesTheColumn) {
  AppModel model = _records->model();
  model.entity("customer")->field("email")->unique = true;
  // storeModel only inserts the model's text and alters no table, so the index that goes with the
  // unique field is made by hand.
  exec("CREATE UNIQUE INDEX ux_customer_email ON customer (email)");
  storeModel(model);
  EXPECT_EQ(refusal("customer", Json{{"name", "B"}, {"email", "ann@x.org"}}),
            "Email must be unique");
}

TEST_F(SaveTest, ARefusedRuleOrLineLeavesNothingBehind) {
  AppModel model = _records->model();
  // The rule's expression names the field by its id, f20, while the text beside it uses the name
  // qty. It is added to the line entity, so it is checked for each line row.
  model.entity("invoice_line")
      ->rules.push_back(Rule{"positive", opAst(">", pathAst({"f20"}), intAst(0)), "qty > 0",
                             "qty must be positive", std::nullopt});
  storeModel(model);
  const Json lines =
      Json{{"invoice_line", Json::array({Json{{"qty", 1}}, Json{{"qty", 1}}, Json{{"qty", -1}}})}};
  // Lines are counted from 1 in messages: the first two pass and the third, with qty -1, is named.
  // One bad line refuses the whole document, its good lines included.
  EXPECT_EQ(refusal("invoice", Json{{"customer", 1}}, std::nullopt, lines),
            "Line 3: qty must be positive [qty]");
  EXPECT_EQ(refusal("invoice", Json{{"customer", 1}}),
            "an invoice needs at least one line [lines]");
  EXPECT_EQ(rows("invoice"), 0);
  EXPECT_EQ(rows("invoice_line"), 0);
  EXPECT_TRUE(events().empty());
  // Inside the caller's transaction the refused save takes back its own
  // rows, and what the caller wrote before stays.
  base::Transaction transaction(internals::appDatabase(*_app));
  exec("INSERT INTO region (name) VALUES ('south')");
  EXPECT_THROW(_records->save("invoice", Json{{"customer", 1}}, std::nullopt, lines), RecordError);
  EXPECT_EQ(rows("invoice"), 0);
  EXPECT_EQ(rows("region"), 2);
  transaction.commit();
}

TEST_F(SaveTest, ALineRowOfAnotherRecordIsNeverMoved) {
  exec(
      "INSERT INTO invoice (id, number, customer_id, status) VALUES (1, 1, 1, 'draft'), "
      "(2, 2, 1, 'draft');"
      "INSERT INTO invoice_line (id, parent_id, position, qty, price) VALUES (7, 1, 0, 1, 5)");
  EXPECT_EQ(refusal("invoice", Json::object(), 2,
                    Json{{"invoice_line", Json::array({Json{{"id", 7}, {"qty", 9}}})}}),
            "Invoice Line #7 no longer exists");
  // The query tests both facts at once: the row must still have parent 1 and its old qty 1, not 9.
  EXPECT_EQ(internals::appDatabase(*_app).scalarInt(
                "SELECT qty FROM invoice_line WHERE id = 7 AND parent_id = 1"),
            1);
}

TEST_F(SaveTest, ALineGivenByItsIdAloneWhereItStandsIsNotWrittenAgain) {
  // The stamp 'then' is a marker that a save would replace with a real time, so a row still
  // holding it was not written.
  exec(
      "INSERT INTO invoice (id, number, customer_id, status) VALUES (5, 5, 1, 'draft');"
      "INSERT INTO invoice_line (id, parent_id, position, qty, price, updated_at) VALUES "
      "(1, 5, 0, 1, 5, 'then'), (2, 5, 1, 2, 5, 'then'), (3, 5, 2, 3, 5, 'then')");
  auto stamps = [this] {
    base::Statement query = internals::appDatabase(*_app).prepare(
        "SELECT id, updated_at = 'then' FROM invoice_line ORDER BY position");
    std::string out;
    while (query.step()) {
      out += std::to_string(query.getInt(0)) + (query.getInt(1) != 0 ? " kept " : " written ");
    }
    return out;
  };
  _records->save("invoice", Json::object(), 5,
                 Json{{"invoice_line", Json::array({Json{{"id", 1}}, Json{{"id", 2}, {"qty", 4}},
                                                    Json{{"id", 3}}})}});
  EXPECT_EQ(stamps(), "1 kept 2 written 3 kept ");
  // Rows that move are written with their new places.
  _records->save(
      "invoice", Json::object(), 5,
      Json{{"invoice_line", Json::array({Json{{"id", 3}}, Json{{"id", 1}}, Json{{"id", 2}}})}});
  EXPECT_EQ(stamps(), "3 written 1 written 2 written ");
  // The rules of a row left as it was are still checked.
  AppModel model = _records->model();
  model.entity("invoice_line")
      ->rules.push_back(Rule{"positive", opAst(">", pathAst({"f20"}), intAst(0)), "qty > 0",
                             "qty must be positive", std::nullopt});
  storeModel(model);
  exec("UPDATE invoice_line SET qty = -1 WHERE id = 1");
  EXPECT_EQ(refusal("invoice", Json::object(), 5,
                    Json{{"invoice_line",
                          Json::array({Json{{"id", 3}}, Json{{"id", 1}}, Json{{"id", 2}}})}}),
            "Line 2: qty must be positive [qty]");
}

TEST_F(SaveTest, ManyLinksAreReplacedOnlyWhenGiven) {
  exec("INSERT INTO region (id, name) VALUES (2, 'south')");
  // The text "1" is accepted as an id, the second 2 is dropped as a duplicate and "x" is skipped
  // without a refusal. The order given is kept: 2, then 1.
  _records->save("customer", Json{{"tags", Json::array({2, "1", 2, "x"})}}, 1);
  EXPECT_EQ(_records->get("customer", 1)->many.at("tags"), (std::vector<std::int64_t>{2, 1}));
  _records->save("customer", Json{{"phone", "1"}}, 1);
  EXPECT_EQ(_records->get("customer", 1)->many.at("tags").size(), 2u);
  // An empty array clears the links, whereas leaving tags out, as in the save before, keeps them.
  _records->save("customer", Json{{"tags", Json::array()}}, 1);
  EXPECT_TRUE(_records->get("customer", 1)->many.at("tags").empty());
}

TEST_F(SaveTest, PreviewComputesWithoutATrace) {
  exec("INSERT INTO invoice (id, number, customer_id, status) VALUES (1, 1, 1, 'draft')");
  // Unlike save, preview does not refuse the bad date but shows it as null, and still works out
  // the total: 3 x 200 = 600.
  const std::optional<RowData> row =
      _records->preview("invoice", Json{{"date", "bad"}}, 1,
                        Json{{"invoice_line", Json::array({Json{{"qty", 3}, {"price", 200}}})}});
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["total"], 600);
  EXPECT_TRUE((*row)["date"].is_null());
  EXPECT_EQ(rows("invoice_line"), 0);
  // For a record that does not exist the result is empty, not an exception.
  EXPECT_FALSE(_records->preview("invoice", Json::object(), 9));
  EXPECT_TRUE(events().empty());
}

TEST_F(SaveTest, DefaultsFormFieldsHoldsAndEvaluate) {
  const Entity& invoice = _records->entity("invoice");
  // The clock stands at 2026-01-01T00:00Z, an hour later in the zone.
  EXPECT_EQ(base::dumpCompact(_records->defaults(invoice)),
            R"({"date":"2026-01-01","status":"draft"})");
  EXPECT_EQ(_records->formFields(invoice).size(), 6u);
  exec("INSERT INTO invoice (id, number, customer_id, status) VALUES (1, 1, 1, 'draft')");
  EXPECT_TRUE(_records->holds("invoice", 1, opAst("=", pathAst({"f24"}), strAst("draft"))));
  // The invoice has no date, and a comparison with a null is not true, so the condition does not
  // hold.
  EXPECT_FALSE(
      _records->holds("invoice", 1, opAst(">", pathAst({"f14"}), fnAst("today", Json::array()))));
  // A missing record makes holds answer false, while evaluate, which has no value to give, throws.
  EXPECT_FALSE(_records->holds("invoice", 9, opAst("=", pathAst({"f24"}), strAst("draft"))));
  // The path follows the invoice's customer link, f15, and reads f4 there, the name.
  EXPECT_EQ(_records->evaluate("invoice", 1, pathAst({"f15", "f4"})), "Ann");
  EXPECT_THROW(_records->evaluate("invoice", 9, pathAst({"f24"})), RecordError);
}

TEST_F(SaveTest, ARuleOfALinkedRecordIsCheckedThroughItsReverseLink) {
  AppModel model = _records->model();
  // The limit is an amount: 1000 in currency units.
  model.entity("invoice")->rules.push_back(
      Rule{"not_overpaid", opAst("<=", fnAst("sum", pathAst({"~f27", "f28"})), intAst(1000)),
           "sum(payments.amount) <= 1000", "paid too much", std::nullopt});
  storeModel(model);
  exec(
      "INSERT INTO invoice (id, number, customer_id, status) VALUES (1, 1, 1, 'draft');"
      "INSERT INTO invoice_line (parent_id, qty) VALUES (1, 1)");
  // The rule belongs to the invoice but the payment is what is being saved, so the message starts
  // with the invoice's title to show which record objects. 2000.00 is above the limit of 1000.
  EXPECT_EQ(refusal("payment", Json{{"invoice", 1}, {"amount", "2000.00"}}),
            "INV-0001: paid too much");
  EXPECT_EQ(rows("payment"), 0);
  // A payment linked to no invoice has no rule to meet. It also adds nothing to invoice 1, whose
  // payments come to just 20.00 after the next save.
  EXPECT_EQ(refusal("payment", Json{{"amount", "2000.00"}}), "saved");
  EXPECT_EQ(refusal("payment", Json{{"invoice", 1}, {"amount", "20.00"}}), "saved");
}

TEST_F(SaveTest, ABusyDatabaseIsADatabaseError) {
  base::Database other(internals::appDatabase(*_app).path());
  // A second connection to the same file takes the write lock, so the save cannot write.
  other.exec("BEGIN IMMEDIATE");
  // Without a waiting time the save fails at once. The error stays a SqliteError and is not turned
  // into a RecordError, as it says nothing about the values given.
  internals::appDatabase(*_app).setBusyTimeout(std::chrono::milliseconds(0));
  EXPECT_THROW(_records->save("customer", Json{{"name", "B"}}), base::SqliteError);
  other.exec("ROLLBACK");
}

}  // namespace
}  // namespace corvanta::testing
