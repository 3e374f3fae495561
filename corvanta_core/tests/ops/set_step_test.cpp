/*
 * Exercises set_step, which adds, replaces or removes one numbered step of an automation, on a
 * shop model with two automations on invoice. Most calls go through a helper that fills in the
 * automation and returns the answer text, and the stored step is then read back from the model.
 * Tests that make several calls build on the steps left by the earlier ones, so their order
 * matters. The refusals come last, as one table checked against an unchanged model and journal.
 */
#include <gtest/gtest.h>

#include "corvanta_core/ops/step_ops.h"
#include "corvanta_core/testing/app_internals.h"
#include "step_shop_fixture.h"
#include "support/shop_fixture.h"

namespace corvanta::testing {
namespace {

using base::Json;

class SetStepTest : public StepShopTest {
 protected:
  // n counts from 1, as in set_step, and at() throws when there is no such step, also for 0, which
  // wraps around to a huge index. The result refers into the model, so a test that needs the old
  // step after another set_step has to copy it first.
  const AutomationStep& step(const std::string& name, std::size_t n) {
    return automation(name).steps.at(n - 1);
  }
  // set_step on invoice.remind_customer (a notify, then a wait) with more
  // arguments; the result's text, "error <code>: <message>" on failure.
  std::string remind(Json args) {
    // Filled in only when missing, so a case can name another automation, as the unknown "nope"
    // does in the refusals.
    if (!args.contains("automation")) args["automation"] = "invoice.remind_customer";
    const OpResult result = apply("set_step", std::move(args));
    return result.text;
  }
  std::string lastJournalArgs() {
    auto args =
        internals::appDatabase(*_app).scalar("SELECT args FROM _cv_ops ORDER BY seq DESC LIMIT 1");
    return args ? std::get<std::string>(*args) : std::string();
  }
};

TEST_F(SetStepTest, AnswerAndJournalOfEachAction) {
  // The arguments use other words for the same things: "do", "type" and "kind" for action, "Tell"
  // for notify, "approve" for ask, "sleep" for wait, "into" for entity. The answer and the journal
  // must both come out in the settled words, with the step number filled in and "when" written
  // even if blank. The create case needs the delimiter j because its text contains )" after now,
  // which would end a plain raw string.
  const struct {
    Json args;
    const char* answer;
    const char* journal;
  } cases[] = {
      {Json{{"action", "set"}, {"values", {{"priority", "'high'"}}}, {"when", "total > 100"}},
       "ok invoice.remind_customer step 3: step update when total>100: priority = 'high'",
       R"({"automation":"invoice.remind_customer","n":3,"action":"update",)"
       R"("values":{"priority":"'high'"},"when":"total>100"})"},
      {Json{{"do", "add_record"}, {"into", "payments"}, {"set", "amount = total, date = now()"}},
       "ok invoice.remind_customer step 3: step create payment: amount = total, date = now()",
       R"({"automation":"invoice.remind_customer","n":3,"action":"create","entity":"payment",)"
       R"j("values":{"amount":"total","date":"now()"},"when":""})j"},
      {Json{
           {"type", "Tell"}, {"text", "Invoice {number} is {status}"}, {"email", "customer.email"}},
       "ok invoice.remind_customer step 3: step notify to customer.email: \"Invoice {number} is "
       "{status}\"",
       R"({"automation":"invoice.remind_customer","n":3,"action":"notify",)"
       R"("message":"Invoice {number} is {status}","to":"customer.email","when":""})"},
      {Json{{"kind", "approve"}, {"question", "Send {number}?"}, {"pick", "priority"}},
       "ok invoice.remind_customer step 3: step ask: \"Send {number}?\" choose priority",
       R"({"automation":"invoice.remind_customer","n":3,"action":"ask",)"
       R"("message":"Send {number}?","choose":"priority","when":""})"},
      {Json{{"action", "question"}, {"body", "Why?"}, {"fill", "reply, due_date"}},
       "ok invoice.remind_customer step 3: step ask: \"Why?\" expects reply, due_date",
       R"({"automation":"invoice.remind_customer","n":3,"action":"ask",)"
       R"("message":"Why?","expects":"reply, due_date","when":""})"},
      {Json{{"action", "delay"}, {"duration", "90 min"}},
       "ok invoice.remind_customer step 3: step wait: 90 minutes",
       R"({"automation":"invoice.remind_customer","n":3,"action":"wait","wait":"90 minutes",)"
       R"("when":""})"},
      {Json{{"action", "sleep"}, {"for", "until due_date"}},
       "ok invoice.remind_customer step 3: step wait: until due_date",
       R"({"automation":"invoice.remind_customer","n":3,"action":"wait",)"
       R"("wait":"until due_date","when":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(remind(c.args), c.answer);
    EXPECT_EQ(lastJournalArgs(), c.journal);
    // A blank action removes the step. This takes the automation back to two steps, so the next
    // case, which gives no number either, becomes step 3 again.
    EXPECT_EQ(remind(Json{{"n", 3}, {"action", ""}}),
              "ok removed step 3 of invoice.remind_customer");
    EXPECT_EQ(lastJournalArgs(), R"({"automation":"invoice.remind_customer","n":3,"action":""})");
  }
}

TEST_F(SetStepTest, StepNumbers) {
  // Without a number the step goes after the last one, here as step 3.
  EXPECT_EQ(remind(Json{{"action", "wait"}, {"wait", "1 day"}}),
            "ok invoice.remind_customer step 3: step wait: 1 day");
  // One more than the present count is also a valid number and adds a step.
  EXPECT_EQ(remind(Json{{"step", 4}, {"action", "wait"}, {"wait", "2 days"}}),
            "ok invoice.remind_customer step 4: step wait: 2 days");
  // A JSON number without a fraction is a whole number, however it is written.
  EXPECT_EQ(remind(Json{{"index", 4.0}, {"wait", "3 days"}}),
            "ok invoice.remind_customer step 4: step wait: 3 days");
  // Number text may have blanks around it. With no action given, the step stays a notify and keeps
  // its address, and only the message changes.
  EXPECT_EQ(remind(Json{{"position", " 1 "}, {"message", "Hi"}}),
            "ok invoice.remind_customer step 1: step notify to customer.email: \"Hi\"");
  // The calls above have left four steps, so 5 is the highest number allowed.
  const std::string tooFar =
      "error bad_step: invoice.remind_customer has 4 steps; \"n\" is 1 to 5 (5 adds one)";
  // The text "2.0" is refused although the JSON number 4.0 was taken above. The last value has
  // twenty digits and is beyond 64 bits, and it must give this same answer instead of wrapping
  // into the range. An "n" that is present but blank does not count as left out.
  for (const Json& n : {Json(0), Json(6), Json("2.0"), Json(2.5), Json("-1"), Json("two"), Json(""),
                        Json("99999999999999999999")}) {
    SCOPED_TRACE(n.dump());
    EXPECT_EQ(remind(Json{{"n", n}, {"action", "wait"}, {"wait", "1 day"}}), tooFar);
  }
  // The automation is found here without its entity prefix. The number is checked although neither
  // an action nor values are given.
  EXPECT_EQ(apply("set_step", Json{{"automation", "weekly_overdue"}, {"n", 3}}).text,
            "error bad_step: invoice.weekly_overdue has 1 step; \"n\" is 1 to 2 (2 adds one)");
}

TEST_F(SetStepTest, Removal) {
  // With no number the target is one past the last step. That suits adding, but there is nothing
  // to remove there.
  EXPECT_EQ(remind(Json{{"action", "delete"}}),
            "error bad_step: invoice.remind_customer has no step 3");
  // The blank action decides, even though "do" names a real one: being present is enough for it to
  // count, and the other spellings are not tried.
  EXPECT_EQ(remind(Json{{"action", " "}, {"do", "notify"}, {"n", 3}}),
            "error bad_step: invoice.remind_customer has no step 3");
  // A copy, because removing step 1 shifts the wait down to number 1, where it must still be equal
  // to what it was.
  const AutomationStep wait = step("remind_customer", 2);
  EXPECT_EQ(remind(Json{{"n", 1}, {"action", "Remove"}}),
            "ok removed step 1 of invoice.remind_customer");
  ASSERT_EQ(automation("remind_customer").steps.size(), 1u);
  EXPECT_EQ(step("remind_customer", 1), wait);
  // The last remaining step may be removed too, which leaves the automation in place with no
  // steps.
  EXPECT_EQ(remind(Json{{"n", 1}, {"action", ""}}), "ok removed step 1 of invoice.remind_customer");
  EXPECT_TRUE(automation("remind_customer").steps.empty());
}

TEST_F(SetStepTest, ReplacingCarriesOverWhatIsNotGiven) {
  remind(Json{{"n", 2},
              {"action", "ask"},
              {"message", "Ok?"},
              {"to", "customer.email"},
              {"choose", "priority"}});
  // Copied before the next call, since the expected step is built from it.
  const AutomationStep ask = step("remind_customer", 2);
  EXPECT_EQ(remind(Json{{"n", 2}, {"when", "total > 100"}}),
            "ok invoice.remind_customer step 2: step ask to customer.email when total>100: "
            "\"Ok?\" choose priority");
  AutomationStep expected = ask;
  expected.whenText = "total>100";
  // The parsed condition is taken from the stored step, so the comparison proves that nothing but
  // the condition differs. The line after it makes sure that a condition was really parsed.
  expected.when = step("remind_customer", 2).when;
  EXPECT_FALSE(expected.when.is_null());
  EXPECT_EQ(step("remind_customer", 2), expected);

  // Another action keeps nothing of the old step, not even its condition.
  EXPECT_EQ(remind(Json{{"n", 2}, {"action", "notify"}, {"message", "Bye"}}),
            "ok invoice.remind_customer step 2: step notify: \"Bye\"");
  // The full JSON shows what is gone: the address, the choice and the condition of the old ask.
  EXPECT_EQ(step("remind_customer", 2).toJson(),
            Json::parse(R"({"action":"notify","message":["Bye"]})"));

  // Only the condition is given, so the step keeps its action and its one value.
  applyOk("set_step", Json{{"automation", "weekly_overdue"}, {"n", 1}, {"when", "total > 0"}});
  EXPECT_EQ(step("weekly_overdue", 1).values.size(), 1u);
  EXPECT_EQ(
      applyOk("set_step",
              Json{{"automation", "weekly_overdue"}, {"n", 1}, {"action", "wait"}, {"wait", "2h"}}),
      "ok invoice.weekly_overdue step 1: step wait: 2 hours");
  // 2h is stored as 120 minutes. Neither the values nor the condition of the earlier update are
  // left in the JSON.
  EXPECT_EQ(step("weekly_overdue", 1).toJson(), Json::parse(R"({"action":"wait","minutes":120})"));
  // The old wait carries over into a wait that only changes its condition.
  EXPECT_EQ(
      applyOk("set_step", Json{{"automation", "weekly_overdue"}, {"n", 1}, {"when", "total > 0"}}),
      "ok invoice.weekly_overdue step 1: step wait when total>0: 2 hours");
}

TEST_F(SetStepTest, EveryFormOfValuesStoresTheSameStep) {
  // An object, a list of field and value pairs, JSON inside a string, and two plain texts. List
  // items without a field, such as the lone value and the 3, are skipped, and so is "nothing
  // here", which has no equals sign. "Priority" finds the field in spite of its capital.
  const Json forms[] = {
      Json{{"priority", "'high'"}},
      Json::array(
          {Json{{"field", "priority"}, {"value", "'high'"}}, Json{{"value", "x"}}, Json(3)}),
      Json("{\"priority\": \"'high'\"}"),
      Json("priority = 'high'"),
      Json(" Priority='high' , nothing here"),
  };
  std::optional<AutomationStep> first;
  for (const Json& values : forms) {
    SCOPED_TRACE(values.dump());
    applyOk("set_step", Json{{"automation", "weekly_overdue"}, {"n", 1}, {"values", values}});
    // The first form sets the standard that the others are compared with. The optional holds its
    // own copy, which stays the same when the next call replaces the step.
    if (!first) first = step("weekly_overdue", 1);
    EXPECT_EQ(step("weekly_overdue", 1), *first);
  }
  ASSERT_EQ(first->values.size(), 1u);
  EXPECT_EQ(first->values[0].text, "'high'");
  // A value points to its field by id, not by name.
  EXPECT_EQ(first->values[0].field, shopEntity("invoice").field("priority")->id);
}

TEST_F(SetStepTest, ValuesOfUpdateAndCreate) {
  // The cut at 68 characters falls in the middle of "formula", before the list of fields that the
  // full message ends with.
  EXPECT_EQ(remind(Json{{"action", "update"}, {"values", Json::object()}}).substr(0, 68),
            "error missing_argument: an update step needs \"values\": field = formu");
  // For a create step an empty object counts as values given, and the record starts with none set.
  // An update step refuses the same object, since it would have nothing to do.
  EXPECT_EQ(remind(Json{{"action", "create"}, {"entity", "payment"}, {"values", Json::object()}}),
            "ok invoice.remind_customer step 3: step create payment: ");
  EXPECT_TRUE(step("remind_customer", 3).values.empty());
  // A link takes a record id: a number.
  EXPECT_EQ(remind(Json{{"n", 3}, {"action", "update"}, {"values", {{"customer", "1"}}}}),
            "ok invoice.remind_customer step 3: step update: customer = 1");
  // The step is still an update, so the new value is checked as one: a text cannot stand for a
  // linked record, where the number 1 could.
  EXPECT_EQ(remind(Json{{"n", 3}, {"values", {{"customer", "'Ann'"}}}}),
            "error bad_formula: customer: a link takes a ref");
  // A create step carries its values over while its entity stays.
  EXPECT_EQ(
      remind(Json{
          {"n", 3}, {"action", "create"}, {"entity", "payment"}, {"values", "amount = total"}}),
      "ok invoice.remind_customer step 3: step create payment: amount = total");
  EXPECT_EQ(remind(Json{{"n", 3}, {"when", "total > 1"}}),
            "ok invoice.remind_customer step 3: step create payment when total>1: amount = total");
}

TEST_F(SetStepTest, Messages) {
  remind(Json{{"n", 1}, {"message", "Hello {customer.name}, total {total}"}});
  const AutomationStep& notify = step("remind_customer", 1);
  // The message is split at its braces into "Hello ", customer.name, ", total " and total. Literal
  // parts are plain strings, while a field part is an object with the formula's text and its
  // parsed tree.
  ASSERT_EQ(notify.message.size(), 4u);
  EXPECT_EQ(notify.message[0], Json("Hello "));
  EXPECT_EQ(notify.message[1]["text"], "customer.name");
  // The tree walks the path by field ids: first the link to the customer, then the name there.
  EXPECT_EQ(notify.message[1]["ast"], pathAst({"f15", "f4"}));
  EXPECT_EQ(notify.message[2], Json(", total "));
  EXPECT_EQ(notify.message[3]["text"], "total");

  remind(Json{{"n", 1}, {"message", "No braces } here"}});
  // A closing brace with no opening one before it is ordinary text.
  EXPECT_EQ(step("remind_customer", 1).message, std::vector<Json>{Json("No braces } here")});
  // The formula runs from the first opening brace to the first closing one, so the second opening
  // brace becomes part of it and the formula cannot be read.
  EXPECT_EQ(remind(Json{{"n", 1}, {"message", "{ {number }"}}).substr(0, 30),
            "error bad_formula: {{number}: ");
  EXPECT_EQ(remind(Json{{"n", 1}, {"message", "Hi {name"}}),
            "error bad_message: a \"{\" in the message is not closed");
  EXPECT_EQ(remind(Json{{"n", 1}, {"message", "Hi {nope}"}}).substr(0, 29),
            "error bad_formula: {nope}: no");
  // Line breaks become blanks, so the step keeps its one-line form.
  EXPECT_EQ(remind(Json{{"n", 1}, {"message", "Dear {customer.name},\r\nthanks.\nBye\rnow"}}),
            "ok invoice.remind_customer step 1: step notify to customer.email: \"Dear "
            "{customer.name}, thanks. Bye now\"");
  // Here \r\n makes a single blank, as do \n and \r on their own. In a set_rule message the same
  // pair leaves two.
  EXPECT_EQ(step("remind_customer", 1).message.back(), Json(", thanks. Bye now"));
}

TEST_F(SetStepTest, Answers) {
  remind(Json{{"n", 2}, {"action", "ask"}, {"message", "Ok?"}, {"choose", "priority"}});
  // The choice is stored as the field's id.
  EXPECT_EQ(step("remind_customer", 2).choose, shopEntity("invoice").field("priority")->id);
  // Both present and blank: a plain approve-or-refuse question.
  remind(Json{{"n", 2}, {"choose", ""}, {"expects", " "}});
  EXPECT_FALSE(step("remind_customer", 2).choose.has_value());
  EXPECT_TRUE(step("remind_customer", 2).expects.empty());
  // The blank item is dropped and "due date" is matched with its blank, which leaves two fields.
  // The choice was cleared just before, so it does not clash with them.
  remind(Json{{"n", 2}, {"expects", Json::array({"reply", " ", "due date"})}});
  EXPECT_EQ(step("remind_customer", 2).expects.size(), 2u);
  // The expected fields carry over from the call before, and they do not go together with an email
  // address. The call is refused although it only gives the address.
  EXPECT_EQ(remind(Json{{"n", 2}, {"to", "customer.email"}}),
            "error bad_answer: an ask by email can be approved or choose one option; fields to "
            "fill in (expects) need the form, so ask the person in the app");
  // Naming a choice replaces the carried-over expects, so the step ends up with one kind of answer
  // and can be sent by email.
  EXPECT_EQ(remind(Json{{"n", 2}, {"to", "customer.email"}, {"choose", "priority"}}),
            "ok invoice.remind_customer step 2: step ask to customer.email: \"Ok?\" choose "
            "priority");
}

TEST_F(SetStepTest, Waits) {
  // A wait is either a number of minutes or a formula to wait until: one week is 7 * 24 * 60 =
  // 10080 minutes. When both are given, "until" wins over "3 days". The word "until" at the start
  // of a text is cut off together with the blanks after it.
  const struct {
    Json args;
    std::optional<std::int64_t> minutes;
    const char* until;
  } cases[] = {
      {Json{{"wait", "90 min"}}, 90, nullptr},
      {Json{{"wait", "2h"}}, 120, nullptr},
      {Json{{"delay", "1 week"}}, 10080, nullptr},
      {Json{{"wait", "3 days"}, {"until", "due_date"}}, std::nullopt, "due_date"},
      {Json{{"time", "until  add_days(date, 3)"}}, std::nullopt, "add_days(date, 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json args = c.args;
    // Each case replaces step 2, so the fourth one must also clear the minutes that the third one
    // stored.
    args["n"] = 2;
    args["action"] = "wait";
    ASSERT_EQ(remind(args).substr(0, 2), "ok");
    EXPECT_EQ(step("remind_customer", 2).minutes, c.minutes);
    EXPECT_EQ(step("remind_customer", 2).untilText,
              c.until ? std::optional<std::string>(c.until) : std::nullopt);
  }
}

TEST_F(SetStepTest, Refusals) {
  // A link to many records is added for the case that tries to set one. It joins the end of the
  // field list, so the expected texts below include it.
  applyOk("set_ref",
          Json{{"from", "invoice"}, {"to", "customer"}, {"name", "watchers"}, {"many", true}});
  const std::string fields =
      "number, date, customer, lines, total, status, priority, due_date, reply, checked_by, "
      "watchers";
  // No case gives a number, so a step would be new and nothing could carry over to fill in what is
  // missing. The error is a std::string because some texts end with the field list built above.
  // Among the waits, "6000 weeks" is well formed and fails for its size, 60,480,000 minutes, while
  // "0 days" is too short and "1.5 hours" is not a whole number.
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {Json{{"automation", "nope"}},
       "error unknown_automation: no automation \"nope\". automations: "
       "invoice.remind_customer, invoice.weekly_overdue"},
      {Json{{"action", "dance"}},
       "error bad_action: \"action\" is one of update, create, notify, ask, wait, not \"dance\""},
      {Json{{"action", "create"}, {"values", "amount = 1"}},
       "error missing_argument: a create step needs \"entity\": what to create"},
      {Json{{"action", "create"}, {"record", "invoice_line"}, {"values", "qty = 1"}},
       "error line_entity: invoice_line is a line; create its invoice instead"},
      {Json{{"action", "update"}},
       "error missing_argument: an update step needs \"values\": field = formula over the "
       "invoice, e.g. {\"priority\": \"'high'\"}. fields of invoice: " +
           fields},
      {Json{{"action", "create"}, {"entity", "payment"}},
       "error missing_argument: an create step needs \"values\": field = formula over the "
       "invoice, e.g. {\"priority\": \"'high'\"}. fields of payment: date, invoice, amount"},
      {Json{{"action", "update"}, {"values", "colour = 'red'"}},
       "error unknown_field: no field \"colour\" on invoice. fields: " + fields},
      {Json{{"action", "update"}, {"values", "total = 1"}},
       "error not_settable: invoice.total cannot be set by a step (formula)"},
      {Json{{"action", "update"}, {"values", "watchers = 1"}},
       "error not_settable: invoice.watchers cannot be set by a step (ref, many)"},
      {Json{{"action", "update"}, {"values", "reply = 'a', Reply = 'b'"}},
       "error duplicate: reply is set twice"},
      {Json{{"action", "update"}, {"values", {{"reply", " "}}}},
       "error missing_argument: reply needs a formula"},
      {Json{{"action", "update"}, {"values", {{"due_date", "total"}}}},
       "error bad_formula: due_date: due_date is date; this formula gives money"},
      {Json{{"action", "ask"}},
       "error missing_argument: a ask step needs \"message\", with fields in braces: \"Job "
       "{number} for {customer.name} is done\""},
      {Json{{"action", "ask"}, {"message", "?"}, {"choose", "colour"}},
       "error unknown_field: choose names a choice field of invoice, whose options are the "
       "answers; \"colour\" is not one. choice fields: priority (set_field with type choice and "
       "options makes one)"},
      {Json{{"action", "ask"}, {"message", "?"}, {"choose", "reply"}},
       "error not_choice: choose takes a choice field, whose options are the answers; "
       "invoice.reply is text. For other fields say \"expects\""},
      {Json{{"action", "ask"}, {"message", "?"}, {"expects", "colour"}},
       "error unknown_field: no field \"colour\" on invoice. fields: " + fields},
      {Json{{"action", "ask"}, {"message", "?"}, {"expects", "customer"}},
       "error not_answerable: invoice.customer cannot be answered in an ask (ref); expects "
       "takes fields a form edits: text, numbers, money, dates, yes/no, choices"},
      {Json{{"action", "ask"}, {"message", "?"}, {"expects", "checked_by"}},
       "error not_answerable: invoice.checked_by cannot be answered in an ask (read only); "
       "expects takes fields a form edits: text, numbers, money, dates, yes/no, choices"},
      {Json{{"action", "ask"}, {"message", "?"}, {"expects", "reply, Reply"}},
       "error duplicate: reply is asked for twice"},
      {Json{{"action", "ask"}, {"message", "?"}, {"choose", "priority"}, {"expects", "priority"}},
       "error duplicate: priority is asked for twice"},
      {Json{{"action", "ask"}, {"message", "?"}, {"choose", "priority"}, {"expects", "reply"}},
       "error bad_answer: an ask either chooses one option or expects fields; say one: choose "
       "priority, or expects reply"},
      {Json{{"action", "notify"}, {"message", "?"}, {"to", "total"}},
       "error bad_formula: to: \"to\" is an email address; total is money"},
      {Json{{"action", "wait"}},
       "error missing_argument: a wait step needs \"wait\": \"3 days\", or \"until due_date\""},
      {Json{{"action", "wait"}, {"wait", "1.5 hours"}},
       "error bad_wait: \"1.5 hours\" is not a wait: say \"3 days\", \"2 hours\", or \"until "
       "due_date\""},
      {Json{{"action", "wait"}, {"wait", "0 days"}},
       "error bad_wait: \"0 days\" is not a wait: say \"3 days\", \"2 hours\", or \"until "
       "due_date\""},
      {Json{{"action", "wait"}, {"wait", "200 weeks0"}},
       "error bad_wait: \"200 weeks0\" is not a wait: say \"3 days\", \"2 hours\", or \"until "
       "due_date\""},
      {Json{{"action", "wait"}, {"wait", "6000 weeks"}},
       "error bad_wait: \"6000 weeks\" is not a wait: say \"3 days\", \"2 hours\", or \"until "
       "due_date\""},
      {Json{{"action", "wait"}, {"wait", "until reply"}},
       "error bad_formula: wait until needs a date; this is text"},
      {Json{{"action", "wait"}, {"wait", "1 day"}, {"when", "total"}},
       "error bad_formula: when: a condition must be yes or no, such as total > 0; this one is "
       "money"},
  };
  // Taken after watchers was added, so that change is not mistaken for an effect of the refusals.
  const std::string model = _app->model().toJsonText();
  const std::int64_t journal = journalRows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The whole text is compared, including the lists of fields and automations that tell the
    // caller what would have worked.
    EXPECT_EQ(remind(c.args), c.error);
  }
  EXPECT_EQ(_app->model().toJsonText(), model);
  // A refused step must not leave a journal row behind either.
  EXPECT_EQ(journalRows(), journal);
}

}  // namespace
}  // namespace corvanta::testing
