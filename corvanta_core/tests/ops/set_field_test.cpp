/*
 * Checks how set_field turns a name, a type word and options into a field, and when it passes the
 * work on to set_ref, set_formula or set_states. The tests run on the shop app and compare
 * answers, table columns, journal entries and stored values. Snapshots taken before and after show
 * that refusals and calls on special fields change nothing. Changes of type are tested both where
 * values convert and where they would be lost, which needs confirmation and fills the archive.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;
using Names = std::vector<std::string>;

class SetFieldTest : public ShopAppTest {};

TEST_F(SetFieldTest, ADisplayNameBecomesTheLabelAndTheTypeComesFromTheName) {
  EXPECT_EQ(applyOk("set_field", Json{{"entity", "invoice"}, {"name", "Due Date"}}),
            "ok invoice.due_date: date");
  const Field& due = field("invoice", "due_date");
  EXPECT_EQ(due.type, FieldType::Date);
  EXPECT_EQ(due.label, "Due Date");
  // The new column comes last, even after _uid. The customer link is stored as customer_id, while
  // total and lines have no column.
  EXPECT_EQ(columns("invoice"), (Names{"id", "created_at", "updated_at", "number", "date",
                                       "customer_id", "status", "_uid", "due_date"}));
  // The journalled call spells out the type derived from the name and the default for required,
  // neither of which was passed in.
  EXPECT_EQ(
      _app->journal().back().args,
      (Json{{"entity", "invoice"}, {"name", "due_date"}, {"type", "date"}, {"required", false}}));
}

TEST_F(SetFieldTest, TypesFromWordsNamesAndOptions) {
  // The name can refine a vague type: "number" gives money for unit_price but decimal for weight.
  // Two or more options make a choice, even against type integer. A single option is read as a
  // type if it names one, as "date" does, and otherwise leaves text, as "gold" does. A link to an
  // entity that does not exist also falls back to text.
  const struct {
    Json args;
    const char* answer;
  } cases[] = {
      {Json{{"name", "list_price"}}, "ok product.list_price: money"},
      {Json{{"name", "unit_price"}, {"type", "number"}}, "ok product.unit_price: money"},
      {Json{{"name", "weight"}, {"type", "Number"}}, "ok product.weight: decimal"},
      {Json{{"name", "contact"}, {"type", "str"}}, "ok product.contact: text"},
      {Json{{"name", "sold"}, {"type", "bool"}, {"required", "yes"}},
       "ok product.sold: boolean, required"},
      {Json{{"name", "size"}, {"options", "small, large"}},
       "ok product.size: choice [small|large]"},
      {Json{{"name", "made_on"}, {"options", Json::array({"date"})}}, "ok product.made_on: date"},
      {Json{{"name", "grade"}, {"options", "gold"}}, "ok product.grade: text"},
      {Json{{"name", "phase"}, {"type", "status"}}, "ok product.phase: choice (no options yet)"},
      {Json{{"name", "kind"}, {"type", "enum"}, {"options", "[a|b]"}},
       "ok product.kind: choice [a|b]"},
      {Json{{"name", "code"}, {"type", "integer"}, {"options", "x, y"}},
       "ok product.code: choice [x|y]"},
      {Json{{"name", "supplier_id"}}, "ok product.supplier_id: text"},
      {Json{{"name", "maker"}, {"type", "ref"}, {"options", "nowhere"}}, "ok product.maker: text"},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["entity"] = "product";
    EXPECT_EQ(applyOk("set_field", args), c.answer) << c.args.dump();
  }
  EXPECT_EQ(field("product", "size").options, (Names{"small", "large"}));
  // No options at all and an empty list are different: made_on is not a choice, while phase is a
  // choice still waiting for its options.
  EXPECT_EQ(field("product", "made_on").options, std::nullopt);
  EXPECT_EQ(field("product", "phase").options, Names{});
}

TEST_F(SetFieldTest, NamesOfEntitiesBecomeLinks) {
  // A plural entity name turns the link round: customers on product means many customers for one
  // product, so the link lands on customer as customer.product. Type text does not prevent a link
  // there, but type integer does on region.customer.
  const struct {
    Json args;
    const char* answer;
  } cases[] = {
      {Json{{"entity", "payment"}, {"name", "customer_id"}},
       "ok payment.customer: ref -> customer"},
      {Json{{"entity", "product"}, {"name", "region"}}, "ok product.region: ref -> region"},
      {Json{{"entity", "product"}, {"name", "customers"}, {"type", "text"}},
       "ok customer.product: ref -> product"},
      {Json{{"entity", "payment"}, {"name", "maker"}, {"type", "fk"}, {"options", "[product]"}},
       "ok payment.maker: ref -> product"},
      {Json{{"entity", "region"}, {"name", "customer"}, {"type", "integer"}},
       "ok region.customer: integer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applyOk("set_field", c.args), c.answer) << c.args.dump();
  }
  // The last case made a plain field and is journalled as set_field; the first became a link and
  // is journalled as set_ref.
  EXPECT_EQ(_app->journal().back().op, "set_field");
  EXPECT_EQ(_app->journal()[0].op, "set_ref");
  // Links are stored under the field name plus _id, so maker becomes maker_id and customer_id is
  // not doubled.
  EXPECT_EQ(columns("payment"), (Names{"id", "created_at", "updated_at", "date", "invoice_id",
                                       "amount", "_uid", "customer_id", "maker_id"}));
}

TEST_F(SetFieldTest, SpecialNamesAndFieldsAreAnsweredAsTheyAre) {
  const std::string before = snapshot();
  // The answer describes the field as it stands, and a type that does not fit is ignored: total
  // stays a computed money field although integer was asked for.
  const struct {
    Json args;
    const char* answer;
  } cases[] = {
      {Json{{"entity", "invoice"}, {"name", "created_at"}}, "ok invoice.created_at: built in"},
      {Json{{"entity", "invoice"}, {"name", "total"}, {"type", "integer"}},
       "ok invoice.total: money = sum(lines.amount) (computed; set_formula changes it)"},
      {Json{{"entity", "invoice"}, {"name", "lines"}, {"type", "text"}},
       "ok invoice.lines: lines -> invoice_line"},
      {Json{{"entity", "invoice"}, {"name", "number"}}, "ok invoice.number: auto_number INV-"},
      {Json{{"entity", "invoice"}, {"name", "status"}},
       "ok invoice.status: draft > sent > paid | cancelled"},
      {Json{{"entity", "invoice"}, {"name", "customer"}, {"type", "integer"}},
       "ok invoice.customer: ref -> customer, required"},
      {Json{{"entity", "customer"}, {"name", "email"}, {"type", "email"}},
       "ok customer.email: email"},
  };
  for (const auto& c : cases) {
    const OpResult result = apply("set_field", c.args);
    EXPECT_EQ(result.text, c.answer) << c.args.dump();
    // The text alone would not reveal a rewrite with the same values, so the changed flag is
    // checked for each case too.
    EXPECT_FALSE(result.changed) << c.args.dump();
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SetFieldTest, AnExistingLinkIsHandedToSetRef) {
  // Dropping the requirement removes ", required" from the answer; the link itself stays.
  EXPECT_EQ(
      applyOk("set_field", Json{{"entity", "invoice"}, {"name", "customer"}, {"required", "no"}}),
      "ok invoice.customer: ref -> customer");
  EXPECT_FALSE(field("invoice", "customer").required);
  EXPECT_EQ(_app->journal().back().op, "set_ref");
}

TEST_F(SetFieldTest, FormulasAndStatusOptionsGoOnAsTheirOwnOperations) {
  const Json formula{{"entity", "invoice"}, {"name", "doubled"}, {"calc", "total * 2"}};
  Json direct = formula;
  direct["entity"] = "invoice";
  // Comparing the two previews ties set_field to set_formula without repeating the expected result
  // here, so a change to formula handling does not break this test.
  const std::vector<OpPreview> viaField = _app->previewAll({{"set_field", formula}});
  const std::vector<OpPreview> viaFormula = _app->previewAll({{"set_formula", direct}});
  ASSERT_EQ(viaField.size(), 1u);
  ASSERT_EQ(viaFormula.size(), 1u);
  EXPECT_EQ(viaField[0].result, viaFormula[0].result);

  // Options for the field called status are taken as the entity's states, so this must match a
  // direct set_states call.
  const Json states{{"entity", "invoice"}, {"name", "status"}, {"options", "new, done"}};
  const std::vector<OpPreview> viaStatus = _app->previewAll({{"set_field", states}});
  const std::vector<OpPreview> viaStates = _app->previewAll(
      {{"set_states", Json{{"entity", "invoice"}, {"states", Json::array({"new", "done"})}}}});
  EXPECT_EQ(viaStatus.at(0).result, viaStates.at(0).result);
}

TEST_F(SetFieldTest, RepeatingAFieldExactlyChangesNothing) {
  applyOk("set_field", Json{{"entity", "product"}, {"name", "size"}, {"options", "s|m"}});
  const std::int64_t seq = internals::nextSeq(*_app);
  const OpResult again =
      apply("set_field", Json{{"entity", "product"}, {"name", "size"}, {"options", "s|m"}});
  EXPECT_EQ(again.text, "ok product.size: choice [s|m]");
  EXPECT_FALSE(again.changed);
  // An exact repeat uses up no sequence number, so it leaves no trace in the journal.
  EXPECT_EQ(internals::nextSeq(*_app), seq);
  // Leaving out the options keeps them, and the type is not guessed again from the name.
  EXPECT_EQ(applyOk("set_field", Json{{"entity", "product"}, {"name", "size"}}),
            "ok product.size: choice [s|m]");
}

TEST_F(SetFieldTest, AChangeOfTypeConvertsStoredValues) {
  applyOk("set_field", Json{{"entity", "product"}, {"name", "stock"}, {"type", "integer"}});
  sql("UPDATE product SET stock = 7 WHERE id = 1");
  // Every integer can be written as text, so this needs no confirm, gives no notes and archives
  // nothing.
  const OpResult toText =
      apply("set_field", Json{{"entity", "product"}, {"name", "stock"}, {"type", "text"}});
  EXPECT_EQ(toText.text, "ok product.stock: text");
  EXPECT_TRUE(toText.notes.empty());
  // The typeof test is needed because SQLite may convert operands when comparing, so stock = '7'
  // alone could also hold for a stored integer.
  EXPECT_EQ(count("SELECT count(*) FROM product WHERE stock = '7' AND typeof(stock) = 'text'"), 1);
  EXPECT_EQ(columns("product"),
            (Names{"id", "created_at", "updated_at", "name", "price", "_uid", "stock"}));
  EXPECT_TRUE(_app->model().archived.empty());
}

TEST_F(SetFieldTest, AConfirmedLossyChangeKeepsTheOldValuesInTheArchive) {
  // The stored "gold" is not a whole number, so the change would lose it; confirm allows the
  // change to go ahead.
  const OpResult result =
      apply("set_field",
            Json{{"entity", "customer"}, {"name", "tier"}, {"type", "integer"}, {"confirm", true}});
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "ok customer.tier: integer");
  EXPECT_EQ(field("customer", "tier").options, std::nullopt);
  ASSERT_EQ(_app->model().archived.size(), 1u);
  const Archived& kept = _app->model().archived[0];
  EXPECT_EQ(kept.kind, ArchiveKind::Column);
  EXPECT_EQ(kept.path, "customer.tier");
  EXPECT_EQ(kept.physical, "_arch_1_tier");
  // The old definition is archived with the values, so the options that gave them meaning are kept
  // as well.
  EXPECT_EQ(kept.definition["options"], Json::array({"gold", "silver"}));
  // The value moves to the archive column while tier itself is emptied, not filled with a
  // substitute such as 0.
  EXPECT_EQ(count("SELECT count(*) FROM customer WHERE _arch_1_tier = 'gold' AND tier IS NULL"), 1);
}

TEST_F(SetFieldTest, RefusalsLeaveEverythingAsItWas) {
  const std::string before = snapshot();
  // The last case is the change of tier from the test above without confirm: it is refused, and
  // the message counts the values at risk and quotes one. The region_id case clashes with the
  // column behind the region link, not with a field of that name.
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"entity", "product"}}, "error missing_argument: set_field needs \"name\""},
      {Json{{"entity", "nowhere"}, {"name", "x"}},
       "error unknown_entity: no entity \"nowhere\". entities: region, customer, product, "
       "invoice, invoice_line, payment. next: set_entity(name=\"nowhere\")"},
      {Json{{"entity", "product"}, {"name", "42"}},
       "error bad_name: \"42\" cannot be used as a name"},
      {Json{{"entity", "product"}, {"name", "size"}, {"type", "colour"}},
       "error unknown_type: no type \"colour\". types: text, long_text, integer, decimal, money, "
       "percent, boolean, date, datetime, email, phone, url, choice, file, image"},
      {Json{{"entity", "product"}, {"name", "rows"}, {"type", "lines"}},
       "error unknown_type: no type \"lines\". types: text, long_text, integer, decimal, money, "
       "percent, boolean, date, datetime, email, phone, url, choice, file, image"},
      {Json{{"entity", "customer"}, {"name", "region_id"}, {"type", "date"}},
       "error name_taken: customer already stores \"region_id\""},
      {Json{{"entity", "customer"}, {"name", "tier"}, {"type", "integer"}},
       "error needs_consent: 1 value of customer.tier is not a whole number (gold): changing it "
       "to integer would empty it, keeping the old values in the archive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply("set_field", c.args).text, c.text) << c.args.dump();
  }
  // Taken after the whole table, so a refusal that left something behind is caught here and not at
  // its own case.
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace corvanta::testing
