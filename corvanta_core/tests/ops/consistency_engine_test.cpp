/*
 * Runs renames, state changes and removals through the whole engine and checks what happens to the
 * views, summaries and automations that depend on them. Stored formulas follow a rename, a state
 * change that would strand an automation is refused, and a removal takes its dependents along. The
 * fixture builds one order with all these dependents, and each test reads the model again after
 * its operation.
 */
#include <gtest/gtest.h>

#include "corvanta_core/formula/resolve.h"
#include "corvanta_core/testing/app_internals.h"
#include "engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// An order document with a total, states, a filtered view, a board, a
// summary over the total and two automations (one on entering "done", one
// with a condition on the total), all made or stored through the engine.
class ConsistencyEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    applyOk("set_entity", Json{{"name", "order"}, {"kind", "document"}});
    applyOk("set_field", Json{{"entity", "order"}, {"name", "total"}, {"type", "money"}});
    applyOk("set_states", Json{{"entity", "order"}, {"states", "open, done"}});
    applyOk("set_view", Json{{"entity", "order"}, {"name", "big"}, {"filter", "total > 100"}});
    applyOk("set_view", Json{{"entity", "order"}, {"name", "flow"}, {"kind", "board"}});
    applyOk("set_summary",
            Json{{"name", "revenue"}, {"measure", "sum(total)"}, {"entity", "order"}});
    // The automations are added to a clone and stored as a model row, not made by an operation, so
    // they skip the checks of the operations.
    AppModel model = _app->model().clone();
    Entity& order = *model.entity("order");
    Automation big(model.newId("a"), "big_order", "created");
    // The formula is parsed against the clone it will live in, so the field it refers to is one of
    // that same model.
    big.when = parseFormula(model, order, "total > 100");
    big.whenText = "total>100";
    order.automations.push_back(big);
    Automation closed(model.newId("a"), "closed", "entered_state");
    closed.state = "done";
    order.automations.push_back(closed);
    // The row takes the next version number, which makes it the newest model when the app
    // refreshes.
    internals::appDatabase(*_app)
        .prepare("INSERT INTO _cv_model (version, json) VALUES (?, ?)")
        .bind(1, _app->version() + 1)
        .bind(2, model.toJsonText())
        .exec();
    _app->refresh();
  }
  // The entity is looked up on each call, because a reference kept across an operation could point
  // into a model that was replaced.
  const Entity& order() { return *_app->model().entity("order"); }
};

TEST_F(ConsistencyEngineTest, ARenameShowsInTheViewTheSummaryAndTheAutomation) {
  applyOk("rename", Json{{"name", "order.total"}, {"new_name", "amount"}});
  // The stored formula still points at the same field, and its text is written anew from it:
  // "total > 100" becomes "amount>100".
  EXPECT_EQ(order().view("big")->filterText, "amount>100");
  EXPECT_EQ(_app->model().summary("revenue")->exprText, "amount");
  EXPECT_EQ(order().automation("big_order")->whenText, "amount>100");
}

TEST_F(ConsistencyEngineTest, DroppingTheTriggerStateIsRefusedNamingTheAutomation) {
  const std::string before = _app->model().toJsonText();
  // The new list puts "shut" in place of "done", which the automation "closed" waits for. Dropping
  // a state is refused, whereas the removals below delete what depended on them.
  const OpResult result = apply("set_states", Json{{"entity", "order"}, {"states", "open, shut"}});
  EXPECT_EQ(result.text,
            "error breaks_formula: automation order.closed runs on entering done, which would no "
            "longer be a state of order");
  EXPECT_EQ(_app->model().toJsonText(), before);
}

TEST_F(ConsistencyEngineTest, RemovingTheFieldsTakesOutWhatUsedThem) {
  const OpResult total = apply("remove", Json{{"name", "order.total"}});
  ASSERT_TRUE(total.ok) << total.text;
  EXPECT_EQ(order().view("big"), nullptr);
  EXPECT_EQ(_app->model().summary("revenue"), nullptr);
  EXPECT_EQ(order().automation("big_order"), nullptr);
  const OpResult status = apply("remove", Json{{"name", "order.status"}});
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_EQ(order().automation("closed"), nullptr);
  // The board survives the loss of the states by turning into a plain list, unlike the automation,
  // which goes entirely.
  EXPECT_EQ(order().view("flow")->kind, ViewKind::List);
}

}  // namespace
}  // namespace corvanta::testing
