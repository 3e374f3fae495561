/*
 * Stores one automation with steps of each kind, then sends it through two round trips: model to
 * JSON and back, and model to outline text and back. The parsed outline must show no difference
 * from the model. At the end the steps are removed and set again from the parsed outline, which
 * must rebuild an equal automation.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "corvanta_core/outline/outline_diff.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/render.h"
#include "step_shop_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

// Steps of every action, as set_step stores them, read back from the model
// JSON and from the outline: the automation process and the outline page see
// exactly what the operation stored.
class StepRoundTripTest : public StepShopTest {
 protected:
  const Automation& flow() { return automation("flow"); }
};

TEST_F(StepRoundTripTest, EveryActionThroughJsonAndTheOutline) {
  applyOk("set_automation", Json{{"entity", "invoice"}, {"name", "flow"}, {"on", "created"}});
  // Together these cover values given as text and as an object, a message with quotes and a line
  // break, the three forms of ask, and waits by duration and until a date.
  const Json steps[] = {
      Json{{"action", "update"},
           {"values", "priority = if(total > 100, 'high', 'low'), due_date = add_days(date, 30)"},
           {"when", "total > 0"}},
      Json{{"action", "create"},
           {"entity", "payment"},
           {"values", Json{{"amount", "total"}, {"date", "now()"}}}},
      Json{{"action", "notify"},
           {"message", "Invoice {number} for {customer.name}: \"{total}\"\n next line"},
           {"to", "customer.email"}},
      Json{{"action", "ask"}, {"message", "Priority?"}, {"choose", "priority"}},
      Json{{"action", "ask"}, {"message", "Why, {customer.name}?"}, {"expects", "reply, due_date"}},
      Json{{"action", "ask"}, {"message", "Send it?"}, {"when", "status = 'draft'"}},
      Json{{"action", "wait"}, {"wait", "90 min"}},
      Json{{"action", "wait"}, {"wait", "until due_date"}},
  };
  for (const Json& args : steps) {
    Json call = args;
    call["automation"] = "invoice.flow";
    const OpResult result = apply("set_step", call);
    EXPECT_TRUE(result.ok) << args.dump() << " " << result.text;
  }
  // A copy, because flow() refers into the current model and the steps are removed and rebuilt
  // below.
  const Automation made = flow();
  ASSERT_EQ(made.steps.size(), std::size(steps));

  EXPECT_EQ(Automation::fromJson(made.toJson()), made);
  const std::string json = _app->model().toJsonText();
  // Compares the text of the whole model, so a loss outside the automation shows up too.
  EXPECT_EQ(AppModel::fromJson(Json::parse(json)).toJsonText(), json);

  const ParsedOutline parsed = parseOutline(outline(_app->model()));
  ASSERT_TRUE(parsed.errors.empty());
  EXPECT_TRUE(outlineDiff(_app->model(), parsed).empty());
  const OutlineEntity* invoice = parsed.entity("invoice");
  ASSERT_NE(invoice, nullptr);
  const auto written = std::find_if(invoice->automations.begin(), invoice->automations.end(),
                                    [](const OutlineAutomation& a) { return a.name == "flow"; });
  ASSERT_NE(written, invoice->automations.end());
  ASSERT_EQ(written->steps.size(), made.steps.size());

  // The steps the outline holds, set again one by one, are the stored ones.
  for (std::size_t n = made.steps.size(); n >= 1; --n) {
    // An empty action removes step n. Going from the last step down keeps the remaining numbers
    // valid, and stopping at 1 keeps the unsigned counter from wrapping.
    applyOk("set_step", Json{{"automation", "invoice.flow"}, {"n", n}, {"action", ""}});
  }
  ASSERT_TRUE(flow().steps.empty());
  for (std::size_t i = 0; i < written->steps.size(); ++i) {
    // Step numbers start at 1, so index 0 is set as step 1.
    const Json args = written->steps[i].args("invoice.flow", static_cast<int>(i + 1));
    const OpResult result = apply("set_step", args);
    EXPECT_TRUE(result.ok) << args.dump() << " " << result.text;
  }
  EXPECT_EQ(flow(), made);
}

}  // namespace
}  // namespace corvanta::testing
