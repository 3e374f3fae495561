/*
 * Exercises set_automation through the engine on a shop model, then the lookup that resolves an
 * automation argument. The engine tests send loosely worded arguments and compare the answer, the
 * Automation read back from the model and the newest journal row. The lookup tests bypass the
 * engine: they build an OpContext over an extended shop and call automationOf directly. Messages
 * are matched word for word, including the order in which entities and automations are listed.
 */
#include <gtest/gtest.h>

#include "corvanta_core/ops/automation_ops.h"
#include "corvanta_core/testing/app_internals.h"
#include "shop_engine_fixture.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class SetAutomationTest : public ShopEngineTest {
 protected:
  const Automation& automation(const std::string& name) {
    const Automation* found = shopEntity("invoice").automation(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }
  // Reads the row with the highest seq, so it has to be called straight after the operation under
  // test.
  std::string lastJournalArgs() {
    auto args =
        internals::appDatabase(*_app).scalar("SELECT args FROM _cv_ops ORDER BY seq DESC LIMIT 1");
    return args ? std::get<std::string>(*args) : std::string();
  }
};

// A bare state name such as "Paid" means entering that state. With no trigger word, every or
// schedule implies a schedule and status implies entered_state. An explicit state beats the one in
// the phrase: "becomes sent" with state cancelled stores cancelled. Arguments foreign to the
// trigger are dropped, so "saved" with every and state stores neither.
TEST_F(SetAutomationTest, TriggerWordsAndPhrases) {
  const struct {
    Json args;
    const char* on;
    // A null state or every demands that the stored field be empty; it does not mean unchecked. A
    // schedule given without a time gets 08:00.
    const char* state;
    const char* every;
  } cases[] = {
      {Json{{"on", "entered paid"}}, "entered_state", "paid", nullptr},
      {Json{{"on", "state: paid"}}, "entered_state", "paid", nullptr},
      {Json{{"event", "on enters paid"}}, "entered_state", "paid", nullptr},
      {Json{{"trigger", "Paid"}}, "entered_state", "paid", nullptr},
      {Json{{"on", "on paid"}}, "entered_state", "paid", nullptr},
      {Json{{"on", "becomes sent"}, {"state", "cancelled"}}, "entered_state", "cancelled", nullptr},
      {Json{{"on", "daily at 9am"}}, "schedule", nullptr, "day at 09:00"},
      {Json{{"on", "every weekday"}}, "schedule", nullptr, "weekday at 08:00"},
      {Json{{"on", "On Create"}}, "created", nullptr, nullptr},
      {Json{{"on", "saved"}, {"every", "week"}, {"state", "paid"}}, "updated", nullptr, nullptr},
      {Json{{"on", "cron"}, {"every", "monday"}}, "schedule", nullptr, "monday at 08:00"},
      {Json{{"every", "week"}}, "schedule", nullptr, "week at 08:00"},
      {Json{{"schedule", "week"}, {"state", "paid"}}, "schedule", nullptr, "week at 08:00"},
      {Json{{"status", "sent"}}, "entered_state", "sent", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json args = c.args;
    // A fresh name per case matters because omitted arguments keep what is stored, so a reused
    // automation would show values from the case before.
    const std::string name = "auto_" + std::to_string(++n);
    args["entity"] = "invoice";
    args["name"] = name;
    const OpResult result = apply("set_automation", args);
    ASSERT_TRUE(result.ok) << result.text;
    const Automation& made = automation(name);
    EXPECT_EQ(made.on.text(), c.on);
    EXPECT_EQ(made.state, c.state ? std::optional<std::string>(c.state) : std::nullopt);
    EXPECT_EQ(made.every, c.every ? std::optional<std::string>(c.every) : std::nullopt);
  }
}

TEST_F(SetAutomationTest, AnswerAndJournal) {
  // "invoices" resolves to invoice, "Remind Late" to remind_late, and enabled "no" becomes paused,
  // shown as (off).
  EXPECT_EQ(applyOk("set_automation", Json{{"entity", "invoices"},
                                           {"name", "Remind Late"},
                                           {"on", "every day at 9am"},
                                           {"when", "total > 100"},
                                           {"enabled", "no"}}),
            "ok invoice.automation remind_late (off): every day at 09:00 when total>100; no steps "
            "yet: set_step adds them");
  // The journal holds the normalised call, not the words typed: the phrase is split into on and
  // every, and enabled turns into its opposite, paused.
  EXPECT_EQ(lastJournalArgs(),
            R"({"entity":"invoice","name":"remind_late","on":"schedule","every":"day at 09:00",)"
            R"("when":"total>100","paused":true})");
  EXPECT_EQ(automation("remind_late").id, "a31");
  // Changing the trigger of an existing automation keeps its steps, hence the count instead of the
  // hint about set_step.
  EXPECT_EQ(applyOk("set_automation",
                    Json{{"entity", "invoice"}, {"name", "remind_customer"}, {"on", "created"}}),
            "ok invoice.automation remind_customer: on created (2 steps)");
  // A missing condition is journalled as an empty when, the same value that clears a condition on
  // input.
  EXPECT_EQ(lastJournalArgs(),
            R"({"entity":"invoice","name":"remind_customer","on":"created","when":""})");
}

TEST_F(SetAutomationTest, OnlyWhatIsGivenChanges) {
  // Sets a pause and a condition first, so that a call resetting omitted arguments to defaults
  // would be noticed.
  applyOk("set_automation", Json{{"entity", "invoice"},
                                 {"name", "weekly_overdue"},
                                 {"paused", true},
                                 {"when", "total > 5"}});
  const Automation before = automation("weekly_overdue");
  applyOk("set_automation", Json{{"entity", "invoice"}, {"name", "weekly_overdue"}});
  EXPECT_EQ(automation("weekly_overdue"), before);
  // Leaving the schedule trigger clears every, which belongs to schedules, but the steps stay.
  applyOk("set_automation",
          Json{{"entity", "invoice"}, {"name", "weekly_overdue"}, {"on", "created"}});
  EXPECT_EQ(automation("weekly_overdue").on, AutomationEvent::Created);
  EXPECT_FALSE(automation("weekly_overdue").every.has_value());
  EXPECT_EQ(automation("weekly_overdue").steps, before.steps);
}

TEST_F(SetAutomationTest, TheFirstPresentConditionKeyDecides) {
  const Json base{{"entity", "invoice"}, {"name", "weekly_overdue"}};
  Json blankThenCondition = base;
  // A blank when is still present, so it decides and condition is ignored: the result is no
  // condition, not total>0.
  blankThenCondition["when"] = "";
  blankThenCondition["condition"] = "total > 0";
  applyOk("set_automation", blankThenCondition);
  EXPECT_FALSE(automation("weekly_overdue").whenText.has_value());
  EXPECT_TRUE(automation("weekly_overdue").when.is_null());
  Json condition = base;
  condition["where"] = "total > 0";
  applyOk("set_automation", condition);
  EXPECT_EQ(automation("weekly_overdue").whenText, "total>0");
  // Giving no condition key differs from giving a blank one: the stored condition stays.
  applyOk("set_automation", base);
  EXPECT_EQ(automation("weekly_overdue").whenText, "total>0");
}

TEST_F(SetAutomationTest, PausedEnabledAndActive) {
  // The rows run in order on one automation, so each expectation builds on the row before. An
  // unreadable word changes nothing: "maybe" leaves false as false, and later true as true. A
  // blank paused resumes, active "0" pauses, and in the last row paused "no" wins over active "0".
  const struct {
    Json args;
    bool paused;
  } steps[] = {
      {Json{{"paused", "maybe"}}, false}, {Json{{"enabled", false}}, true},
      {Json{{"paused", "maybe"}}, true},  {Json{{"paused", ""}}, false},
      {Json{{"active", "0"}}, true},      {Json{{"paused", "no"}, {"active", "0"}}, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.dump());
    Json args = step.args;
    args["entity"] = "invoice";
    args["name"] = "weekly_overdue";
    applyOk("set_automation", args);
    EXPECT_EQ(automation("weekly_overdue").paused, step.paused);
  }
}

TEST_F(SetAutomationTest, RefusalsLeaveTheModelAsItWas) {
  const std::string before = _app->model().toJsonText();
  // The name is checked before the trigger, so "Total" without on reports name_taken and not a
  // missing on. Words are quoted after normalising: "On Lunch" is reported as "lunch". In the last
  // case the formula is understood but yields money, where a condition must yield yes or no.
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"name", "x"}}, "error missing_argument: set_automation needs \"entity\""},
      {Json{{"entity", "invoice_line"}, {"name", "x"}, {"on", "created"}},
       "error line_entity: invoice_line is a line of invoice: a change to a line is a change to "
       "its invoice, so put the automation on invoice"},
      {Json{{"entity", "invoice"}, {"on", "created"}},
       "error missing_argument: set_automation needs \"name\""},
      {Json{{"entity", "invoice"}, {"name", "9"}},
       "error bad_name: \"9\" cannot be used as a name"},
      {Json{{"entity", "invoice"}, {"name", "Total"}},
       "error name_taken: invoice.total is a field; name the automation something else"},
      {Json{{"entity", "invoice"}, {"name", "has_lines"}},
       "error name_taken: invoice.has_lines is a rule; name the automation something else"},
      {Json{{"entity", "invoice"}, {"name", "unpaid"}},
       "error name_taken: invoice.unpaid is a view; name the automation something else"},
      {Json{{"entity", "invoice"}, {"name", "mark_paid"}},
       "error name_taken: invoice.mark_paid is a transition; name the automation something else"},
      {Json{{"entity", "invoice"}, {"name", "x"}, {"on", "weekday"}},
       "error bad_event: \"on\" is one of created, updated, entered_state, schedule, not "
       "\"weekday\""},
      {Json{{"entity", "invoice"}, {"name", "x"}, {"on", "On Lunch"}},
       "error bad_event: \"on\" is one of created, updated, entered_state, schedule, not "
       "\"lunch\""},
      {Json{{"entity", "invoice"}, {"name", "x"}},
       "error missing_argument: set_automation needs \"on\": created, updated, entered_state, "
       "schedule (with \"state\" for entered_state, \"every\" for schedule)"},
      {Json{{"entity", "customer"}, {"name", "x"}, {"on", "entered"}},
       "error no_states: customer has no states; set_states first. next: "
       "set_states(entity=\"customer\", states=[\"new\",\"done\"])"},
      {Json{{"entity", "invoice"}, {"name", "x"}, {"on", "status_change"}},
       "error missing_argument: on entered_state needs \"state\": one of draft, sent, paid, "
       "cancelled"},
      {Json{{"entity", "invoice"}, {"name", "x"}, {"on", "entered Lost Cause"}},
       "error unknown_state: invoice has no state \"lost cause\". states: draft, sent, paid, "
       "cancelled"},
      {Json{{"entity", "invoice"}, {"name", "x"}, {"on", "timer"}},
       "error missing_argument: on schedule needs \"every\", e.g. \"day at 08:00\" or "
       "\"monday\""},
      {Json{{"entity", "invoice"}, {"name", "x"}, {"every", "fortnight"}},
       "error bad_schedule: \"fortnight\" is not a schedule: say hour, day, weekday, a day of "
       "the week, week or month, with \"at 08:00\" for the time"},
      {Json{{"entity", "invoice"}, {"name", "x"}, {"on", "created"}, {"if", "total * 2"}},
       "error bad_formula: a condition must be yes or no, such as total > 0; this one is money"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(apply("set_automation", c.args).text, c.text);
  }
  // One comparison after the loop covers the whole table, so a refusal that half applied its
  // change shows up here and not beside its own case.
  EXPECT_EQ(_app->model().toJsonText(), before);
}

// Finding the automation an argument names, on the shop with a second
// "remind" automation on customer.
class AutomationOfTest : public ::testing::Test {
 protected:
  // Putting remind on two entities makes the bare name ambiguous. Appending places invoice.remind
  // after the shop's own automations in the lists below.
  void SetUp() override {
    AppModel shop = shopModel();
    shop.entity("invoice")->automations.push_back(Automation("a31", "remind", "created"));
    shop.entity("customer")->automations.push_back(Automation("a32", "remind", "created"));
    _ctx = std::make_unique<OpContext>(std::move(shop), _db, 1);
  }
  // Folds hits and refusals into one string so both are compared alike; the id tells the two
  // remind automations apart.
  std::string found(Json args) {
    try {
      auto [entity, automation] = automationOf(*_ctx, Args("set_step", std::move(args)));
      return entity->name + "." + automation->name + " " + automation->id;
    } catch (const OpError& e) {
      return e.text();
    }
  }

  // Declared before _ctx, so it is destroyed after the context that was built with it.
  base::Database _db{":memory:"};
  std::unique_ptr<OpContext> _ctx;
};

TEST_F(AutomationOfTest, FindsByEntityAndName) {
  EXPECT_EQ(found(Json{{"automation", "invoice.remind"}}), "invoice.remind a31");
  EXPECT_EQ(found(Json{{"name", "Remind"}, {"entity", "customers"}}), "customer.remind a32");
  // A separate entity does not bind the search: weekly_overdue is found on invoice although
  // customer was given.
  EXPECT_EQ(found(Json{{"automation", "weekly_overdue"}, {"entity", "customer"}}),
            "invoice.weekly_overdue a30");
  // The list names the model's automations in entity order, not just the two that match.
  EXPECT_EQ(found(Json{{"automation", "remind"}}),
            "error ambiguous: \"remind\" is an automation of more than one entity; say "
            "entity.name: customer.remind, invoice.remind_customer, invoice.weekly_overdue, "
            "invoice.remind");
  // A dotted name does bind, unlike a separate entity, so there is no fallback to invoice.
  EXPECT_EQ(found(Json{{"automation", "customer.weekly_overdue"}}),
            "error unknown_automation: no automation \"customer.weekly_overdue\". automations: "
            "customer.remind, invoice.remind_customer, invoice.weekly_overdue, invoice.remind");
  EXPECT_EQ(found(Json{{"automation", "nobody.remind"}}),
            "error unknown_entity: no entity \"nobody\". entities: region, customer, product, "
            "invoice, invoice_line, payment");
  EXPECT_EQ(found(Json::object()), "error missing_argument: set_step needs \"automation\"");
}

TEST_F(AutomationOfTest, AModelWithoutAutomationsSaysHowToMakeOne) {
  // With no automations to list, the error points to set_automation instead.
  for (Entity& entity : _ctx->model.entities) entity.automations.clear();
  EXPECT_EQ(found(Json{{"automation", "remind"}}),
            "error unknown_automation: no automation \"remind\"; set_automation makes one");
}

}  // namespace
}  // namespace corvanta::testing
