/*
 * Exercises the in-memory model: handing out ids, finding parts by name or id, deriving labels,
 * copying, and refusing bad stored JSON. Bad input is tried through two entry points, fromJson(),
 * which throws ModelJsonError, and fromJsonText(), which returns an error with the code
 * "bad_model_json". Callers see the same message either way, with the path of the offending value,
 * so the texts are compared exactly. Most tests start from the shop model, and the fixed ids they
 * expect, such as e12 for invoice, depend on how that model is built.
 */
#include "corvanta_core/model.h"

#include <gtest/gtest.h>

#include "corvanta_core/errors.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using base::Json;

TEST(ModelTest, NewIdCountsAcrossPrefixes) {
  AppModel model("m");
  // One counter serves all prefixes: e1, f2, f3, and nextId is then 4. The number alone therefore
  // tells parts apart, whatever letter precedes it.
  EXPECT_EQ(model.newId("e"), "e1");
  EXPECT_EQ(model.newId("f"), "f2");
  EXPECT_EQ(model.newId("f"), "f3");
  EXPECT_EQ(model.nextId, 4);
}

TEST(ModelTest, LookupsFindTheFirstExactMatch) {
  AppModel shop = testing::shopModel();
  ASSERT_NE(shop.entity("invoice"), nullptr);
  EXPECT_EQ(shop.entity("invoice")->id, "e12");
  // Names are compared with case, and a miss gives a null pointer and not an error.
  EXPECT_EQ(shop.entity("Invoice"), nullptr);
  EXPECT_EQ(shop.entityById("e16")->name, "invoice_line");
  EXPECT_EQ(shop.entityById("f2"), nullptr);
  EXPECT_EQ(shop.summary("revenue")->fn.text(), "sum");
  EXPECT_EQ(shop.summary("nothing"), nullptr);

  const Entity& invoice = *shop.entity("invoice");
  EXPECT_EQ(invoice.field("total")->id, "f23");
  EXPECT_EQ(invoice.fieldById("f24")->name, "status");
  EXPECT_EQ(invoice.fieldById("f2"), nullptr);
  EXPECT_EQ(invoice.view("unpaid")->kind, ViewKind::List);
  EXPECT_EQ(invoice.rule("has_lines")->checkText, "count(lines) > 0");
  EXPECT_EQ(invoice.automation("weekly_overdue")->id, "a30");
  EXPECT_EQ(invoice.states->transition("send")->to, "sent");
  EXPECT_EQ(invoice.states->transition("nope"), nullptr);

  // A second invoice at the end does not hide the first, so the lookup still gives e12 and not
  // e99. The reference invoice points into the entities and must not be used after this line,
  // because push_back may move them.
  shop.entities.push_back(Entity("e99", "invoice", "master", "name"));
  EXPECT_EQ(shop.entity("invoice")->id, "e12");
}

TEST(ModelTest, LinesOfFollowsModelOrder) {
  AppModel shop = testing::shopModel();
  Entity extra("e40", "invoice_note", "line", "description", "invoice");
  shop.entities.push_back(extra);
  // The pointers lead into the model's own entities, so they are fetched after the push_back,
  // which could have moved them.
  const std::vector<Entity*> lines = shop.linesOf("invoice");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->name, "invoice_line");
  EXPECT_EQ(lines[1]->name, "invoice_note");
  EXPECT_TRUE(shop.linesOf("customer").empty());
}

TEST(ModelTest, DerivedNames) {
  Entity category("e1", "category", "master", "name");
  // The stored plural has no effect on pluralName(), which is built from the name: "category"
  // gives "categories". displayLabel() prefers the stored label and otherwise turns the name into
  // title case, so "order_line" gives "Order Line".
  category.plural = "Groups";
  EXPECT_EQ(category.pluralName(), "categories");
  EXPECT_EQ(category.displayLabel(), "Category");
  category.label = "Group";
  EXPECT_EQ(category.displayLabel(), "Group");
  EXPECT_EQ(Entity("e2", "order_line", "line", "description").displayLabel(), "Order Line");
}

TEST(ModelTest, ListSpecEmptiness) {
  // Columns, a sort field or a grouping make the settings count as non-empty. A descending flag
  // without a sort field does not, and neither does a note.
  EXPECT_TRUE(ListSpec({}, std::nullopt, true).isEmpty());
  ListSpec noted;
  noted.note = "n";
  EXPECT_TRUE(noted.isEmpty());
  EXPECT_FALSE(ListSpec({"f1"}).isEmpty());
  EXPECT_FALSE(ListSpec({}, "f1").isEmpty());
  EXPECT_FALSE(ListSpec({}, std::nullopt, false, "f1").isEmpty());
}

TEST(ModelTest, CloneSharesNothing) {
  const AppModel shop = testing::shopModel();
  AppModel copy = shop.clone();
  EXPECT_EQ(copy.toJsonText(), shop.toJsonText());
  // The three edits reach different kinds of nested data: a list inside an optional, a JSON tree
  // and an optional text. If the copy shared one of them, the shop would show three options, "num"
  // or "Area" below.
  copy.entity("customer")->field("tier")->options->push_back("bronze");
  copy.entity("invoice")->field("total")->formula["k"] = "num";
  copy.entity("region")->fields[0].label = "Area";
  EXPECT_EQ(shop.entity("customer")->field("tier")->options->size(), 2u);
  EXPECT_EQ(shop.entity("invoice")->field("total")->formula["k"], "fn");
  EXPECT_FALSE(shop.entity("region")->fields[0].label);
  EXPECT_NE(copy.toJsonText(), shop.toJsonText());
}

// One stored text and the exact message it must give.
struct BadJson {
  const char* json;
  const char* message;
};

// A path joins keys with dots and gives list positions from zero in brackets, as in
// entities[0].fields[0].options[1] for the second option. An absent key is reported as "missing",
// apart from a wrong type. "or null" appears where null is accepted: a field's formula may be
// null, a rule's check may not. 2.5 is called a number and 3 an integer, so a fraction is refused
// for nextId.
TEST(ModelTest, BadStoredJsonFailsWithItsPath) {
  const BadJson cases[] = {
      {R"([])", "model JSON: model: expected an object, found array"},
      {R"({})", "model JSON: app: missing"},
      {R"({"app":"shop"})", "model JSON: app: expected an object, found string"},
      {R"({"app":{}})", "model JSON: app.name: missing"},
      {R"({"app":{"name":3}})", "model JSON: app.name: expected a string, found integer"},
      {R"({"app":{"name":"s","label":1}})",
       "model JSON: app.label: expected a string or null, found integer"},
      {R"({"app":{"name":"s"},"nextId":"2"})",
       "model JSON: nextId: expected an integer, found string"},
      {R"({"app":{"name":"s"},"nextId":2.5})",
       "model JSON: nextId: expected an integer, found number"},
      {R"({"app":{"name":"s"},"entities":{}})",
       "model JSON: entities: expected an array, found object"},
      {R"({"app":{"name":"s"},"entities":["customer"]})",
       "model JSON: entities[0]: expected an object, found string"},
      {R"({"app":{"name":"s"},"entities":[{"id":"e1","name":"c","kind":"master"}]})",
       "model JSON: entities[0].title: missing"},
      {R"({"app":{"name":"s"},"entities":[{"id":"e1","name":"c","kind":"master","title":"n",
          "fields":[{"id":"f2","name":"n","type":"text","options":"a,b"}]}]})",
       "model JSON: entities[0].fields[0].options: expected an array, found string"},
      {R"({"app":{"name":"s"},"entities":[{"id":"e1","name":"c","kind":"master","title":"n",
          "fields":[{"id":"f2","name":"n","type":"text","options":["a",2]}]}]})",
       "model JSON: entities[0].fields[0].options[1]: expected a string, found integer"},
      {R"({"app":{"name":"s"},"entities":[{"id":"e1","name":"c","kind":"master","title":"n",
          "fields":[{"id":"f2","name":"n","type":"formula","formula":"a+b"}]}]})",
       "model JSON: entities[0].fields[0].formula: expected an object or null, found string"},
      {R"({"app":{"name":"s"},"entities":[{"id":"e1","name":"c","kind":"master","title":"n",
          "states":{"final":[]}}]})",
       "model JSON: entities[0].states.order: missing"},
      {R"({"app":{"name":"s"},"entities":[{"id":"e1","name":"c","kind":"master","title":"n",
          "rules":[{"name":"r","check":null,"check_text":"","message":""}]}]})",
       "model JSON: entities[0].rules[0].check: expected an object, found null"},
      {R"({"app":{"name":"s"},"entities":[{"id":"e1","name":"c","kind":"master","title":"n",
          "automations":[{"id":"a2","name":"x","on":"created",
          "steps":[{"action":"update","values":[{"field":"f1","text":"1"}]}]}]}]})",
       "model JSON: entities[0].automations[0].steps[0].values[0].value: missing"},
      {R"({"app":{"name":"s"},"entities":[{"id":"e1","name":"c","kind":"master","title":"n",
          "automations":[{"id":"a2","name":"x","on":"created",
          "steps":[{"action":"notify","message":["a",1]}]}]}]})",
       "model JSON: entities[0].automations[0].steps[0].message[1]: expected a string or an "
       "object, found integer"},
      {R"({"app":{"name":"s"},"entities":[{"id":"e1","name":"c","kind":"master","title":"n",
          "automations":[{"id":"a2","name":"x","on":"created",
          "steps":[{"action":"notify","message":["a",{"ast":"name","text":"name"}]}]}]}]})",
       "model JSON: entities[0].automations[0].steps[0].message[1].ast: expected an object or "
       "null, found string"},
      {R"({"app":{"name":"s"},"summaries":[{"name":"n","fn":"count"}]})",
       "model JSON: summaries[0].entity: missing"},
      {R"({"app":{"name":"s"},"archived":[{"seq":"1","kind":"entity","path":"x",
          "physical":"","definition":{}}]})",
       "model JSON: archived[0].seq: expected an integer, found string"},
      {R"({"app":{"name":"s"},"archived":[{"seq":null,"kind":"entity","path":"x",
          "physical":"","definition":{}}]})",
       "model JSON: archived[0].seq: expected an integer, found null"},
      {R"({"app":{"name":"s"},"archived":[{"kind":"entity","path":"x",
          "physical":"","definition":{}}]})",
       "model JSON: archived[0].seq: missing"},
      {R"({"app":{"name":"s"},"archived":[{"seq":1,"kind":"entity","path":"x","physical":""}]})",
       "model JSON: archived[0].definition: missing"},
  };
  // Each case goes through both entry points, first as parsed JSON and then as text, and must give
  // the same message.
  for (const BadJson& bad : cases) {
    try {
      AppModel::fromJson(Json::parse(bad.json));
      // Reached only when nothing was thrown, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "read: " << bad.json;
    } catch (const ModelJsonError& error) {
      EXPECT_EQ(std::string(error.what()), bad.message) << bad.json;
    }
    const base::Result<AppModel> result = AppModel::fromJsonText(bad.json);
    // Stops the test here, because error() below has a meaning only for a failed result.
    ASSERT_FALSE(result.has_value()) << bad.json;
    EXPECT_EQ(result.error().code, "bad_model_json");
    EXPECT_EQ(result.error().message, bad.message);
  }
}

// Numbers beyond a double's range and nesting without end are bad model
// JSON with the reader's position, never an exception of the JSON library.
TEST(ModelTest, UnreadableNumbersAndDeepNestingAreBadModelJson) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The byte counts from 1 and is the last one of the number: 1e400 ends at byte 5 when it stands
  // alone and at byte 34 inside the object. In the third text the 100,000 brackets are balanced,
  // so the depth is what gets it refused and not a missing end.
  const std::vector<Case> cases = {
      {"1e400",
       "model JSON: invalid JSON at byte 5 (line 1, column 5): number overflow parsing '1e400'"},
      {R"({"app":{"name":"s"},"nextId":1e400})",
       "model JSON: invalid JSON at byte 34 (line 1, column 34): number overflow parsing "
       "'1e400'"},
      {R"({"app":{"name":"s"},"note":)" + std::string(100'000, '[') + std::string(100'000, ']') +
           "}",
       "model JSON: JSON is nested deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    const base::Result<AppModel> result = AppModel::fromJsonText(c.text);
    // Prints the expected message and not the input, which in the third case is more than 200,000
    // characters long.
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().code, "bad_model_json");
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(ModelTest, TruncatedTextIsRefused) {
  const std::string stored = testing::shopModel().toJsonText();
  // The cuts leave an empty text, a lone opening brace, half of the model, and everything but the
  // closing brace. A JSON object is complete only with its last brace, so none of them can be
  // read.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, stored.size() / 2, stored.size() - 1}) {
    const base::Result<AppModel> result = AppModel::fromJsonText(stored.substr(0, cut));
    ASSERT_FALSE(result.has_value()) << cut;
    EXPECT_EQ(result.error().code, "bad_model_json");
    // rfind() with position 0 tests whether the message starts with the prefix. The rest is not
    // compared, since it differs with the place of the cut.
    EXPECT_EQ(result.error().message.rfind("model JSON: ", 0), 0u) << result.error().message;
  }
}

}  // namespace
}  // namespace corvanta
