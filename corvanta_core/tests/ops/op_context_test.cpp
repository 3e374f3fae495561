/*
 * Fixes how OpContext turns loosely written names into entities and fields of its model, and what
 * it answers when it cannot. The lookups run on the shop model beside an in-memory database that
 * has no tables until the last test makes one. findEntity and findField answer null when nothing
 * fits, while entity and target throw an OpError whose text lists the choices. Those texts are
 * compared word for word, so a changed wording or entity order shows up here.
 */
#include "corvanta_core/ops/op_context.h"

#include <gtest/gtest.h>

#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class OpContextTest : public ::testing::Test {
 protected:
  // Declared before the context because members are initialised in this order and the context is
  // built with the database.
  base::Database _db{":memory:"};
  OpContext _ctx{corvanta::testing::shopModel(), _db, 1};

  std::string nameOf(const Entity* entity) { return entity ? entity->name : "(null)"; }
};

TEST_F(OpContextTest, FindsEntitiesByLooseNames) {
  // A beginning of a name needs at least three letters: "pro" finds product, but "cu" finds
  // nothing although only customer begins with it. A whole name wins over a beginning, so
  // "invoice" is not in conflict with invoice_line. After a dot, "lines" leads to the line entity,
  // while an ordinary field such as customer does not lead to an entity.
  const std::vector<std::pair<const char*, const char*>> cases = {{"Customers", "customer"},
                                                                  {"customers", "customer"},
                                                                  {"customer", "customer"},
                                                                  {"cust", "customer"},
                                                                  {"cu", "(null)"},
                                                                  {"Invoice Line", "invoice_line"},
                                                                  {"invoice.lines", "invoice_line"},
                                                                  {"invoice.customer", "(null)"},
                                                                  {"invoice_lines", "invoice_line"},
                                                                  {"", "(null)"},
                                                                  {"invoice", "invoice"},
                                                                  {"pro", "product"},
                                                                  {"in", "(null)"}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(nameOf(_ctx.findEntity(text)), expected) << text;
  }
  // Two entities begin with "invoice".
  EXPECT_EQ(nameOf(_ctx.findEntity("invo")), "(null)");
  // With false, matching by the beginning is off, but case and plural are still evened out, as the
  // next line shows.
  EXPECT_EQ(nameOf(_ctx.findEntity("cust", false)), "(null)");
  EXPECT_EQ(nameOf(_ctx.findEntity("Customers", false)), "customer");
}

TEST_F(OpContextTest, FindsEntitiesByLabelAndPluralLabel) {
  _ctx.model.entity("product")->label = "Catalogue Item";
  _ctx.model.entity("region")->plural = "Sales Areas";
  EXPECT_EQ(nameOf(_ctx.findEntity("catalogue item")), "product");
  EXPECT_EQ(nameOf(_ctx.findEntity("Sales Areas")), "region");
}

TEST_F(OpContextTest, UnknownEntityOffersToCreateItWhenTheNameIsValid) {
  try {
    // The suggested name is the given one in lower case and singular, so "Suppliers" becomes
    // "supplier".
    _ctx.entity("Suppliers");
    FAIL();
  } catch (const OpError& error) {
    EXPECT_EQ(error.text(),
              "error unknown_entity: no entity \"Suppliers\". entities: region, customer, "
              "product, invoice, invoice_line, payment. next: set_entity(name=\"supplier\")");
  }
  try {
    // A number cannot name an entity, so no creation is suggested.
    _ctx.entity("42");
    FAIL();
  } catch (const OpError& error) {
    EXPECT_EQ(error.next(), std::nullopt);
  }
  try {
    // With false the suggestion is withheld even for a name that would be valid.
    _ctx.entity("Suppliers", false);
    FAIL();
  } catch (const OpError& error) {
    EXPECT_EQ(error.next(), std::nullopt);
  }
}

TEST_F(OpContextTest, EntityListShowsTwelveAtMostAndNothingForAnEmptyModel) {
  // Six shop entities and ten more make sixteen, so the list has to stop at the twelfth, extra5.
  for (int i = 0; i < 10; ++i) {
    _ctx.model.entities.push_back(
        Entity("x" + std::to_string(i), "extra" + std::to_string(i), "master", "name"));
  }
  EXPECT_EQ(_ctx.entityList(),
            ". entities: region, customer, product, invoice, invoice_line, payment, extra0, "
            "extra1, extra2, extra3, extra4, extra5");
  OpContext empty(AppModel("a"), _db, 1);
  EXPECT_EQ(empty.entityList(), "");
}

TEST_F(OpContextTest, FindsFieldsLoosely) {
  Entity& invoice = *_ctx.model.entity("invoice");
  // The label goes on the field named total, so the "Grand Total" case can only succeed through
  // the label.
  invoice.fieldById("f23")->label = "Grand Total";
  // A reference is found by its own name and by its column name alike: customer and customer_id
  // give the same field.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"customer", "customer"}, {"customer_id", "customer"},
      {"Grand Total", "total"}, {"stat", "status"},
      {"da", "(null)"},         {"cust", "customer"},
      {"", "(null)"},           {"nothing", "(null)"}};
  for (const auto& [text, expected] : cases) {
    const Field* field = _ctx.findField(invoice, text);
    EXPECT_EQ(field ? field->name : "(null)", expected) << text;
  }
}

TEST_F(OpContextTest, UnknownFieldListsTheFields) {
  // The error is handed back and not thrown, which leaves the throwing to the caller.
  OpError error = _ctx.unknownField(*_ctx.model.entity("product"), "colour");
  EXPECT_EQ(error.text(),
            "error unknown_field: no field \"colour\" on product. fields: name, price");
}

TEST_F(OpContextTest, ResolvesTargets) {
  // The blanks around the text and the part before the slash do not get in the way of the match.
  auto [entity, field] = _ctx.target(" sales/invoice.total ");
  EXPECT_EQ(entity->name, "invoice");
  EXPECT_EQ(field->name, "total");
  // An entity named without a field leaves the second half of the pair null.
  auto [customers, none] = _ctx.target("Customers");
  EXPECT_EQ(customers->name, "customer");
  EXPECT_EQ(none, nullptr);
  // A bare field name is enough when just one entity has such a field.
  auto [owner, email] = _ctx.target("email");
  EXPECT_EQ(owner->name, "customer");
  EXPECT_EQ(email->name, "email");
}

TEST_F(OpContextTest, TargetFailuresNameWhatWasAsked) {
  // A bare name may be ambiguous or unknown as a whole. With a dot the entity is looked up first,
  // so "supplier.name" complains about supplier and never gets to the field.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"amount", "error ambiguous: \"amount\" is a field of invoice_line, payment"},
      {"colour",
       "error unknown_target: nothing named \"colour\". entities: region, customer, "
       "product, invoice, invoice_line, payment"},
      {"supplier.name",
       "error unknown_entity: no entity \"supplier\". entities: region, "
       "customer, product, invoice, invoice_line, payment"},
      {"product.colour",
       "error unknown_field: no field \"colour\" on product. fields: name, "
       "price"}};
  for (const auto& [text, expected] : cases) {
    try {
      _ctx.target(text);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << text;
    } catch (const OpError& error) {
      EXPECT_EQ(error.text(), expected);
    }
  }
}

TEST_F(OpContextTest, RecordDropsNullValuesAndKeepsOrder) {
  // The order of the keys is kept as given: name stays before kind, where sorting would swap them.
  _ctx.record("set_entity", Json{{"name", "x"}, {"label", nullptr}, {"kind", "master"}});
  EXPECT_EQ(_ctx.loggedOp, "set_entity");
  EXPECT_EQ(base::dumpCompact(*_ctx.loggedArgs), R"({"name":"x","kind":"master"})");
  // A second record replaces the first; nothing of the earlier arguments remains.
  _ctx.record("set_lines", Json{{"entity", "y"}});
  EXPECT_EQ(base::dumpCompact(*_ctx.loggedArgs), R"({"entity":"y"})");
}

TEST_F(OpContextTest, ChecksColumnNamesAgainstSystemColumnsAndOtherFields) {
  const Entity& invoice = *_ctx.model.entity("invoice");
  const Field* customer = invoice.field("customer");
  try {
    _ctx.checkColumnFree(invoice, "customer_id");
    FAIL();
  } catch (const OpError& error) {
    EXPECT_EQ(error.text(), "error name_taken: invoice already stores \"customer_id\"");
  }
  // The field passed last is left out of the comparison, so a field does not collide with its own
  // column.
  EXPECT_NO_THROW(_ctx.checkColumnFree(invoice, "customer_id", customer));
  EXPECT_NO_THROW(_ctx.checkColumnFree(invoice, "lines"));
  EXPECT_THROW(_ctx.checkColumnFree(invoice, "created_at"), OpError);
  // The column position is reserved on line entities only; on invoice the same name is free.
  EXPECT_THROW(_ctx.checkColumnFree(*_ctx.model.entity("invoice_line"), "position"), OpError);
  EXPECT_NO_THROW(_ctx.checkColumnFree(invoice, "position"));
}

TEST_F(OpContextTest, RunsStatementsAndCounts) {
  _ctx.exec("CREATE TABLE \"t\" (\"a\" INTEGER)");
  _ctx.exec("INSERT INTO \"t\" VALUES (1), (2)");
  EXPECT_EQ(_ctx.count("SELECT count(*) FROM \"t\""), 2);
  // This query gives no row at all, unlike count(*), which gives one row holding 0; both read as
  // 0.
  EXPECT_EQ(_ctx.count("SELECT \"a\" FROM \"t\" WHERE 0"), 0);
  EXPECT_THROW(_ctx.exec("INSERT INTO \"missing\" VALUES (1)"), base::SqliteError);
}

}  // namespace
}  // namespace corvanta
