/*
 * Checks that a rename reaches each place where the old name is used: tables, link columns, join
 * tables and indexes in SQLite, and parents, link targets, titles, requirements and paths in the
 * model. Ids and rows must come through unchanged. New names are put in lower case, and entity
 * names also in the singular, before they are compared or stored. A refused rename must leave the
 * snapshot as it was.
 */
#include <gtest/gtest.h>

#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Names = std::vector<std::string>;

class RenameTest : public ShopAppTest {};

TEST_F(RenameTest, AnEntityTakesItsTablesLinksLinesAndPrefixAlong) {
  // The unique index and the join table are added because both have the entity's name inside their
  // own, as in ux_invoice_date and invoice__tags.
  applyOk("tune", Json{{"prop", "unique"}, {"name", "invoice.date"}, {"value", "yes"}});
  applyOk("set_ref",
          Json{{"from", "invoice"}, {"to", "product"}, {"name", "tags"}, {"many", true}});
  sql("INSERT INTO invoice__tags VALUES (1, 2)");
  const OpResult result = apply("rename", Json{{"name", "invoice"}, {"new_name", "Bills"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok renamed invoice -> bill");
  const Entity& bill = entity("bill");
  // The id stays, so this is still the same entity and not a new one filled with the old rows.
  EXPECT_EQ(bill.id, "e12");
  // The prefix follows the new name because nobody had set it; the next test covers one that was
  // set.
  EXPECT_EQ(bill.field("number")->prefix, "BIL-");
  EXPECT_EQ(entity("bill_line").parent, "bill");
  EXPECT_EQ(bill.field("lines")->target, "bill_line");
  EXPECT_EQ(field("payment", "invoice").target, "bill");
  EXPECT_FALSE(exists("invoice"));
  // The join table was renamed with its rows, so the pair inserted above is still there.
  EXPECT_EQ(rows("bill__tags"), "[1,2]\n");
  EXPECT_EQ(schemaSql("ux_bill_date"),
            "CREATE UNIQUE INDEX \"ux_bill_date\" ON \"bill\" (\"date\")");
  EXPECT_FALSE(exists("ux_invoice_date"));
  EXPECT_EQ(count("SELECT count(*) FROM bill_line WHERE parent_id = 1"), 1);
  EXPECT_EQ(_app->model().summary("revenue")->exprText, "total");
  // The journal holds the cleaned name bill, not "Bills" as it was typed.
  EXPECT_EQ(_app->journal().back().args, (Json{{"name", "invoice"}, {"new_name", "bill"}}));
}

TEST_F(RenameTest, AnOwnPrefixAndLinesNamedOtherwiseStay) {
  // A prefix chosen by hand is kept. The child surcharge does not carry the name invoice, so it
  // keeps its own and just gets the new parent, while invoice_line becomes bill_line.
  applyOk("tune", Json{{"prop", "prefix"}, {"name", "invoice"}, {"value", "R-"}});
  applyOk("set_lines", Json{{"entity", "invoice"}, {"name", "extras"}, {"child", "surcharge"}});
  applyOk("rename", Json{{"target", "invoice"}, {"new_name", "bill"}});
  EXPECT_EQ(field("bill", "number").prefix, "R-");
  EXPECT_EQ(entity("surcharge").parent, "bill");
  EXPECT_EQ(entity("bill_line").parent, "bill");
}

TEST_F(RenameTest, ThePluralOfItsOwnNameChangesNothing) {
  // "Invoices" is reduced to invoice, the name the entity already has. That is a success without a
  // change, not a name_taken error.
  const OpResult result = apply("rename", Json{{"name", "invoice"}, {"new_name", "Invoices"}});
  EXPECT_EQ(result.text, "ok invoice: unchanged");
  EXPECT_FALSE(result.changed);
}

TEST_F(RenameTest, ALinkFieldTakesItsColumnTitleAndRequirementsAlong) {
  // Makes the link the title, so that the rename has to update this reference too.
  applyOk("tune", Json{{"prop", "title"}, {"name", "invoice"}, {"value", "customer"}});
  const OpResult result =
      apply("rename", Json{{"name", "invoice.customer"}, {"new_name", "invoice.Client"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok renamed invoice.customer -> invoice.client");
  // customer_id becomes client_id in the same position: the column is renamed, not rebuilt at the
  // end.
  EXPECT_EQ(columns("invoice"), (Names{"id", "created_at", "updated_at", "number", "date",
                                       "client_id", "status", "_uid"}));
  EXPECT_EQ(entity("invoice").title, "client");
  EXPECT_EQ(entity("invoice").states->transition("send")->require, Names{"client"});
  // A path that passes through the link is rewritten as well, or the step would look for a field
  // that no longer exists.
  EXPECT_EQ(entity("invoice").automations[0].steps[0].toText, "client.email");
  EXPECT_EQ(count("SELECT client_id FROM invoice WHERE id = 1"), 1);
}

TEST_F(RenameTest, ManyLinksAndFieldsWithoutStorage) {
  applyOk("set_ref",
          Json{{"from", "invoice"}, {"to", "product"}, {"name", "tags"}, {"many", true}});
  // A link to many has no column in invoice, so its name is stored in that of the join table.
  EXPECT_EQ(applyOk("rename", Json{{"name", "invoice.tags"}, {"new_name", "labels"}}),
            "ok renamed invoice.tags -> invoice.labels");
  EXPECT_TRUE(exists("invoice__labels"));
  EXPECT_FALSE(exists("invoice__tags"));
  // The total is computed and has no column either; here the model alone changes.
  EXPECT_EQ(applyOk("rename", Json{{"name", "invoice.total"}, {"new_name", "sum"}}),
            "ok renamed invoice.total -> invoice.sum");
  EXPECT_EQ(apply("rename", Json{{"name", "invoice.sum"}, {"new_name", "sum"}}).text,
            "ok invoice.sum: unchanged");
}

TEST_F(RenameTest, Refusals) {
  const std::string before = snapshot();
  // The new name is cleaned first, so "customers" clashes with customer. A field must also keep
  // clear of stored columns: created_at is taken although it is not among the fields, and
  // customer_id is the column behind the customer link.
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"new_name", "x"}}, "error missing_argument: rename needs \"name\""},
      {Json{{"name", "invoice"}}, "error missing_argument: rename needs \"new_name\""},
      {Json{{"name", "invoice"}, {"new_name", "1st"}},
       "error bad_name: \"1st\" cannot be used as a name"},
      {Json{{"name", "invoice"}, {"new_name", "customers"}},
       "error name_taken: an entity named customer exists"},
      {Json{{"name", "invoice.date"}, {"new_name", "status"}},
       "error name_taken: invoice.status is already in use"},
      {Json{{"name", "invoice.date"}, {"new_name", "created_at"}},
       "error name_taken: invoice.created_at is already in use"},
      {Json{{"name", "invoice.date"}, {"new_name", "customer_id"}},
       "error name_taken: invoice already stores \"customer_id\""},
      {Json{{"name", "invoice.nothing"}, {"new_name", "x"}},
       "error unknown_field: no field \"nothing\" on invoice. fields: number, date, customer, "
       "lines, total, status"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply("rename", c.args).text, c.text) << c.args.dump();
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace corvanta::testing
