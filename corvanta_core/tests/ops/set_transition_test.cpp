/*
 * Checks set_transition, which adds or changes a named step between two states of an entity, on
 * the invoice flow of the shop fixture. Each test sends loosely worded arguments and compares the
 * settled answer with what the model then holds: the transition itself and the side and final
 * states of the flow. One test calls set_states afterwards to see what survives it. The last one
 * compares a snapshot taken before a run of refused calls with one taken after it.
 */
#include <gtest/gtest.h>

#include "corvanta_core/testing/app_internals.h"
#include "shop_engine_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class SetTransitionTest : public ShopEngineTest {
 protected:
  const StatusFlow& flow() { return *shopEntity("invoice").states; }
  // The reference leads into the current model, so the tests fetch the transition again after a
  // further operation.
  const Transition& transition(const std::string& name) {
    const Transition* found = flow().transition(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
  }
  // Puts a comma, without a blank, between items, so that a list can be compared as one text; an
  // empty list gives an empty text.
  std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
  }
};

TEST_F(SetTransitionTest, ANewTransitionIsAnsweredAndRecorded) {
  // Names are settled before they are stored: invoices becomes invoice, Pay Now becomes pay_now
  // and Sent becomes sent. guard is another key for when, and the formula text loses its blanks.
  EXPECT_EQ(applyOk("set_transition", Json{{"entity", "invoices"},
                                           {"name", "Pay Now"},
                                           {"from", "Sent"},
                                           {"to", "paid"},
                                           {"guard", "total >= 10"},
                                           {"require", "customer, date"}}),
            "ok invoice.pay_now: sent -> paid when total>=10, requires customer, date");
  const Transition& pay = transition("pay_now");
  EXPECT_FALSE(pay.isAuto);
  EXPECT_EQ(joined(pay.require), "customer,date");
  // The newest row is the one with the highest seq. The arguments are compared as exact text, so
  // the order of the keys counts as well as their values; the required fields are stored as a list
  // although they were given as one string.
  auto args =
      internals::appDatabase(*_app).scalar("SELECT args FROM _cv_ops ORDER BY seq DESC LIMIT 1");
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(std::get<std::string>(*args),
            R"({"entity":"invoice","name":"pay_now","from":"sent","to":"paid",)"
            R"("require":["customer","date"],"when":"total>=10"})");
}

TEST_F(SetTransitionTest, AnyStateIsStoredAsAStar) {
  EXPECT_EQ(
      applyOk("set_transition",
              Json{{"entity", "invoice"}, {"name", "reset"}, {"from", "Any"}, {"to", "draft"}}),
      "ok invoice.reset: * -> draft");
}

TEST_F(SetTransitionTest, ANewTargetStateBecomesASideState) {
  // disputed is new to the flow and joins the side states, but not the final ones.
  applyOk("set_transition",
          Json{{"entity", "invoice"}, {"name", "dispute"}, {"from", "sent"}, {"to", "Disputed"}});
  EXPECT_EQ(joined(flow().side), "cancelled,disputed");
  EXPECT_EQ(joined(flow().final), "paid,cancelled");
  // written_off can be reached from any state, and here the new target becomes final as well as a
  // side state. disputed stays out of the final list.
  applyOk("set_transition",
          Json{{"entity", "invoice"}, {"name", "write_off"}, {"from", "*"}, {"to", "written_off"}});
  EXPECT_EQ(joined(flow().side), "cancelled,disputed,written_off");
  EXPECT_EQ(joined(flow().final), "paid,cancelled,written_off");
}

TEST_F(SetTransitionTest, ConditionsInTheRequiredListJoinTheCondition) {
  // An entry of require that is a condition and not a field name is moved into the formula and
  // joined with "and" after the given one. customer is a field and stays a requirement.
  EXPECT_EQ(applyOk("set_transition", Json{{"entity", "invoice"},
                                           {"name", "approve"},
                                           {"from", "draft"},
                                           {"to", "sent"},
                                           {"when", "date < today()"},
                                           {"require", Json::array({"total > 0", "customer"})}}),
            "ok invoice.approve: draft -> sent when date<today() and total>0, requires customer");
}

TEST_F(SetTransitionTest, ClearingWordsRemoveTheCondition) {
  for (const Json& word : {Json("always"), Json(""), Json("None"), Json(true)}) {
    SCOPED_TRACE(word.dump());
    // The condition is put back on every pass, so each clearing word has something to remove.
    applyOk("set_transition", Json{{"entity", "invoice"}, {"name", "send"}, {"when", "total > 5"}});
    EXPECT_EQ(transition("send").whenText, "total>5");
    // if is another key for when. Only the condition goes: from, to and the required customer are
    // not given in this call and stay as they were.
    EXPECT_EQ(
        applyOk("set_transition", Json{{"entity", "invoice"}, {"name", "send"}, {"if", word}}),
        "ok invoice.send: draft -> sent, requires customer");
    EXPECT_TRUE(transition("send").when.is_null());
  }
}

TEST_F(SetTransitionTest, AChangedAutomaticTransitionBecomesManualAndIsKept) {
  // Giving only require to an existing transition is enough: it keeps its sent -> paid and takes
  // the new requirement. The change also makes it manual.
  applyOk("set_transition",
          Json{{"entity", "invoice"}, {"name", "mark_paid"}, {"require", "date"}});
  const Transition& paid = transition("mark_paid");
  EXPECT_FALSE(paid.isAuto);
  EXPECT_EQ(paid.from, "sent");
  EXPECT_EQ(paid.to, "paid");
  // Setting the states again must not undo the edit, so mark_paid still has to be manual and still
  // require date.
  applyOk("set_states", Json{{"entity", "invoice"},
                             {"states", "draft > sent > paid"},
                             {"final", Json::array({"paid", "cancelled"})}});
  EXPECT_EQ(joined(transition("mark_paid").require), "date");
  EXPECT_FALSE(transition("mark_paid").isAuto);
  std::string names;
  for (const Transition& t : flow().transitions) names += t.name + " ";
  // mark_paid appears once, so the flow did not gain a second one beside the edited one. The
  // trailing blank comes from the loop.
  EXPECT_EQ(names, "mark_sent mark_cancelled mark_paid send ");
}

TEST_F(SetTransitionTest, RefusalsLeaveEverythingAsItWas) {
  // The customer goes in first because the invoice refers to it by id 1.
  internals::appDatabase(*_app).exec("INSERT INTO customer (name) VALUES ('Ann')");
  internals::appDatabase(*_app).exec(
      "INSERT INTO invoice (number, customer_id, status) VALUES ('1', 1, 'draft')");
  const std::string before = snapshot("invoice");
  // An unknown from state is refused, though an unknown to state would be added to the flow. For
  // an entity without states the message offers a set_states call made from both names; anywhere
  // means any state, so that offer lists only done. A null text marks a case where only the
  // failure is checked.
  const struct {
    Json args;
    const char* text;
  } cases[] = {
      {Json{{"entity", "invoice"}, {"name", "go"}, {"to", "sent"}},
       "error missing_argument: set_transition needs \"from\""},
      {Json{{"entity", "invoice"}, {"name", "go"}, {"from", "draft"}},
       "error missing_argument: set_transition needs \"to\""},
      {Json{{"entity", "invoice"}, {"from", "draft"}, {"to", "sent"}},
       "error missing_argument: set_transition needs \"name\""},
      {Json{{"entity", "invoice"}, {"name", "9 go"}, {"from", "draft"}, {"to", "sent"}},
       "error bad_name: \"9 go\" cannot be used as a name"},
      {Json{{"entity", "invoice"}, {"name", "go"}, {"from", "draft"}, {"to", "99"}},
       "error bad_name: \"99\" cannot be used as a name"},
      {Json{{"entity", "invoice"}, {"name", "go"}, {"from", "Lost"}, {"to", "sent"}},
       "error unknown_state: no state \"lost\" on invoice. states: draft, sent, paid, cancelled"},
      {Json{{"entity", "customer"}, {"name", "go"}, {"from", "new"}, {"to", "done"}},
       "error no_states: customer has no states. next: "
       "set_states(entity=\"customer\", states=[\"new\",\"done\"])"},
      {Json{{"entity", "customer"}, {"name", "go"}, {"from", "anywhere"}, {"to", "done"}},
       "error no_states: customer has no states. next: "
       "set_states(entity=\"customer\", states=[\"done\"])"},
      {Json{{"entity", "invoice"},
            {"name", "go"},
            {"from", "draft"},
            {"to", "sent"},
            {"require", "nothing"}},
       "error unknown_field: no field \"nothing\" on invoice. fields: number, date, customer, "
       "lines, total, status"},
      {Json{{"entity", "invoice"},
            {"name", "go"},
            {"from", "draft"},
            {"to", "sent"},
            {"when", "total * 2"}},
       "error bad_formula: a condition must be yes or no, such as total > 0; this one is money"},
      {Json{{"entity", "order"}, {"name", "go"}, {"from", "a"}, {"to", "b"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const OpResult result = apply("set_transition", c.args);
    EXPECT_FALSE(result.ok);
    if (c.text != nullptr) {
      EXPECT_EQ(result.text, c.text);
    }
  }
  // One comparison after the loop is enough, since a change left by any of the calls would still
  // show here.
  EXPECT_EQ(snapshot("invoice"), before);
}

}  // namespace
}  // namespace corvanta::testing
