/*
 * Tests set_ref, which links one entity to another through an id column or, for many links,
 * through a join table. The op also reads the intent behind a call: it can turn a link round,
 * answer with existing lines or hand over to set_lines. When a link changes between single and
 * many, or replaces a plain field, the values are carried over or archived under the op's sequence
 * number. The tests compare answers, columns, rows, archive entries and the journal.
 */
#include <gtest/gtest.h>

#include "corvanta_core/ops/archive.h"
#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Names = std::vector<std::string>;

class SetRefTest : public ShopAppTest {};

// The field takes the target's name when none is given, and its column is added behind the
// existing ones. The journal spells out the defaults, here the name and many as false.
TEST_F(SetRefTest, ANewLinkGetsItsColumn) {
  const OpResult result =
      apply("set_ref", Json{{"from", "payments"}, {"to", "Customer"}, {"required", "yes"}});
  EXPECT_EQ(result.text, "ok payment.customer: ref -> customer, required");
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(columns("payment"), (Names{"id", "created_at", "updated_at", "date", "invoice_id",
                                       "amount", "_uid", "customer_id"}));
  EXPECT_EQ(_app->journal().back().args, (Json{{"from", "payment"},
                                               {"to", "customer"},
                                               {"name", "customer"},
                                               {"required", true},
                                               {"many", false}}));
}

// Leaving out required keeps it as it is, so the first call changes nothing. Relaxing it changes
// the model but not the schema, and the field keeps its id.
TEST_F(SetRefTest, TheSameLinkAgainOnlyChangesRequired) {
  const OpResult same = apply("set_ref", Json{{"from", "invoice"}, {"to", "customer"}});
  EXPECT_EQ(same.text, "ok invoice.customer: ref -> customer, required");
  EXPECT_FALSE(same.changed);
  const std::string schemaBefore = schema();
  const OpResult relaxed =
      apply("set_ref", Json{{"from", "invoice"}, {"to", "customer"}, {"required", false}});
  EXPECT_EQ(relaxed.text, "ok invoice.customer: ref -> customer");
  EXPECT_TRUE(relaxed.changed);
  EXPECT_EQ(schema(), schemaBefore);
  EXPECT_EQ(field("invoice", "customer").id, "f15");
}

// The endings _ref and _id are dropped from a name, because the column gets its own _id, while
// _link stays. The second case adds another link from payment to customer under its own name, and
// the last one links an entity to itself.
TEST_F(SetRefTest, NamesAreReadAsLinks) {
  const struct {
    Json args;
    const char* answer;
  } cases[] = {
      {Json{{"from", "payment"}, {"to", "customer"}, {"name", "customer_ref"}},
       "ok payment.customer: ref -> customer"},
      {Json{{"from", "payment"}, {"to", "customer"}, {"name", "main_customer"}},
       "ok payment.main_customer: ref -> customer"},
      {Json{{"from", "payment"}, {"to", "region"}, {"name", "area_link"}},
       "ok payment.area_link: ref -> region"},
      {Json{{"from", "payment"}, {"to", "product"}, {"name", "product_id"}},
       "ok payment.product: ref -> product"},
      {Json{{"from", "region"}, {"to", "region"}, {"name", "parent_region"}},
       "ok region.parent_region: ref -> region"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applyOk("set_ref", c.args), c.answer) << c.args.dump();
  }
}

// Parent and lines are already connected, so asking for a link in either direction returns the
// existing lines field and changes nothing.
TEST_F(SetRefTest, ParentsAndLinesAreAnsweredAsTheyAre) {
  for (const Json& args : {Json{{"from", "invoice"}, {"to", "invoice_line"}},
                           Json{{"from", "invoice_line"}, {"to", "invoice"}}}) {
    const OpResult result = apply("set_ref", args);
    EXPECT_EQ(result.text, "ok invoice.lines: lines -> invoice_line") << args.dump();
    EXPECT_FALSE(result.changed);
  }
}

// Many payments for one customer are stored as a link on the payment. Asking for many, or giving a
// plural name such as products, makes the op put the field on the other side.
TEST_F(SetRefTest, ALinkAskedTheWrongWayRoundIsTurned) {
  EXPECT_EQ(applyOk("set_ref", Json{{"from", "customer"}, {"to", "payment"}, {"many", true}}),
            "ok payment.customer: ref -> customer");
  EXPECT_EQ(applyOk("set_ref", Json{{"from", "region"}, {"to", "product"}, {"name", "products"}}),
            "ok product.region: ref -> region");
  // The counts show that no field was added on the side that was asked for.
  EXPECT_EQ(entity("customer").fields.size(), 5u);
  EXPECT_EQ(entity("region").fields.size(), 1u);
}

// The call is carried out as set_lines and journaled under that name, so the field is called lines
// although the call said items.
TEST_F(SetRefTest, APluralNameForAnEmptyItemEntityAdoptsItAsLines) {
  applyOk("set_entity", Json{{"name", "job"}, {"kind", "document"}});
  applyOk("set_entity", Json{{"name", "job_item"}});
  EXPECT_EQ(applyOk("set_ref", Json{{"from", "job"}, {"to", "job_item"}, {"name", "items"}}),
            "ok job.lines: lines -> job_item (description)");
  EXPECT_EQ(entity("job_item").kind, EntityKind::Line);
  EXPECT_EQ(_app->journal().back().op, "set_lines");
}

// Payment 1 becomes the join row [1,1]. Payment 2 has no invoice and therefore gets no row.
// Nothing is lost in this direction, so there is no note.
TEST_F(SetRefTest, ASingleLinkBecomesManyWithItsValuesCopied) {
  sql("INSERT INTO payment (id, invoice_id, amount) VALUES (1, 1, 500), (2, NULL, 100)");
  const OpResult result =
      apply("set_ref", Json{{"from", "payment"}, {"to", "invoice"}, {"many", true}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok payment.invoice: ref -> invoice, many");
  EXPECT_TRUE(result.notes.empty());
  EXPECT_EQ(rows("payment__invoice"), "[1,1]\n");
  // The old column stays where it was under its archive name, and the field keeps its place in the
  // entity but gets a new id.
  EXPECT_EQ(columns("payment"), (Names{"id", "created_at", "updated_at", "date",
                                       "_arch_1_invoice_id", "amount", "_uid"}));
  EXPECT_NE(field("payment", "invoice").id, "f27");
  EXPECT_EQ(entity("payment").fields[1].name, "invoice");
  ASSERT_EQ(_app->model().archived.size(), 1u);
  // The key is made of the sequence number, the kind and the path.
  EXPECT_EQ(archiveKey(_app->model().archived[0]), "1:field:payment.invoice");
  EXPECT_EQ(_app->model().archived[0].physical, "_arch_1_invoice_id");
}

TEST_F(SetRefTest, ManyLinksBecomeSingleKeepingTheSmallestId) {
  // These rows come before the first change, so payment 1 already has the join row (1, 1) when the
  // two rows below are added.
  sql("INSERT INTO payment (id, invoice_id, amount) VALUES (1, 1, 500), (2, NULL, 100)");
  applyOk("set_ref", Json{{"from", "payment"}, {"to", "invoice"}, {"many", true}});
  sql("INSERT INTO invoice (id, number, customer_id) VALUES (2, 2, 1)");
  sql("INSERT INTO payment__invoice VALUES (1, 2), (2, 2)");
  const OpResult result =
      apply("set_ref", Json{{"from", "payment"}, {"to", "invoice"}, {"many", "no"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok payment.invoice: ref -> invoice");
  // Payment 1 has invoices 1 and 2 and keeps 1. Payment 2 has just invoice 2, so the note counts
  // one record.
  EXPECT_EQ(result.notes, (Names{"1 payment records had several invoices and keep the first; "
                                 "the rest are in the archive."}));
  EXPECT_EQ(count("SELECT invoice_id FROM payment WHERE id = 1"), 1);
  EXPECT_EQ(count("SELECT invoice_id FROM payment WHERE id = 2"), 2);
  EXPECT_FALSE(exists("payment__invoice"));
  // The archived join table keeps the three rows (1, 1), (1, 2) and (2, 2), including those that
  // were carried over. Its number is 2, because the change to many was the first op.
  EXPECT_EQ(count("SELECT count(*) FROM _arch_2_payment__invoice"), 3);
}

// A phone number cannot become a region id, so the values are archived and the link starts in a
// new column, phone_id. The field keeps its place in the entity.
TEST_F(SetRefTest, AFieldWithValuesThatBecomesALinkKeepsThemInTheArchive) {
  sql("UPDATE customer SET phone = '555' WHERE id = 1");
  const OpResult result =
      apply("set_ref", Json{{"from", "customer"}, {"to", "region"}, {"name", "phone"}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok customer.phone: ref -> region");
  EXPECT_EQ(result.notes, (Names{"customer.phone is now a link to region; its previous values "
                                 "are kept in the archive."}));
  EXPECT_EQ(columns("customer"), (Names{"id", "created_at", "updated_at", "name", "email",
                                        "_arch_1_phone", "region_id", "tier", "_uid", "phone_id"}));
  EXPECT_EQ(entity("customer").fields[2].name, "phone");
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE _arch_1_phone = '555'"), 1);
  // The archive holds the old definition with its type, next to the values in the renamed column.
  EXPECT_EQ(_app->model().archived.at(0).definition["type"], "phone");
}

// Lines cannot be linked to directly, so the answer proposes their parent instead. For a taken
// name it proposes the target's name with _ref added, in a call that can be sent as it stands.
TEST_F(SetRefTest, RefusalsLeaveEverythingAsItWas) {
  const std::string before = snapshot();
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"to", "customer"}}, "error missing_argument: set_ref needs \"from\""},
      {Json{{"from", "payment"}}, "error missing_argument: set_ref needs \"to\""},
      {Json{{"from", "payment"}, {"to", "supplier"}},
       "error unknown_entity: no entity \"supplier\". entities: region, customer, product, "
       "invoice, invoice_line, payment. next: set_entity(name=\"supplier\")"},
      {Json{{"from", "payment"}, {"to", "invoice_line"}},
       "error line_target: invoice_line rows belong to invoice. next: set_ref(from=\"payment\", "
       "to=\"invoice\")"},
      {Json{{"from", "invoice"}, {"to", "customer"}, {"name", "status"}},
       "error name_taken: invoice.status is already in use. next: set_ref(from=\"invoice\", "
       "to=\"customer\", name=\"customer_ref\")"},
      {Json{{"from", "invoice"}, {"to", "customer"}, {"name", "created_at"}},
       "error name_taken: invoice.created_at is already in use. next: set_ref(from=\"invoice\", "
       "to=\"customer\", name=\"customer_ref\")"},
      {Json{{"from", "invoice"}, {"to", "customer"}, {"name", "7up"}},
       "error bad_name: \"7up\" cannot be used as a name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply("set_ref", c.args).text, c.text) << c.args.dump();
  }
  // Taken after the last case, so a trace left by any of the refused calls shows up here.
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace corvanta::testing
