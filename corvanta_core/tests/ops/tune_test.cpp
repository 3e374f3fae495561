/*
 * Tests the "tune" operation, which sets one property of the application, an entity or a field. A
 * call passes through three steps that the tests watch: the property word and the target are
 * resolved to their proper names, the value is read by the rules of that property, and the change
 * is stored and journalled. Answers are compared in full, as are the journalled arguments where a
 * test looks at them. A separate test calls parseDefault without an application, and the last one
 * checks that refused calls change nothing.
 */
#include "corvanta_core/ops/tune.h"

#include <gtest/gtest.h>

#include "shop_app_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class TuneTest : public ShopAppTest {
 protected:
  // Sends the target as "name"; the currency test below sends "target" instead, which is accepted
  // too.
  std::string tuneOk(const char* prop, const char* target, const char* value) {
    return applyOk("tune", Json{{"prop", prop}, {"name", target}, {"value", value}});
  }
};

TEST_F(TuneTest, TheCurrencyIsTheApplicationsWhateverTheTarget) {
  // The currency belongs to the application, so the invoice given as target is passed over and the
  // code is put in capitals.
  EXPECT_EQ(applyOk("tune", Json{{"prop", "currency"}, {"target", "invoice"}, {"value", "usd"}}),
            "ok app: currency = USD");
  EXPECT_EQ(_app->model().currency, "USD");
  // The journal holds the resolved call, with "app" and "USD", rather than the words that were
  // typed.
  EXPECT_EQ(_app->journal().back().args,
            (Json{{"name", "app"}, {"prop", "currency"}, {"value", "USD"}}));
}

TEST_F(TuneTest, LabelsAndPlurals) {
  EXPECT_EQ(tuneOk("label", "app", "My Shop"), "ok app: label = My Shop");
  EXPECT_EQ(_app->model().label, "My Shop");
  // The application is still found by its name "shop" after its label has changed to "My Shop".
  EXPECT_EQ(tuneOk("label", "shop", "Our Shop"), "ok app: label = Our Shop");
  // The plural "customers" finds the entity customer.
  EXPECT_EQ(tuneOk("label", "customers", "Client"), "ok customer: label = Client");
  EXPECT_EQ(entity("customer").label, "Client");
  EXPECT_EQ(tuneOk("label", "customer.email", "E-mail"), "ok customer.email: label = E-mail");
  EXPECT_EQ(field("customer", "email").label, "E-mail");
  // An empty value removes the label, so the field holds no label at all rather than an empty one.
  EXPECT_EQ(tuneOk("label", "customer.email", ""), "ok customer.email: label = (none)");
  EXPECT_EQ(field("customer", "email").label, std::nullopt);
  // A plural belongs to an entity, so a target that names a field is taken as the entity of that
  // field. "plural_label" is another word for "plural", and the journal gets the short one.
  EXPECT_EQ(tuneOk("plural_label", "customer.email", "Clientele"),
            "ok customer: plural = Clientele");
  EXPECT_EQ(entity("customer").plural, "Clientele");
  EXPECT_EQ(_app->journal().back().args,
            (Json{{"name", "customer"}, {"prop", "plural"}, {"value", "Clientele"}}));
}

TEST_F(TuneTest, FlagsAndHelpOnFields) {
  // Property words have synonyms: "mandatory" stands for required, "Read Only" for readonly and
  // "tooltip" for help. The answer names the proper property but repeats the value as typed, so
  // "1" and "on" are not turned into "yes".
  EXPECT_EQ(tuneOk("mandatory", "payment.invoice", "yes"), "ok payment.invoice: required = yes");
  EXPECT_TRUE(field("payment", "invoice").required);
  EXPECT_EQ(tuneOk("Read Only", "payment.amount", "1"), "ok payment.amount: readonly = 1");
  EXPECT_TRUE(field("payment", "amount").readonly);
  EXPECT_EQ(tuneOk("hidden", "payment.amount", "on"), "ok payment.amount: hidden = on");
  EXPECT_TRUE(field("payment", "amount").hidden);
  EXPECT_EQ(tuneOk("tooltip", "payment.amount", "in euro"), "ok payment.amount: help = in euro");
  EXPECT_EQ(field("payment", "amount").help, "in euro");
  EXPECT_EQ(_app->journal().back().args,
            (Json{{"name", "payment.amount"}, {"prop", "help"}, {"value", "in euro"}}));
}

TEST_F(TuneTest, TitleAndPrefix) {
  // The title is stored under the field's own spelling, "email", not as typed.
  EXPECT_EQ(tuneOk("title", "customer", "Email"), "ok customer: title = email");
  EXPECT_EQ(entity("customer").title, "email");
  // With no value, the field named in the target becomes the title.
  EXPECT_EQ(tuneOk("display", "customer.phone", ""), "ok customer: title = phone");
  // The prefix lands on the number field of the entity, whether the target is the entity or, as
  // below, another of its fields.
  EXPECT_EQ(tuneOk("prefix", "invoice", "IN/"), "ok invoice.number: prefix = IN/");
  EXPECT_EQ(field("invoice", "number").prefix, "IN/");
  EXPECT_EQ(tuneOk("prefix", "invoice.date", ""), "ok invoice.number: prefix = (none)");
  // A cleared prefix is an empty string, unlike a cleared label, which is no value.
  EXPECT_EQ(field("invoice", "number").prefix, "");
}

TEST_F(TuneTest, UniqueCreatesAndDropsTheIndex) {
  EXPECT_EQ(tuneOk("unique", "customer.email", "yes"), "ok customer.email: unique = yes");
  EXPECT_TRUE(field("customer", "email").unique);
  EXPECT_EQ(schemaSql("ux_customer_email"),
            "CREATE UNIQUE INDEX \"ux_customer_email\" ON \"customer\" (\"email\")");
  EXPECT_EQ(tuneOk("unique", "customer.region", "yes"), "ok customer.region: unique = yes");
  // The index is named after the field, but covers the column that stores it, which for a
  // reference is region_id.
  EXPECT_EQ(schemaSql("ux_customer_region"),
            "CREATE UNIQUE INDEX \"ux_customer_region\" ON \"customer\" (\"region_id\")");
  EXPECT_EQ(tuneOk("unique", "customer.email", "no"), "ok customer.email: unique = no");
  EXPECT_FALSE(field("customer", "email").unique);
  // Turning the flag off must also remove the index, or the database would go on refusing repeated
  // values.
  EXPECT_FALSE(exists("ux_customer_email"));
}

TEST_F(TuneTest, DefaultsAreReadByTheFieldsType) {
  // Adds fields of types that the defaults below need, so that the text "-12" can be read as a
  // number and "Yes" as true.
  applyOk("set_field", Json{{"entity", "product"}, {"name", "stock"}, {"type", "integer"}});
  applyOk("set_field", Json{{"entity", "product"}, {"name", "active"}, {"type", "boolean"}});
  applyOk("set_field", Json{{"entity", "product"}, {"name", "rate"}, {"type", "percent"}});
  // The same word depends on the type: "now" becomes today() on invoice.date and now() on
  // payment.date, which also takes a time of day. A choice is stored in the option's own spelling,
  // and "none" clears the default.
  const struct {
    const char* target;
    const char* value;
    Json stored;
  } cases[] = {
      {"invoice.date", "Today()", "today()"},
      {"invoice.date", "now", "today()"},
      {"invoice.date", "2026-03-01", "2026-03-01"},
      {"payment.date", "now", "now()"},
      {"payment.date", "2026-03-01T08:30", "2026-03-01T08:30"},
      {"payment.date", "2026-03-01 08:30:00Z", "2026-03-01 08:30:00Z"},
      {"customer.tier", "GOLD", "gold"},
      {"product.stock", "-12", -12},
      {"product.stock", "+3", 3},
      {"product.price", "12.50", 12.5},
      {"product.price", "7", 7},
      {"product.rate", "1e2", 100.0},
      {"product.active", "Yes", true},
      {"customer.email", "a@b.c", "a@b.c"},
      {"customer.email", "none", Json()},
  };
  for (const auto& c : cases) {
    const std::string answer = tuneOk("default", c.target, c.value);
    // The answer repeats the text as given, for example "GOLD", while the model holds "gold".
    EXPECT_EQ(answer, std::string("ok ") + c.target + ": default = " + c.value);
    const std::string path = c.target;
    // The target is split at its dot: "product.stock" gives entity product and field stock.
    const std::string entityName = path.substr(0, path.find('.'));
    const std::string fieldName = path.substr(path.find('.') + 1);
    EXPECT_EQ(field(entityName.c_str(), fieldName.c_str()).defaultValue, c.stored) << c.target;
  }
  EXPECT_EQ(tuneOk("default", "invoice.date", ""), "ok invoice.date: default = (none)");
  EXPECT_TRUE(field("invoice", "date").defaultValue.is_null());
}

TEST(ParseDefaultTest, TextsThatDoNotFitTheTypeAreRefused) {
  const Field date("f1", "due", FieldType::Date);
  Field choice("f2", "level", FieldType::Choice);
  choice.options = std::vector<std::string>{"low", "normal", "high"};
  // Some of these look right at first: 2026-02-30 has the form of a date but is no day, the twenty
  // nines do not fit in 64 bits, and "inf" is text that C++ number parsing can accept. Reference
  // and status fields refuse a default whatever the text is.
  const struct {
    Field field;
    const char* text;
    const char* error;
  } cases[] = {
      {date, "next week", "error bad_value: \"next week\" is not a date"},
      {date, "2026-02-30", "error bad_value: \"2026-02-30\" is not a date"},
      {Field("f3", "n", FieldType::Integer), "1.5",
       "error bad_value: \"1.5\" is not a whole number"},
      {Field("f3", "n", FieldType::Integer), "99999999999999999999",
       "error bad_value: \"99999999999999999999\" is not a whole number"},
      {Field("f4", "m", FieldType::Money), "12,50", "error bad_value: \"12,50\" is not a number"},
      {Field("f4", "m", FieldType::Money), "inf", "error bad_value: \"inf\" is not a number"},
      {Field("f5", "b", FieldType::Boolean), "maybe",
       "error bad_value: \"maybe\" is not true or false"},
      {choice, "urgent",
       "error bad_value: \"urgent\" is not an option. options: low, normal, high"},
      {Field("f6", "r", FieldType::Ref), "1", "error no_default: a ref field takes no default"},
      {Field("f7", "s", FieldType::Status), "x",
       "error no_default: a status field takes no default"},
  };
  for (const auto& c : cases) {
    try {
      parseDefault(c.field, c.text);
      // Reached only when nothing was thrown, so a text that is accepted counts as a failure.
      ADD_FAILURE() << c.text;
    } catch (const OpError& error) {
      EXPECT_EQ(error.text(), c.error);
    }
  }
  // Options match without regard to case, and the option's own spelling is returned.
  EXPECT_EQ(parseDefault(choice, "NORMAL"), "normal");
}

TEST_F(TuneTest, RefusalsLeaveEverythingAsItWas) {
  // The cases cover a missing or unknown property, a value that does not fit, a property that does
  // not suit its target, and a target that is unknown or ambiguous. Where a choice exists, the
  // message lists what would have been accepted, so adding a property or a shop field changes
  // these texts.
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"value", "x"}}, "error missing_argument: tune needs \"prop\""},
      {Json{{"prop", "colour"}},
       "error unknown_prop: no property \"colour\". properties: label, plural, help, default, "
       "required, unique, readonly, hidden, title, prefix, currency"},
      {Json{{"prop", "currency"}, {"value", "euro"}},
       "error bad_value: \"euro\" is not a three-letter currency code"},
      {Json{{"prop", "help"}, {"name", "invoice"}, {"value", "x"}},
       "error needs_field: \"help\" is set on a field. fields of invoice: number, date, customer, "
       "lines, total, status"},
      {Json{{"prop", "required"}, {"name", "invoice.date"}, {"value", "perhaps"}},
       "error bad_value: \"perhaps\" is not true or false"},
      {Json{{"prop", "unique"}, {"name", "invoice.customer"}, {"value", "yes"}},
       "error duplicates: 1 values repeat in invoice.customer"},
      {Json{{"prop", "unique"}, {"name", "invoice.total"}, {"value", "yes"}},
       "error no_unique: invoice.total cannot be unique"},
      {Json{{"prop", "title"}, {"name", "invoice"}, {"value", "lines"}},
       "error bad_title: invoice.lines cannot be a title"},
      {Json{{"prop", "title"}, {"name", "invoice"}, {"value", "nothing"}},
       "error unknown_field: no field \"nothing\" on invoice. fields: number, date, customer, "
       "lines, total, status"},
      {Json{{"prop", "prefix"}, {"name", "customer"}, {"value", "C-"}},
       "error no_number: customer has no number field"},
      {Json{{"prop", "default"}, {"name", "invoice.date"}, {"value", "next week"}},
       "error bad_value: \"next week\" is not a date"},
      {Json{{"prop", "label"}, {"name", "date"}, {"value", "x"}},
       "error ambiguous: \"date\" is a field of invoice, payment"},
      {Json{{"prop", "label"}, {"name", "nowhere"}, {"value", "x"}},
       "error unknown_target: nothing named \"nowhere\". entities: region, customer, product, "
       "invoice, invoice_line, payment"},
  };
  // Makes customer 1 repeat in invoice.customer, which the "duplicates" case needs to be refused.
  sql("INSERT INTO invoice (id, number, customer_id) VALUES (2, 2, 1)");
  // Taken after the insert, so that the row added for the test does not count as a change.
  const std::string withRow = snapshot();
  for (const auto& c : cases) {
    EXPECT_EQ(apply("tune", c.args).text, c.text) << c.args.dump();
  }
  // One comparison after the loop is enough to catch a change by any refused call, though it does
  // not tell which call made it.
  EXPECT_EQ(snapshot(), withRow);
}

}  // namespace
}  // namespace corvanta::testing
