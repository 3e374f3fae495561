/*
 * Changes fields underneath formulas that are already parsed and checks how the upkeep functions
 * respond: they render new texts and result types, throw an error naming the part that broke, or
 * list the broken parts. Each test builds its own model with withFormulas(), so no change leaks
 * into the next. Two tests go further, running a generated column in a real query and reloading a
 * model with the deepest condition allowed.
 */
#include "corvanta_core/formula/upkeep.h"

#include <functional>

#include <gtest/gtest.h>

#include "compile_fixture.h"

using namespace corvanta;
using namespace corvanta::formula_testing;

namespace {

// The item entity with a formula field, a guarded transition and a rule.
AppModel withFormulas() {
  AppModel model = compileModel();
  Entity& item = *model.entity("item");
  Field cost("f35", "cost", "formula");
  cost.formula = parseFormula(model, item, "qty * price");
  // The blanks matter to the tests: a refresh renders this as "qty*price" without them, so a text
  // that still has blanks was not rendered anew.
  cost.formulaText = "qty * price";
  item.fields.push_back(cost);
  StatusFlow flow;
  flow.order = {"open", "done"};
  Transition finish("finish", "open", "done");
  finish.when = parseFormula(model, item, "qty > 0");
  finish.whenText = "qty > 0";
  flow.transitions.push_back(finish);
  // The flow is copied into the item here, so its transitions must be complete by now.
  item.states = flow;
  Rule rule;
  rule.name = "named";
  rule.check = parseFormula(model, item, "not is_blank(name)");
  rule.checkText = "not is_blank(name)";
  rule.message = "give it a name";
  item.rules.push_back(rule);
  return model;
}

// Only the name changes; id and stored trees stay as they are, so a later refresh has to find the
// field without its old name. The field must exist, as the lookup is followed unchecked.
void renameField(AppModel& model, const char* from, const char* to) {
  model.entity("item")->field(from)->name = to;
}

}  // namespace

TEST(FormulaUpkeep, RefreshStoresResultTypesAndRendersNewNames) {
  AppModel model = withFormulas();
  renameField(model, "qty", "quantity");
  refreshFormulas(model);
  const Entity& item = *model.entity("item");
  EXPECT_EQ(item.field("cost")->result, FieldType::Money);
  EXPECT_EQ(item.field("cost")->formulaText, "quantity*price");
  EXPECT_EQ(item.states->transitions[0].whenText, "quantity>0");
  EXPECT_EQ(item.rules[0].checkText, "not is_blank(name)");
}

TEST(FormulaUpkeep, RefreshNamesWhatNoLongerWorks) {
  struct Case {
    const char* removed;
    const char* message;
  };
  // Each removed field is used by one formula only, so the expected message does not depend on
  // which part is checked first; qty would break both the cost and the guard. The messages quote
  // the stored text, blanks included, because a field that is gone has no name left to render.
  const Case cases[] = {
      {"price",
       "item.cost = qty * price would no longer work: the formula uses a field of item that is "
       "gone"},
      {"name",
       "rule item.named (not is_blank(name)) would no longer work: the formula uses a field of "
       "item that is gone"},
  };
  for (const auto& c : cases) {
    AppModel model = withFormulas();
    auto& fields = model.entity("item")->fields;
    std::erase_if(fields, [&](const Field& f) { return f.name == c.removed; });
    try {
      refreshFormulas(model);
      ADD_FAILURE() << c.removed;
    } catch (const FormulaError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  AppModel model = withFormulas();
  model.entity("item")->field("qty")->type = FieldType::Text;
  // The cost no longer uses qty, so the text type can only upset the guard, and the error must
  // name the transition.
  model.entity("item")->field("cost")->formula =
      parseFormula(model, *model.entity("item"), "price * 2");
  try {
    refreshFormulas(model);
    FAIL();
  } catch (const FormulaError& e) {
    EXPECT_STREQ(e.what(),
                 "item.finish when qty > 0 would no longer work: cannot compare text with integer");
  }
}

TEST(FormulaUpkeep, BrokenListsNameTheParts) {
  AppModel model = withFormulas();
  EXPECT_TRUE(brokenFormulas(model).empty());
  EXPECT_TRUE(brokenGuards(model).empty());
  EXPECT_TRUE(brokenRules(model).empty());
  // qty occurs in the cost and in the guard but not in the rule, so two lists get one entry and
  // the third stays empty.
  std::erase_if(model.entity("item")->fields, [](const Field& f) { return f.name == "qty"; });
  auto formulas = brokenFormulas(model);
  ASSERT_EQ(formulas.size(), 1u);
  EXPECT_EQ(formulas[0].second->name, "cost");
  auto guards = brokenGuards(model);
  ASSERT_EQ(guards.size(), 1u);
  EXPECT_EQ(guards[0].second->name, "finish");
  EXPECT_TRUE(brokenRules(model).empty());
}

TEST(FormulaUpkeep, FormulaSelectsRunInsideTheListQuery) {
  AppModel model = withFormulas();
  base::Database db(":memory:");
  createTables(db);
  auto columns = formulaSelects(model, *model.entity("item"));
  ASSERT_EQ(
      columns,
      (std::vector<std::string>{R"((CAST(round((t."qty" * t."price")) AS INTEGER)) AS "cost")"}));
  // The column expression refers to the alias t, so the query must use that alias too. It is added
  // after t.*, which makes it the last column whatever the table holds.
  auto rows = db.prepare("SELECT t.*, " + columns[0] + " FROM \"item\" t WHERE t.\"id\" = 1");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.getInt(rows.columnCount() - 1), 3702);
  EXPECT_EQ(rows.columnName(rows.columnCount() - 1), "cost");
}

// Stored models are read back with a bounded JSON depth, and each level of a
// tree is two levels of JSON: the deepest rule the formula language accepts
// must still let the model be read back, or the application would not open.
TEST(FormulaUpkeep, TheDeepestAcceptedConditionStillReloads) {
  auto nots = [](int n) {
    std::string text = "flag";
    for (int i = 0; i < n; ++i) text = "not " + text;
    return text;
  };
  auto ands = [](int n) {
    std::string text = "flag";
    for (int i = 0; i < n; ++i) text += " and flag";
    return text;
  };
  for (const auto& build :
       {std::function<std::string(int)>(nots), std::function<std::string(int)>(ands)}) {
    AppModel model = withFormulas();
    Entity& item = *model.entity("item");
    // The message is checked as well, so a condition refused for another reason cannot pass for
    // the depth limit.
    auto accepted = [&](int n) {
      try {
        compileCondition(model, item, parseFormula(model, item, build(n)));
        return true;
      } catch (const FormulaError& e) {
        EXPECT_STREQ(e.what(), "the formula is nested too deeply");
        return false;
      }
    };
    // The largest accepted n: accepted(low) holds, accepted(high) does not.
    int low = 0, high = 256;
    ASSERT_FALSE(accepted(high));
    // Each round halves the gap, so 256 takes 8 probes. With a limit of 100, for example, 128 is
    // refused, 64 and 96 pass, 112 and 104 are refused, 100 passes, 102 and 101 are refused, and
    // low ends at 100.
    while (high - low > 1) {
      int middle = (low + high) / 2;
      (accepted(middle) ? low : high) = middle;
    }
    Rule deepest;
    deepest.name = "deep";
    deepest.check = parseFormula(model, item, build(low));
    deepest.checkText = build(low);
    item.rules.push_back(deepest);
    refreshFormulas(model);
    auto reread = AppModel::fromJsonText(model.toJsonText());
    ASSERT_TRUE(reread) << reread.error().message;
    EXPECT_EQ(reread->toJsonText(), model.toJsonText());
  }
}
