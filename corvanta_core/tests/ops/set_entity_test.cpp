/*
 * Checks what set_entity does to the model, the SQLite schema and the journal, starting from an
 * app with no entities. Names are normalised, the kind word selects the starting fields, and the
 * answer may add a hint about linking. Some tests create other entities first, because hints and
 * guessed parents depend on what the model already holds. Others insert rows by SQL, to see what a
 * change of kind does to stored data.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Names = std::vector<std::string>;

class SetEntityTest : public EngineTest {};

TEST_F(SetEntityTest, MakesASingularMasterWithItsTable) {
  EXPECT_EQ(applyOk("set_entity", Json{{"name", "Customers"}}), "ok customer: master (name)");
  const Entity& customer = *_app->model().entity("customer");
  // Entities and fields draw their numbers from one counter: the entity takes 1, so its first
  // field is f2.
  EXPECT_EQ(customer.id, "e1");
  EXPECT_EQ(customer.title, "name");
  ASSERT_EQ(customer.fields.size(), 1u);
  EXPECT_EQ(customer.fields[0].id, "f2");
  EXPECT_TRUE(customer.fields[0].required);
  EXPECT_EQ(columns("customer"), (Names{"id", "created_at", "updated_at", "name", "_uid"}));
  // The name field is required in the model, yet its column is plain TEXT without NOT NULL, so the
  // table itself does not enforce the rule.
  EXPECT_EQ(schemaSql("customer"),
            "CREATE TABLE \"customer\" (\"id\" INTEGER PRIMARY KEY, \"created_at\" TEXT NOT NULL "
            "DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')), \"updated_at\" TEXT NOT NULL DEFAULT "
            "(strftime('%Y-%m-%dT%H:%M:%fZ','now')), \"name\" TEXT, \"_uid\" TEXT)");
  EXPECT_TRUE(exists("cv_ix_customer___uid"));
  EXPECT_TRUE(exists("cv_tr_customer___uid"));
}

TEST_F(SetEntityTest, JournalsTheCanonicalCallWithoutNullsAndANewVersion) {
  apply("set_entity", Json{{"name", " Customers "}, {"label", ""}});
  // The name is journalled trimmed and singular, the default kind is spelled out, and the blank
  // label is left out.
  EXPECT_EQ(rows("_cv_ops"),
            "[1,\"2026-01-01T00:00:00.000Z\",null,\"human\",\"set_entity\","
            "\"{\\\"name\\\":\\\"customer\\\",\\\"kind\\\":\\\"master\\\"}\",1]\n");
  EXPECT_EQ(_app->version(), 1);
  EXPECT_EQ(_app->loadedVersion(), 1);
  EXPECT_EQ(internals::nextSeq(*_app), 2);
}

TEST_F(SetEntityTest, ADocumentGetsANumberAndADateAndAHintAboutLinks) {
  applyOk("set_entity", Json{{"name", "customer"}});
  applyOk("set_entity", Json{{"name", "product"}});
  // Both masters exist by now, so the hint offers them as alternatives. The word "transaction" is
  // accepted for a document.
  EXPECT_EQ(applyOk("set_entity", Json{{"name", "Invoice"}, {"kind", "transaction"}}),
            "ok invoice: document (number, date). Not linked yet: if each invoice is about one "
            "customer or product, set_ref from invoice to <customer|product>");
  const Entity& invoice = *_app->model().entity("invoice");
  EXPECT_EQ(invoice.title, "number");
  EXPECT_EQ(invoice.fields[0].type.text(), "auto_number");
  EXPECT_EQ(invoice.fields[0].prefix, "INV-");
  EXPECT_EQ(invoice.fields[1].type.text(), "date");
  // The default is kept as a formula, not as the date on which the entity was made.
  EXPECT_EQ(invoice.fields[1].defaultValue, "today()");
  EXPECT_EQ(columns("invoice"),
            (Names{"id", "created_at", "updated_at", "number", "date", "_uid"}));
}

TEST_F(SetEntityTest, ALogWithOneMasterNamesItAlone) {
  applyOk("set_entity", Json{{"name", "customer"}});
  EXPECT_EQ(applyOk("set_entity", Json{{"name", "visit"}, {"kind", "event"}}),
            "ok visit: log (date). Not linked yet: if each visit is about one customer, set_ref "
            "from visit to customer");
  // A log's date field holds a time as well, whereas a document's field of the same name is a
  // plain date.
  EXPECT_EQ(_app->model().entity("visit")->fields[0].type.text(), "datetime");
  // The earlier visit is a log and not a master, so the hint still names customer alone.
  EXPECT_EQ(applyOk("set_entity", Json{{"name", "note"}, {"kind", "history"}}),
            "ok note: log (date). Not linked yet: if each note is about one customer, set_ref "
            "from note to customer");
}

// A singular display name is kept as the label. A plural one fills plural and leaves the label
// unset.
TEST_F(SetEntityTest, DisplayNamesBecomeLabelOrPlural) {
  applyOk("set_entity", Json{{"name", "Sales Order"}});
  applyOk("set_entity", Json{{"name", "Price Lists"}});
  EXPECT_EQ(_app->model().entity("sales_order")->label, "Sales Order");
  EXPECT_EQ(_app->model().entity("price_list")->plural, "Price Lists");
  EXPECT_EQ(_app->model().entity("price_list")->label, std::nullopt);
}

TEST_F(SetEntityTest, BadNamesAreRefused) {
  // Digits alone, a name with the prefix SQLite reserves for itself, and a name without a single
  // letter or digit.
  for (const char* name : {"123", "sqlite_master", "!!!"}) {
    OpResult result = apply("set_entity", Json{{"name", name}});
    EXPECT_EQ(result.text,
              std::string("error bad_name: \"") + name + "\" cannot be used as a name");
  }
  EXPECT_EQ(journalRows(), 0);
}

TEST_F(SetEntityTest, ChangingAMasterToADocumentNumbersAndDatesItsRows) {
  applyOk("set_entity", Json{{"name", "job"}});
  // The rows go in out of id order and with explicit creation times, so that the numbers and dates
  // filled in later can be predicted.
  internals::appDatabase(*_app).exec(
      "INSERT INTO job (id, created_at, name) VALUES (5, '2026-03-04T10:00:00.000Z', 'a'), "
      "(2, '2026-02-01T09:00:00.000Z', 'b'), (9, '2026-05-06T07:00:00.000Z', 'c')");
  EXPECT_EQ(applyOk("set_entity", Json{{"name", "job"}, {"kind", "doc"}}),
            "ok job: document (name, number, date)");
  base::Statement query =
      internals::appDatabase(*_app).prepare("SELECT id, number, date FROM job ORDER BY id");
  std::vector<std::string> seen;
  while (query.step()) {
    seen.push_back(std::to_string(query.getInt(0)) + ":" + std::to_string(query.getInt(1)) + ":" +
                   query.getText(2));
  }
  // Numbering follows id order and not insertion order: row 2 gets number 1 although row 5 was
  // inserted first. Each date is the day part of created_at, so 2026-02-01T09:00:00.000Z gives
  // 2026-02-01.
  EXPECT_EQ(seen, (Names{"2:1:2026-02-01", "5:2:2026-03-04", "9:3:2026-05-06"}));
  // An existing title survives the change of kind; number becomes the title when the entity starts
  // out as a document.
  EXPECT_EQ(_app->model().entity("job")->title, "name");
  const std::int64_t journalled = journalRows();
  // "doc" and "document" are the same kind, so this call succeeds without a change and adds no
  // journal row.
  OpResult again = apply("set_entity", Json{{"name", "job"}, {"kind", "document"}});
  EXPECT_TRUE(again.ok);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(journalRows(), journalled);
}

TEST_F(SetEntityTest, UnknownKindWordChangesOnlyLabelAndPlural) {
  applyOk("set_entity", Json{{"name", "job"}});
  // Labels and plurals live in the model alone, so the schema must come out identical even though
  // the call changes both.
  const std::string tables = schema();
  EXPECT_EQ(
      applyOk("set_entity",
              Json{{"name", "job"}, {"kind", "gizmo"}, {"label", "Task"}, {"plural", "Tasks"}}),
      "ok job: master (name)");
  EXPECT_EQ(_app->model().entity("job")->label, "Task");
  EXPECT_EQ(_app->model().entity("job")->plural, "Tasks");
  EXPECT_EQ(schema(), tables);
}

TEST_F(SetEntityTest, AKindOfLineWithAGuessableParentBecomesSetLines) {
  // The order has to exist first, because the parent is guessed from the name order_item.
  applyOk("set_entity", Json{{"name", "order"}, {"kind", "document"}});
  EXPECT_EQ(applyOk("set_entity", Json{{"name", "order_item"}, {"kind", "lines"}}),
            "ok order.lines: lines -> order_item (description)");
  const Entity& item = *_app->model().entity("order_item");
  EXPECT_EQ(item.kind.text(), "line");
  EXPECT_EQ(item.parent, "order");
  // The journal records the operation that was carried out, set_lines, with the default name
  // "lines" filled in.
  base::Statement op = internals::appDatabase(*_app).prepare(
      "SELECT op, args FROM _cv_ops ORDER BY seq DESC LIMIT 1");
  ASSERT_TRUE(op.step());
  EXPECT_EQ(op.getText(0), "set_lines");
  EXPECT_EQ(op.getText(1), R"({"entity":"order","name":"lines","child":"order_item"})");
}

TEST_F(SetEntityTest, KindsOfLinesAreLeftToSetLines) {
  applyOk("set_entity", Json{{"name", "order"}, {"kind", "document"}});
  applyOk("set_lines", Json{{"entity", "order"}});
  applyOk("set_entity", Json{{"name", "customer"}});
  const std::string before = schema();
  // Neither direction is converted: a master asked to be a line stays a master, and a line asked
  // to be a master stays a line. Both calls still answer ok with the entity as it is.
  EXPECT_EQ(applyOk("set_entity", Json{{"name", "customer"}, {"kind", "line"}}),
            "ok customer: master (name)");
  EXPECT_EQ(applyOk("set_entity", Json{{"name", "order_line"}, {"kind", "master"}}),
            "ok order_line: line of order (description)");
  EXPECT_EQ(schema(), before);
}

TEST_F(SetEntityTest, AKindOfLineWithoutAParentMakesAMaster) {
  // There is no order entity to act as parent, so the request falls back to a master instead of
  // failing.
  EXPECT_EQ(applyOk("set_entity", Json{{"name", "order_item"}, {"kind", "line"}}),
            "ok order_item: master (name)");
  applyOk("set_entity", Json{{"name", "order_item"}, {"kind", "line"}});
  EXPECT_EQ(_app->model().entity("order_item")->kind, EntityKind::Master);
}

}  // namespace
}  // namespace corvanta::testing
