// The stored JSON form: exact texts, because the compact text is the
// identity of a model version.
#include <gtest/gtest.h>

#include "base/json.h"
#include "corvanta_core/model.h"
#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using corvanta::testing::intAst;
using corvanta::testing::pathAst;

// Comparing dumped text makes key order, number form and left-out keys part of each expectation.
std::string text(const Json& json) { return base::dumpCompact(json); }

// The version, app name, next id and entities are written even when nothing was set. Unset texts
// and the empty summaries and archive leave no key, so adding a new key that is always written
// would change the text of every stored model.
TEST(ModelJsonTest, NewModelWritesOnlyTheFixedKeys) {
  EXPECT_EQ(AppModel("shop").toJsonText(),
            R"({"schemaVersion":"0.1","app":{"name":"shop"},"nextId":1,"entities":[]})");
}

TEST(ModelJsonTest, AppKeysInOrder) {
  AppModel model("shop");
  // The members are set in a different order from the written one: note comes first here but last
  // inside "app".
  model.note = "n";
  model.currency = "EUR";
  model.label = "Shop";
  model.nextId = 12;
  Summary s;
  s.name = "count_all";
  s.entity = "e1";
  s.fn = SummaryFn::Count;
  model.summaries.push_back(s);
  Archived a;
  a.seq = 7;
  a.kind = ArchiveKind::Column;
  a.path = "order.old";
  a.physical = "_arch_7_old";
  a.definition = Json{{"id", "f3"}};
  model.archived.push_back(a);
  // The summary's result and chart were not set above, yet they appear as "integer" and "number",
  // because their defaults are written out. The archived entry has no entity and so writes no such
  // key.
  EXPECT_EQ(model.toJsonText(),
            R"({"schemaVersion":"0.1","app":{"name":"shop","label":"Shop","currency":"EUR",)"
            R"("note":"n"},"nextId":12,"entities":[],"summaries":[{"name":"count_all",)"
            R"("entity":"e1","fn":"count","result":"integer","chart":"number"}],)"
            R"("archived":[{"seq":7,"kind":"column","path":"order.old","physical":"_arch_7_old",)"
            R"("definition":{"id":"f3"}}]})");
}

// Members are set from the last key to the first, so the expected text shows the writer's own
// order. A formula is stored twice, as its tree and as the text it was typed in, with the tree
// first. A new member needs a fixed place in this order, and reading must restore it for the final
// comparison to hold.
TEST(ModelJsonTest, FieldWritesEveryKeyInOrder) {
  Field f("f1", "total", "formula");
  f.result = FieldType::Money;
  f.formulaText = "1";
  f.formula = intAst(1);
  f.prefix = "P-";
  f.many = true;
  f.target = "order";
  f.options = std::vector<std::string>{"a"};
  f.defaultValue = 2.5;
  f.hidden = true;
  f.readonly = true;
  f.unique = true;
  f.required = true;
  f.note = "n";
  f.help = "h";
  f.label = "L";
  EXPECT_EQ(text(f.toJson()),
            R"({"id":"f1","name":"total","type":"formula","label":"L","help":"h","note":"n",)"
            R"("required":true,"unique":true,"readonly":true,"hidden":true,"default":2.5,)"
            R"("options":["a"],"target":"order","many":true,"prefix":"P-",)"
            R"("formula":{"k":"num","v":1},"formula_text":"1","result":"money"})");
  EXPECT_EQ(Field::fromJson(f.toJson()), f);
}

// A flag is on only for the JSON value true. "yes" and 1 are read as off and do not raise an
// error.
TEST(ModelJsonTest, FieldFlagsAndOptions) {
  const Field yes = Field::fromJson(Json::parse(R"({"id":"f1","name":"a","type":"text",
      "required":"yes","unique":1})"));
  EXPECT_FALSE(yes.required);
  EXPECT_FALSE(yes.unique);
  const Field on = Field::fromJson(Json::parse(R"({"id":"f1","name":"a","type":"text",
      "required":true})"));
  EXPECT_TRUE(on.required);
  EXPECT_EQ(text(on.toJson()), R"({"id":"f1","name":"a","type":"text","required":true})");
  Field off("f1", "a", "text");
  // A flag that is off writes no key, so a field with the flag cleared has the same text as one
  // that never had it.
  off.required = false;
  EXPECT_EQ(text(off.toJson()), R"({"id":"f1","name":"a","type":"text"})");

  Field choice("f2", "tier", "choice");
  // An empty options list and an absent one are different values: the first is written as [] and
  // reads back as an empty list, the second leaves no key.
  choice.options = std::vector<std::string>{};
  EXPECT_EQ(text(choice.toJson()), R"({"id":"f2","name":"tier","type":"choice","options":[]})");
  EXPECT_EQ(Field::fromJson(choice.toJson()).options, std::vector<std::string>{});
  choice.options.reset();
  EXPECT_EQ(text(choice.toJson()), R"({"id":"f2","name":"tier","type":"choice"})");
}

TEST(ModelJsonTest, FieldDefaultKeepsItsStoredForm) {
  Field f("f1", "n", "integer");
  // The default is carried as raw JSON, nested values included. The 2.0 must not turn into 2, nor
  // "3" into a number, because either would change the stored text.
  f.defaultValue = Json::parse(R"({"x":[1,2.0,"3"]})");
  EXPECT_EQ(text(f.toJson()),
            R"({"id":"f1","name":"n","type":"integer","default":{"x":[1,2.0,"3"]}})");
  EXPECT_EQ(Field::fromJson(f.toJson()), f);
}

// Covers how empty parts behave inside a full entity. The flow writes its empty "final" and
// "transitions" but leaves out the empty "side", the empty list settings become {}, and the
// automation keeps an empty "steps". Each of these choices is part of the exact text.
TEST(ModelJsonTest, EntityWritesEveryKeyInOrder) {
  Entity e("e1", "order_line", "line", "description", "order");
  e.note = "n";
  e.plural = "Lines";
  e.label = "Line";
  e.fields.emplace_back("f2", "description", "text");
  StatusFlow flow;
  flow.order = {"new"};
  e.states = flow;
  // The last member of the rule is unset and leaves no key in the expected text.
  e.rules.push_back(Rule{"r", intAst(1), "1", "m", std::nullopt});
  e.list = ListSpec();
  // A view made from a name alone is a list, and that kind is written out.
  e.views.emplace_back("v");
  e.automations.emplace_back("a3", "x", "created");
  EXPECT_EQ(text(e.toJson()),
            R"({"id":"e1","name":"order_line","kind":"line","label":"Line","plural":"Lines",)"
            R"("title":"description","parent":"order","note":"n",)"
            R"("fields":[{"id":"f2","name":"description","type":"text"}],)"
            R"("states":{"order":["new"],"final":[],"transitions":[]},)"
            R"("rules":[{"name":"r","check":{"k":"num","v":1},"check_text":"1","message":"m"}],)"
            R"("list":{},"views":[{"name":"v","kind":"list"}],)"
            R"("automations":[{"id":"a3","name":"x","on":"created","steps":[]}]})");
  EXPECT_EQ(Entity::fromJson(e.toJson()), e);
}

TEST(ModelJsonTest, BareEntityWritesItsFields) {
  // "fields" is written even when empty. States, rules, list, views and automations are left out
  // when there are none.
  const Entity e("e1", "customer", "master", "name");
  EXPECT_EQ(text(e.toJson()),
            R"({"id":"e1","name":"customer","kind":"master","title":"name","fields":[]})");
}

TEST(ModelJsonTest, StatesAndTransitions) {
  StatusFlow flow;
  flow.order = {"new", "done"};
  flow.side = {"lost"};
  flow.final = {"done", "lost"};
  // "*" stands in the place of a from state and is stored as given. The condition is kept as tree
  // and text, like a formula, and isAuto is written under the key "auto".
  Transition t("close", "*", "done");
  t.isAuto = true;
  t.whenText = "x";
  t.when = pathAst({"f1"});
  t.require = {"a", "b"};
  t.note = "n";
  flow.transitions.push_back(t);
  EXPECT_EQ(text(flow.toJson()),
            R"({"order":["new","done"],"side":["lost"],"final":["done","lost"],)"
            R"("transitions":[{"name":"close","from":"*","to":"done","note":"n",)"
            R"("require":["a","b"],"when":{"k":"path","s":["f1"]},"when_text":"x","auto":true}]})");
  EXPECT_EQ(StatusFlow::fromJson(flow.toJson()), flow);
}

TEST(ModelJsonTest, ViewCarriesItsListSpecAtTheSameLevel) {
  // The list settings are not nested in the view's JSON: columns, sort, descending and group_by
  // stand next to name and kind, where an entity puts them under "list". The note is set through
  // setNote() and written after them.
  SavedView view("open", ViewKind::Board, ListSpec({"f1", "f2"}, "f1", true, "f3"));
  view.setNote("mine");
  view.filterText = "x";
  view.filter = pathAst({"f1"});
  view.home = true;
  EXPECT_EQ(text(view.toJson()),
            R"({"name":"open","kind":"board","home":true,"filter":{"k":"path","s":["f1"]},)"
            R"("filter_text":"x","columns":["f1","f2"],"sort":"f1","descending":true,)"
            R"("group_by":"f3","note":"mine"})");
  EXPECT_EQ(SavedView::fromJson(view.toJson()), view);

  SavedView simple("v", ViewKind::List, ListSpec({"f1"}));
  simple.setNote("n");
  EXPECT_EQ(text(simple.toJson()), R"({"name":"v","kind":"list","columns":["f1"],"note":"n"})");

  // A view stored without a kind is read as a list, and its note comes back through note().
  const SavedView read = SavedView::fromJson(Json::parse(R"({"name":"v","note":"x"})"));
  EXPECT_EQ(read.kind, ViewKind::List);
  EXPECT_EQ(read.note(), "x");
}

TEST(ModelJsonTest, SummaryDefaultsAreWritten) {
  // The text read here has neither result nor chart, but both are written afterwards. Reading such
  // a short form and writing it back therefore gives a longer text than the one that was read.
  const Summary s = Summary::fromJson(Json::parse(R"({"name":"n","entity":"e1","fn":"count"})"));
  EXPECT_EQ(s.result, "integer");
  EXPECT_EQ(s.chart, ChartKind::Number);
  EXPECT_EQ(text(s.toJson()),
            R"({"name":"n","entity":"e1","fn":"count","result":"integer","chart":"number"})");

  // Starts from the summary just read, so its name and entity stay and the other members are set
  // or replaced.
  Summary full = s;
  full.note = "n";
  full.filterText = "f";
  full.filter = pathAst({"f2"});
  full.period = SummaryPeriod::Month;
  full.groupBy = "f3";
  full.exprText = "e";
  full.expr = pathAst({"f4"});
  full.chart = ChartKind::Bar;
  full.result = "money";
  full.fn = SummaryFn::Sum;
  EXPECT_EQ(text(full.toJson()),
            R"({"name":"n","entity":"e1","fn":"sum","expr":{"k":"path","s":["f4"]},)"
            R"("expr_text":"e","result":"money","group_by":"f3","period":"month",)"
            R"("filter":{"k":"path","s":["f2"]},"filter_text":"f","chart":"bar","note":"n"})");
  EXPECT_EQ(Summary::fromJson(full.toJson()), full);
}

TEST(ModelJsonTest, AutomationAndStepsWriteEveryKeyInOrder) {
  // Sets the step's members from the last written key to the first, as the field test does, and
  // checks that the automation's own keys come before "steps".
  Automation a("a1", "nudge", "schedule");
  a.note = "n";
  a.whenText = "w";
  a.when = pathAst({"f1"});
  a.every = "day at 08:00";
  a.state = "sent";
  a.paused = true;
  AutomationStep step("ask");
  step.toText = "t";
  step.to = pathAst({"f2"});
  step.expects = {"f3"};
  step.choose = "f4";
  step.whenText = "w";
  step.when = pathAst({"f5"});
  step.untilText = "u";
  step.until = pathAst({"f6"});
  // Zero minutes is a set value and is written as 0. An unset one leaves no key, as the test of
  // the bare step below shows.
  step.minutes = 0;
  // A message is a list of pieces: a JSON string for fixed text, or an object holding an
  // expression tree and its text.
  step.message = {Json("Hi "), Json{{"ast", pathAst({"f7"})}, {"text", "name"}}};
  step.values.push_back(StepValue{"f8", intAst(2), "2"});
  step.target = "e9";
  a.steps.push_back(step);
  EXPECT_EQ(text(a.toJson()),
            R"({"id":"a1","name":"nudge","on":"schedule","paused":true,"state":"sent",)"
            R"("every":"day at 08:00","when":{"k":"path","s":["f1"]},"when_text":"w","note":"n",)"
            R"("steps":[{"action":"ask","target":"e9",)"
            R"("values":[{"field":"f8","value":{"k":"num","v":2},"text":"2"}],)"
            R"("message":["Hi ",{"ast":{"k":"path","s":["f7"]},"text":"name"}],"minutes":0,)"
            R"("until":{"k":"path","s":["f6"]},"until_text":"u","when":{"k":"path","s":["f5"]},)"
            R"("when_text":"w","choose":"f4","expects":["f3"],"to":{"k":"path","s":["f2"]},)"
            R"("to_text":"t"}]})");
  EXPECT_EQ(Automation::fromJson(a.toJson()), a);
}

// Pieces go through reading and writing untouched: a null "ast", a missing one and the extra key
// "z" all survive. This differs from the model's top level, where unknown keys are dropped.
TEST(ModelJsonTest, MessagePiecesAreKeptAsStored) {
  const char* stored =
      R"({"action":"notify","message":["Hi ",{"ast":null,"text":"x"},{"text":"y","z":1}]})";
  const AutomationStep step = AutomationStep::fromJson(Json::parse(stored));
  EXPECT_EQ(text(step.toJson()), stored);
}

TEST(ModelJsonTest, StepWithoutMinutesWritesNoKey) {
  // A step with nothing else set writes its action alone, so adding a default that is written
  // would change stored steps.
  EXPECT_EQ(text(AutomationStep("wait").toJson()), R"({"action":"wait"})");
}

TEST(ModelJsonTest, ArchivedEntryWithEntity) {
  Archived a;
  a.seq = 3;
  a.kind = ArchiveKind::Field;
  a.path = "customer.fax";
  // An empty physical name is still written, as "". The entity is optional and comes after the
  // definition, unlike the column entry in the app test, which has none.
  a.physical = "";
  a.definition = Json{{"id", "f9"}, {"name", "fax"}, {"type", "phone"}};
  a.entity = "e1";
  EXPECT_EQ(text(a.toJson()),
            R"({"seq":3,"kind":"field","path":"customer.fax","physical":"",)"
            R"("definition":{"id":"f9","name":"fax","type":"phone"},"entity":"e1"})");
  EXPECT_EQ(Archived::fromJson(a.toJson()), a);
}

TEST(ModelJsonTest, ReadingAppliesDefaultsAndIgnoresUnknownKeys) {
  // A null label reads as unset and null entities as an empty list. The keys "extra" and
  // "whatever" are lost on writing, and version "9.9" is replaced by "0.1", so reading a model
  // does not always give its text back.
  const AppModel model = AppModel::fromJson(Json::parse(
      R"({"schemaVersion":"9.9","app":{"name":"x","label":null,"extra":1},"entities":null,
          "whatever":[1]})"));
  EXPECT_EQ(model.nextId, 1);
  EXPECT_FALSE(model.label);
  EXPECT_TRUE(model.entities.empty());
  EXPECT_EQ(model.toJsonText(),
            R"({"schemaVersion":"0.1","app":{"name":"x"},"nextId":1,"entities":[]})");
  // A model without "entities" can be read as well, and a stored nextId is taken over instead of
  // the default 1.
  EXPECT_EQ(AppModel::fromJson(Json::parse(R"({"app":{"name":"y"},"nextId":5})")).nextId, 5);
}

// Checks the round trip on the shop model in both directions, since equal values with a different
// text would count as a new version of the model.
TEST(ModelJsonTest, ShopModelRoundTripsExactly) {
  const AppModel shop = testing::shopModel();
  const std::string stored = shop.toJsonText();
  const base::Result<AppModel> read = AppModel::fromJsonText(stored);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, shop);
  EXPECT_EQ(read->toJsonText(), stored);
  // Number forms: integers stay integers, doubles keep their point.
  AppModel withDouble = shop;
  // 2.0 has to be written with its point. Written as 2 it would come back as an integer, and the
  // text would no longer match.
  withDouble.entities[0].fields[0].defaultValue = 2.0;
  EXPECT_NE(withDouble.toJsonText().find(R"("default":2.0)"), std::string::npos);
  EXPECT_EQ(AppModel::fromJsonText(withDouble.toJsonText())->toJsonText(), withDouble.toJsonText());
}

// A word outside the known set compares equal to Unknown but keeps its spelling in text(), so
// saving does not destroy it. Here "ledger", "widget", "gizmo" and "grid" pass through unchanged.
// The stored text already has its keys in the writer's order, which is why the whole string can be
// compared.
TEST(ModelJsonTest, WordsThisVersionDoesNotKnowAreWrittenBackAsRead) {
  const std::string stored =
      R"({"id":"e1","name":"gadget","kind":"ledger","title":"name","fields":[)"
      R"({"id":"f1","name":"name","type":"widget"},)"
      R"({"id":"f2","name":"sum","type":"formula","formula":{"k":"num","v":1},"result":"gizmo"}],)"
      R"("views":[{"name":"v","kind":"grid"}]})";
  const Entity entity = Entity::fromJson(Json::parse(stored));
  EXPECT_EQ(entity.kind, EntityKind::Unknown);
  EXPECT_EQ(entity.kind.text(), "ledger");
  EXPECT_EQ(entity.fields[0].type, FieldType::Unknown);
  EXPECT_EQ(entity.fields[0].type.text(), "widget");
  EXPECT_EQ(entity.fields[1].result->text(), "gizmo");
  EXPECT_EQ(entity.views[0].kind.text(), "grid");
  EXPECT_EQ(text(entity.toJson()), stored);
}

TEST(ModelJsonTest, ArchiveEntriesKeepTheirKindWord) {
  const std::string column =
      R"({"seq":3,"kind":"column","path":"order.old","physical":"_arch_3_old","definition":{}})";
  const std::string odd =
      R"({"seq":4,"kind":"view","path":"order.v","physical":"","definition":{}})";
  const Archived known = Archived::fromJson(Json::parse(column));
  // "view" is not a known archive kind, so code that switches on the kind sees Unknown, while the
  // entry still writes "view" back.
  const Archived unknown = Archived::fromJson(Json::parse(odd));
  EXPECT_EQ(known.kind, ArchiveKind::Column);
  EXPECT_EQ(unknown.kind, ArchiveKind::Unknown);
  EXPECT_EQ(text(known.toJson()), column);
  EXPECT_EQ(text(unknown.toJson()), odd);
}

TEST(ModelJsonTest, KnownWordsReadAsTheirKinds) {
  const Entity entity = Entity::fromJson(
      Json::parse(R"({"id":"e1","name":"order","kind":"document","title":"number","fields":[)"
                  R"({"id":"f1","name":"number","type":"auto_number"},)"
                  R"({"id":"f2","name":"notes","type":"long_text"}],)"
                  R"("views":[{"name":"v","kind":"board"}],"automations":[]})"));
  EXPECT_EQ(entity.kind, EntityKind::Document);
  EXPECT_EQ(entity.fields[0].type, FieldType::AutoNumber);
  EXPECT_EQ(entity.fields[1].type, FieldType::LongText);
  EXPECT_EQ(entity.views[0].kind, ViewKind::Board);
  // Words are matched whole: "auto" is not accepted as a short form of "auto_number".
  EXPECT_NE(entity.fields[0].type, TypeWord::fromText("auto"));
}

}  // namespace
}  // namespace corvanta
