/*
 * Pins the text written for durations, messages, summaries, automations and steps, and the names
 * found for field ids. Most tests take the shop model or a hand-built value, change it a little at
 * a time and compare the text after each change, so later expectations rest on the edits before
 * them. An entity or field id that the model does not hold is written as ? and the rest of the
 * line still comes out.
 */
#include "corvanta_core/outline/line_writers.h"

#include <gtest/gtest.h>

#include "support/shop_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// The unit must divide the minutes evenly: 10080 is 7 * 1440 and gives 1 week, while 90 is no
// multiple of 60 and stays in minutes. Zero divides by every unit, so it takes the largest, and
// only a count of one is singular.
TEST(DurationText, LargestUnitThatDivides) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {10080, "1 week"}, {20160, "2 weeks"}, {4320, "3 days"}, {1440, "1 day"}, {120, "2 hours"},
      {60, "1 hour"},    {90, "90 minutes"}, {1, "1 minute"},  {0, "0 weeks"}};
  for (const auto& [minutes, text] : cases) EXPECT_EQ(durationText(minutes), text) << minutes;
}

TEST(MessageText, TextAndFormulaParts) {
  EXPECT_EQ(
      messageText({Json("Dear "), Json{{"ast", Json::object()}, {"text", "name"}}, Json("!")}),
      "Dear {name}!");
  EXPECT_EQ(messageText({}), "");
}

TEST(SummaryLine, ChartBracketOnlyWhenNotTheDefault) {
  AppModel model = corvanta::testing::shopModel();
  Summary grouped = model.summaries[1];
  EXPECT_EQ(summaryLine(model, grouped), "summary invoices_by_status: count of invoice; by status");
  // Number gets a bracket on this grouped summary, but the ungrouped one below leaves it out:
  // which chart is the default depends on the summary.
  grouped.chart = ChartKind::Number;
  EXPECT_EQ(summaryLine(model, grouped),
            "summary invoices_by_status [number]: count of invoice; by status");
  grouped.period = SummaryPeriod::Month;
  grouped.groupBy = "f14";
  grouped.filterText = "total > 0";
  grouped.chart = ChartKind::Line;
  EXPECT_EQ(summaryLine(model, grouped),
            "summary invoices_by_status [line]: count of invoice; by month(date); when total > 0");
  Summary single = model.summaries[0];
  single.chart = ChartKind::Bar;
  EXPECT_EQ(summaryLine(model, single), "summary revenue [bar]: sum(total) of invoice");
  // The summed field is still named when the entity is unknown, so its name does not depend on
  // finding the entity.
  single.entity = "e999";
  single.chart = ChartKind::Number;
  EXPECT_EQ(summaryLine(model, single), "summary revenue: sum(total) of ?");
}

TEST(AutomationLine, PausedAndTriggers) {
  Automation automation("a1", "nudge", "created");
  EXPECT_EQ(automationLine(automation), "automation nudge: on created");
  automation.paused = true;
  automation.whenText = "total > 0";
  EXPECT_EQ(automationLine(automation), "automation nudge (off): on created when total > 0");
  automation.on = AutomationEvent::EnteredState;
  automation.state = "sent";
  // The automation is still paused and still has its condition, yet neither shows: the trigger
  // text leaves both to the whole line.
  EXPECT_EQ(triggerText(automation), "on entered sent");
  automation.on = AutomationEvent::Schedule;
  automation.every = "day at 08:00";
  EXPECT_EQ(triggerText(automation), "every day at 08:00");
}

TEST(StepLine, EveryAction) {
  AppModel model = corvanta::testing::shopModel();
  // The line is the same with the field names searched for or indexed.
  auto lineOf = [&](const AutomationStep& step) {
    const std::string line = stepLine(model, step);
    FieldNames names(model);
    EXPECT_EQ(stepLine(model, names, step), line);
    return line;
  };
  AutomationStep create("create");
  create.target = "e25";
  create.values = {StepValue{"f27", Json::object(), "id"},
                   StepValue{"f28", Json::object(), "total"}};
  create.whenText = "total > 0";
  EXPECT_EQ(lineOf(create), "step create payment when total > 0: invoice = id, amount = total");
  // With the target unknown, f28 is still written as amount, because field names are looked up
  // across the model and not within the target.
  create.target = "e999";
  create.values[0].field = "f999";
  EXPECT_EQ(lineOf(create), "step create ? when total > 0: ? = id, amount = total");

  AutomationStep ask("ask");
  // The quotes come out escaped and the line break becomes a space, which keeps the step on one
  // line.
  ask.message = {Json("Say \"yes\"\nor no")};
  ask.toText = "customer.email";
  ask.choose = "f8";
  ask.expects = {"f4", "f999"};
  EXPECT_EQ(lineOf(ask),
            "step ask to customer.email: \"Say \\\"yes\\\" or no\" choose tier expects name, ?");

  AutomationStep wait("wait");
  wait.minutes = 4320;
  EXPECT_EQ(lineOf(wait), "step wait: 3 days");
  // The minutes are still 4320 here; an until text takes their place in the body.
  wait.untilText = "paid";
  EXPECT_EQ(stepBody(model, wait), "until paid");
  // An action the writer does not know gives an empty body, not an error.
  EXPECT_EQ(stepBody(model, AutomationStep("dance")), "");
}

TEST(FieldNameById, AnyEntityOrQuestionMark) {
  AppModel model = corvanta::testing::shopModel();
  EXPECT_EQ(fieldNameById(model, "f22"), "amount");
  EXPECT_EQ(fieldNameById(model, "f1000"), "?");
  FieldNames names(model);
  EXPECT_EQ(names("f22"), "amount");
  EXPECT_EQ(names("f1000"), "?");
}

// An id held twice (a damaged model) names the first such field in model
// order, searched for or indexed.
TEST(FieldNameById, TheFirstOfTwoFieldsWithOneId) {
  AppModel model = corvanta::testing::shopModel();
  model.entities.back().fields.push_back(Field("f22", "again", "text"));
  model.entities.front().fields.push_back(Field("f1000", "first", "text"));
  model.entities.back().fields.push_back(Field("f1000", "second", "text"));
  EXPECT_EQ(fieldNameById(model, "f22"), "amount");
  EXPECT_EQ(fieldNameById(model, "f1000"), "first");
  // Made after the fields are added, so the index and the search see the same model.
  FieldNames names(model);
  EXPECT_EQ(names("f22"), "amount");
  EXPECT_EQ(names("f1000"), "first");
}

}  // namespace
}  // namespace corvanta
