/*
 * Checks how formulas, automation triggers and automation steps are turned into phrases for people
 * to read. The fixture adds a job entity to the shop model, with field types that lead to
 * different wording, and the tests pass formulas or hand-built automations through the phrase
 * functions. The result is flattened into one marked string, so the comparison covers the kind and
 * boundaries of each phrase as well as its words.
 */
#include "corvanta_core/phrasing.h"

#include <gtest/gtest.h>

#include "support/shop_fixture.h"

namespace corvanta {
namespace {

// Phrases as one text: words plain, values in [brackets], fields in <angles>.
std::string shown(const std::vector<Phrase>& phrases) {
  // Each phrase starts with a bar, which makes the cuts visible: "| |" is a Words phrase holding a
  // single blank.
  std::string text;
  for (const Phrase& phrase : phrases) {
    if (phrase.kind == PhraseKind::Words) text += "|" + phrase.text;
    if (phrase.kind == PhraseKind::Value) text += "|[" + phrase.text + "]";
    if (phrase.kind == PhraseKind::Field) text += "|<" + phrase.text + ">";
  }
  return text;
}

// The shop with a job entity whose fields cover the readings.
class PhrasingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _model = testing::shopModel();
    Entity job(_model.newId("e"), "job", "document", "number");
    // The types matter more than the names: date, number and boolean fields are compared in
    // different words, and active is deliberately text although its name sounds like a boolean.
    for (auto [name, type] : {std::pair{"due_date", "date"}, std::pair{"count", "integer"},
                              std::pair{"paid", "boolean"}, std::pair{"active", "text"},
                              std::pair{"status", "status"}, std::pair{"total", "money"},
                              std::pair{"urgent", "boolean"}, std::pair{"number", "text"}}) {
      job.fields.emplace_back(_model.newId("f"), name, type);
    }
    Field customer(_model.newId("f"), "customer", "ref");
    customer.target = "customer";
    job.fields.push_back(customer);
    // The vector takes a copy, so the fields have to be complete before this line.
    _model.entities.push_back(job);
  }
  const Entity& job() { return *_model.entity("job"); }
  // Reads the text in the context of job, so bare names such as count are looked up among its
  // fields.
  std::string formula(const char* text) { return shown(formulaPhrases(_model, job(), text)); }

  AppModel _model;
};

TEST_F(PhrasingTest, FormulasAreReadAloud) {
  // The same operator reads differently by type: < is "is before" for due_date and "is less than"
  // for count. Comparing with true gives "is ticked" for the boolean paid, while the text field
  // active gives "is no" for false. Grouping brackets are dropped, but a call such as max(...)
  // stays whole as one value. A name that is no field, such as nothing, is shown as plain words.
  const struct {
    const char* formula;
    const char* phrases;
  } cases[] = {
      {"due_date < today()", "|<Due Date>| is before| |[today]"},
      {"count < 3", "|<Count>| is less than| |[3]"},
      {"paid = true", "|<Paid>| is ticked"},
      {"paid != true", "|<Paid>| is not ticked"},
      {"active = false", "|<Active>| is no"},
      {"customer.name = null", "|<Customer \u203a Name>| is| |[blank]"},
      {"(total > 5 or paid = true) and count < 3",
       "|<Total>| is more than| |[5]| or| |<Paid>| is ticked| and| |<Count>| is less than| |[3]"},
      {"max(total * 2, 10) > 5", "|[max(total * 2 , 10)]| is more than| |[5]"},
      {"status = 'in_progress'", "|<Status>| is| |[In Progress]"},
      {"due_date >= now()", "|<Due Date>| is on or after| |[now]"},
      {"count <= 2.5", "|<Count>| is at most| |[2.5]"},
      {"nothing + 1", "|nothing| +| |[1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formula(c.formula), c.phrases) << c.formula;
  }
}

TEST_F(PhrasingTest, Triggers) {
  const Entity& invoice = *_model.entity("invoice");
  Automation created("a1", "x", "created");
  // The condition follows the event with ", if".
  created.whenText = "total > 100";
  EXPECT_EQ(shown(triggerPhrases(_model, invoice, created)),
            "|When an invoice is added|, if |<Total>| is more than| |[100]");
  Automation scheduled("a2", "y", "schedule");
  scheduled.every = "day at 08:00";
  // A scheduled run covers many records, so the condition reads " where" after "for each job".
  scheduled.whenText = "status = 'in_progress'";
  EXPECT_EQ(shown(triggerPhrases(_model, job(), scheduled)),
            "|Every day at 08:00|, for each job| where |<Status>| is| |[In Progress]");
  Automation entered("a3", "z", "entered_state");
  // The state is stored by name and shown as a title, so paid becomes the value Paid.
  entered.state = "paid";
  EXPECT_EQ(shown(triggerPhrases(_model, invoice, entered)), "|When an invoice enters |[Paid]");
  // Without a condition the trigger is a single phrase. The article follows the noun: a job, an
  // invoice.
  EXPECT_EQ(shown(triggerPhrases(_model, job(), Automation("a4", "u", "updated"))),
            "|When a job is changed");
}

TEST_F(PhrasingTest, StepTitlesAndPhrases) {
  Entity& invoice = *_model.entity("invoice");
  // The reference points into _model, so the new label is what the title below is built from, in
  // lower case and with its article.
  invoice.label = "Order";
  AutomationStep create("create");
  create.target = invoice.id;
  EXPECT_EQ(stepTitle(_model, job(), create), "Create an order");
  // An id that belongs to no entity falls back to a general noun instead of failing.
  create.target = "e999";
  EXPECT_EQ(stepTitle(_model, job(), create), "Create a record");
  AutomationStep wait("wait");
  // 2880 minutes are 2 times 1440, so the wait is told in whole days.
  wait.minutes = 2880;
  EXPECT_EQ(stepTitle(_model, job(), wait), "Wait 2 days");
  AutomationStep email("notify");
  email.toText = "customer.email";
  EXPECT_EQ(stepTitle(_model, job(), email), "Email");
  // Without a recipient the question goes to "you".
  EXPECT_EQ(stepTitle(_model, job(), AutomationStep("ask")), "Ask you");
  EXPECT_EQ(stepTitle(_model, job(), AutomationStep("update")), "Update the job");

  AutomationStep notify("notify");
  // A message mixes plain strings with objects holding a formula. The strings become words, the
  // formula becomes the field Number, and the quotation marks are phrases of their own.
  notify.message = {base::Json("Job "), base::Json{{"ast", nullptr}, {"text", "number"}},
                    base::Json(" is done")};
  EXPECT_EQ(shown(stepPhrases(_model, job(), notify)), "|\u201c|Job |<Number>| is done|\u201d");

  AutomationStep update("update");
  // The value is read by the type of the field it is set on: true for a boolean shows as ticked.
  update.values.push_back(StepValue{job().field("urgent")->id, nullptr, "true"});
  update.values.push_back(StepValue{job().field("count")->id, nullptr, "count + 1"});
  // The condition comes after all assignments, and paid = false reads as "is not ticked".
  update.whenText = "paid = false";
  EXPECT_EQ(shown(stepPhrases(_model, job(), update)),
            "|<Urgent>| = |[ticked]|, |<Count>| = |<Count>| +| |[1]|, only if |<Paid>| is not "
            "ticked");

  AutomationStep ask("ask");
  ask.message = {base::Json("Approve?")};
  // The second id matches no field and shows as <?>, so one stale id does not lose the rest of the
  // step. The order is fixed: recipient, message, then the fields to fill in.
  ask.expects = {job().field("count")->id, "f999"};
  ask.toText = "customer.email";
  EXPECT_EQ(shown(stepPhrases(_model, job(), ask)),
            "|to |<Customer \u203a Email>|: |\u201c|Approve?|\u201d|: you fill in |<Count>|, |<?>");
}

}  // namespace
}  // namespace corvanta
