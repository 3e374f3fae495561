// The automations page, its cards and figures, the "New automation" menu
// and the navigation's badge over the test's fake automation process.

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include "corvanta_app/automations_page.h"
#include "support/automations_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using stenza::WorkflowStatus;
using testing::AutomationsTest;

// Builds the page over the store and fake process of AutomationsTest and records what its two
// callbacks receive. A test shapes the model with apply(), publishes runs through _process and
// then reads the texts of the page's widgets by object name.
class AutomationsPageTest : public AutomationsTest {
 protected:
  // Built on the first call, so a test can change the model before the page exists. Later calls
  // return the same page, which then has to follow changes by itself. The fixed size stands in for
  // a window.
  AutomationsPage& page() {
    if (!_page) {
      _page = std::make_unique<AutomationsPage>(
          store(),
          [this](const std::string& entity, const std::string& automation) {
            _opened.push_back(entity + "." + automation);
          },
          [this](const std::string& text) { _asked.push_back(text); }, options());
      _page->resize(900, 1400);
    }
    return *_page;
  }
  void TearDown() override {
    // The page was built over the base fixture's store, so it goes before the base tears down.
    _page.reset();
    AutomationsTest::TearDown();
  }
  // The invoice automations: one asking in the app, one asking by e-mail
  // (two steps), one on a schedule, paused.
  void invoiceAutomations() {
    // Together with the fixture's own customer.welcome this makes four automations. The recipient
    // is an expression, hence the inner quotes around the address. The schedule has no step and is
    // created paused.
    apply({
        {"set_automation", Json{{"entity", "invoice"}, {"name", "check"}, {"on", "created"}}},
        {"set_step",
         Json{{"automation", "invoice.check"}, {"action", "ask"}, {"message", "Is it right?"}}},
        {"set_automation", Json{{"entity", "invoice"}, {"name", "mail"}, {"on", "created"}}},
        {"set_step", Json{{"automation", "invoice.mail"},
                          {"action", "ask"},
                          {"message", "Is it paid?"},
                          {"to", "'ann@example.com'"}}},
        {"set_step",
         Json{{"automation", "invoice.mail"}, {"action", "update"}, {"values", "note = 'asked'"}}},
        {"set_automation", Json{{"entity", "invoice"},
                                {"name", "nightly"},
                                {"on", "schedule"},
                                {"every", "day at 07:30"},
                                {"paused", true}}},
    });
  }

  std::unique_ptr<AutomationsPage> _page;
  // Automations opened from their cards, as "entity.automation", in the order of the clicks.
  std::vector<std::string> _opened;
  // Texts the page handed over for the chat.
  std::vector<std::string> _asked;
};

TEST_F(AutomationsPageTest, NoAutomationsSaysSoAndCountsNone) {
  // The fixture's model starts with this single automation, so removing it leaves none.
  apply({{"remove", Json{{"name", "customer.welcome"}}}});
  EXPECT_EQ(text(&page(), "automations-count"), "0 automations");
  EXPECT_EQ(text(&page(), "automations-empty").substr(0, 19), "No automations yet.");
  EXPECT_NE(in(&page(), "automations-page"), nullptr);
}

TEST_F(AutomationsPageTest, OneAutomationIsOneCardWithItsSentenceChipAndStepSentence) {
  EXPECT_EQ(text(&page(), "automations-count"), "1 automation");
  QWidget* card = in(&page(), "automation customer.welcome");
  ASSERT_NE(card, nullptr);
  auto* toggle = in<QAbstractButton>(card, "switch customer.welcome");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(texts(card, "status customer.welcome"), "Has not run yet");
  // Arrows stand between chips, so one step has none and two steps have one. The sentence for the
  // step is shown only beside a single chip.
  EXPECT_EQ(in(card, "steps customer.welcome")->findChildren<QWidget*>("step-chip").size(), 1u);
  EXPECT_EQ(in(card, "steps customer.welcome")->findChildren<QWidget*>("step-arrow").size(), 0u);
  EXPECT_NE(in(card, "step-sentence"), nullptr);
  // Without a run the note stays away: the fake process runs.
  EXPECT_EQ(in(&page(), "automations-note"), nullptr);

  // Aimed near the card's top left corner. Without a position mouseClick would press the centre,
  // where a child widget may lie.
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 5));
  EXPECT_EQ(_opened, std::vector<std::string>{"customer.welcome"});
}

TEST_F(AutomationsPageTest, TwoStepsGiveTwoChipsWithAnArrowAndNoStepSentence) {
  invoiceAutomations();
  QWidget* card = in(&page(), "automation invoice.mail");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(in(card, "steps invoice.mail")->findChildren<QWidget*>("step-chip").size(), 2u);
  EXPECT_EQ(in(card, "steps invoice.mail")->findChildren<QWidget*>("step-arrow").size(), 1u);
  EXPECT_EQ(in(card, "step-sentence"), nullptr);
}

TEST_F(AutomationsPageTest, FiguresOfTheRunsOnTheCardsAndInTheHeader) {
  invoiceAutomations();
  // The step this run is parked on asks without a recipient, so the wait is for the user of the
  // app and also counts in the header.
  RunSummary asking = run("r1", "check", WorkflowStatus::waiting);
  asking.parked = {parked("s1", "WAIT_FOR_EVENT", "wait")};
  // The same kind of wait, but the first step of invoice.mail has a recipient. It shows as a reply
  // by email on the card and stays out of the header's "waiting for you".
  RunSummary mailed = run("r2", "mail", WorkflowStatus::waiting);
  mailed.parked = {parked("s1", "WAIT_FOR_EVENT", "wait")};
  RunSummary dated = run("r3", "mail", WorkflowStatus::waiting);
  dated.parked = {parked("t1", "TIMER", "timer")};
  RunSummary failedToday = run("r4", "check", WorkflowStatus::failed);
  // Finished the day before the test's 1 June: it is left out of the failures of today but still
  // counts in the week.
  RunSummary failedYesterday = run("r5", "check", WorkflowStatus::failed);
  failedYesterday.startedAt = at("2026-05-31T08:00:00Z");
  failedYesterday.completedAt = at("2026-05-31T08:05:00Z");
  // Twelve days back, so outside the week. The card of invoice.check therefore counts r1, r4 and
  // r5, which gives 3 runs.
  RunSummary old = run("r6", "check", WorkflowStatus::completed);
  old.startedAt = at("2026-05-20T08:00:00Z");
  old.completedAt = old.startedAt;
  RunSummary other = run("r7", "elsewhere", WorkflowStatus::failed);
  // The workflow's name belongs to none of the app's automations, so r7 is ignored. If it counted,
  // the header would show 2 that could not finish today.
  _process.workflowNames["wf-elsewhere"] = "not_ours";
  page();
  _process.publish("all", {asking, mailed, dated, failedToday, failedYesterday, old, other});

  EXPECT_EQ(text(&page(), "automations-count"),
            "4 automations \u00b7 1 waiting for you \u00b7 1 could not finish today");
  EXPECT_EQ(texts(&page(), "status invoice.check"),
            "1 waiting for you | 1 could not finish today | Last ran 08:00 | 3 runs this week");
  EXPECT_EQ(texts(&page(), "status invoice.mail"),
            "1 waiting for a reply by email | 1 run waiting until a date | Last ran 08:00 | "
            "2 runs this week");
  EXPECT_EQ(texts(&page(), "status customer.welcome"), "Has not run yet");
}

TEST_F(AutomationsPageTest, FiguresAreWorkedOutOncePerChangeOfTheRuns) {
  invoiceAutomations();
  page();
  const int before = page().statsComputed();
  // This publish costs one computation. The store change and the redraw after it must reuse the
  // result, since the runs are the same; only the next publish adds a second one.
  _process.publish("all", {run("r1", "check", WorkflowStatus::failed)});
  store().changed();
  page().redraw();
  EXPECT_EQ(page().statsComputed(), before + 1);
  _process.publish("all", {run("r1", "check", WorkflowStatus::failed),
                           run("r2", "check", WorkflowStatus::failed)});
  EXPECT_EQ(page().statsComputed(), before + 2);
  EXPECT_EQ(texts(&page(), "status invoice.check").substr(0, 24), "2 could not finish today");
}

TEST_F(AutomationsPageTest, APausedScheduleShowsNoNextUntilSwitchedOn) {
  invoiceAutomations();
  QWidget* card = in(&page(), "automation invoice.nightly");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(texts(card, "status invoice.nightly"), "Off \u00b7 starts nothing new");
  auto* toggle = in<QAbstractButton>(card, "switch invoice.nightly");
  ASSERT_FALSE(toggle->isChecked());
  QTest::mouseClick(toggle, Qt::LeftButton);
  settle();
  EXPECT_FALSE(store().model().entity("invoice")->automation("nightly")->paused);
  // Fetched again instead of using the earlier pointer, because the page may have replaced its
  // cards after the change.
  card = in(&page(), "automation invoice.nightly");
  EXPECT_TRUE(in<QAbstractButton>(card, "switch invoice.nightly")->isChecked());
  // The test's now is 09:00 on 1 June: the next run is tomorrow at 07:30.
  EXPECT_EQ(texts(card, "status invoice.nightly"), "Next: 2 Jun 07:30");
  EXPECT_TRUE(_messages.empty());
}

TEST_F(AutomationsPageTest, ARefusedSwitchSaysWhyAndGoesBack) {
  page();
  // The switch's write has to fail while the database is held, so the hold lasts through settle().
  // It is released before the checks.
  holdDatabase();
  auto* toggle = in<QAbstractButton>(&page(), "switch customer.welcome");
  QTest::mouseClick(toggle, Qt::LeftButton);
  settle();
  releaseDatabase();
  ASSERT_EQ(_messages.size(), 1u);
  EXPECT_NE(_messages[0].find("busy"), std::string::npos) << _messages[0];
  // Both the model and the switch must still say on: a switch left in its clicked position would
  // show a pause that was not saved.
  EXPECT_FALSE(store().model().entity("customer")->automation("welcome")->paused);
  EXPECT_TRUE(in<QAbstractButton>(&page(), "switch customer.welcome")->isChecked());
}

TEST_F(AutomationsPageTest, WithoutAProcessTheCardsHaveNoFiguresAndTheNoteShows) {
  invoiceAutomations();
  page();
  _process.publish("all", {run("r4", "check", WorkflowStatus::failed)});
  // The failed run was published while the process was there. Once it is gone, the next store
  // change must drop that figure from the card and the header, not keep the last known one.
  _source->running = nullptr;
  store().changed();
  EXPECT_EQ(text(&page(), "automations-note"), "Automations are not running");
  EXPECT_EQ(text(&page(), "automations-count"), "4 automations");
  EXPECT_EQ(texts(&page(), "status invoice.check"), "Has not run yet");
}

TEST_F(AutomationsPageTest, TheMenuPutsItsStartIntoTheChat) {
  auto* button = in<QPushButton>(&page(), "new-automation");
  ASSERT_NE(button, nullptr);
  ASSERT_NE(button->menu(), nullptr);
  QList<QAction*> items = button->menu()->actions();
  // The shop's invoice has no states: no "enters" item.
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text().toStdString(), "When an invoice is added\u2026");
  // Triggers the action directly, without opening the menu, which would run its own event loop
  // under exec(). The text ends in a comma and a space for the user to go on typing.
  items[0]->trigger();
  EXPECT_EQ(_asked, std::vector<std::string>{"Add an automation on invoice: when an invoice is "
                                             "added, "});
}

TEST(NewAutomationStarts, TheEntityWithStatesLeadsAndArticlesFollowTheNoun) {
  Entity customer("e1", "customer", EntityKind::Master, "name");
  Entity invoice("e2", "invoice", EntityKind::Document, "number");
  invoice.label = "Invoice";
  invoice.states = StatusFlow{};
  // The "enters" item takes the last state of this order, paid_up, and writes it as Paid Up. The
  // customer comes first in the list but has no states, so the invoice supplies all the examples.
  invoice.states->order = {"draft", "sent", "paid_up"};
  const auto starts = newAutomationStarts({&customer, &invoice});
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(starts,
            (Pairs{{"When an invoice is added\u2026",
                    "Add an automation on invoice: when an invoice is added, "},
                   {"When an invoice enters Paid Up\u2026",
                    "Add an automation on invoice: when an invoice enters Paid Up, "},
                   {"Every day, for each invoice\u2026",
                    "Add an automation on invoice: every day at 09:00, for each invoice where "},
                   {"Describe it to the agent", "Add an automation: "}}));

  // Without a label the noun is made from the name: "order line" in the sentences, while "on
  // order_line" keeps the name itself. Having no states, it gets three items and no "enters" one.
  Entity line("e3", "order_line", EntityKind::Line, "name");
  const auto lines = newAutomationStarts({&line});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].first, "When an order line is added\u2026");
  EXPECT_EQ(lines[0].second, "Add an automation on order_line: when an order line is added, ");
  EXPECT_EQ(lines[1].first, "Every day, for each order line\u2026");
  // With no entity at all only the free description is left.
  EXPECT_EQ(newAutomationStarts({}), (Pairs{{"Describe it to the agent", "Add an automation: "}}));
  Entity customerFirst("e4", "customer", EntityKind::Master, "name");
  EXPECT_EQ(newAutomationStarts({&customerFirst})[0].first, "When a customer is added\u2026");
}

TEST(ByEmail, OnlyTheWaitOfAnAskStepWithARecipient) {
  // Step nodes count from one: "s2" is steps[1], the one with a recipient. "s1" is an ask without
  // one, "s0" and "s3" lie outside the two steps, and "ask" and the empty text name no step, so
  // these must give false without reading past the list.
  Automation automation("a1", "mail", AutomationEvent::Created);
  automation.steps.emplace_back(StepAction::Ask);
  automation.steps.emplace_back(StepAction::Ask);
  automation.steps[1].to = Json{{"lit", "ann@example.com"}};
  // The wait needs a start time, but the answer does not depend on it.
  const base::WallTime now{};
  auto at = [&](const std::string& node) {
    return byEmail(automation, ParkedWait{node, "WAIT_FOR_EVENT", "wait", now, std::nullopt});
  };
  EXPECT_FALSE(at("s1"));
  EXPECT_TRUE(at("s2"));
  EXPECT_FALSE(at("s3"));
  EXPECT_FALSE(at("s0"));
  EXPECT_FALSE(at("ask"));
  EXPECT_FALSE(at(""));
}

class AutomationsBadgeTest : public AutomationsTest {};

TEST_F(AutomationsBadgeTest, CountsTodaysFailedRunsOfOurAutomations) {
  AutomationsBadge badge(store(), options());
  EXPECT_TRUE(badge.isHidden());
  RunSummary yesterday = run("r1", "welcome", WorkflowStatus::failed);
  // Only the end is moved back; the start stays as run() set it. The run ended ten hours before
  // the test's 09:00, yet on the previous day, so the count goes by calendar day and not by the
  // last 24 hours.
  yesterday.completedAt = at("2026-05-31T23:00:00Z");
  RunSummary elsewhere = run("r3", "other", WorkflowStatus::failed);
  _process.publish("failed", {run("r2", "welcome", WorkflowStatus::failed), yesterday, elsewhere});
  EXPECT_EQ(badge.count(), 1);
  EXPECT_FALSE(badge.isHidden());
  EXPECT_EQ(badge.objectName().toStdString(), "automations-failed");
  EXPECT_EQ(badge.toolTip().toStdString(), "1 could not finish today");
  // A publish replaces the earlier list instead of adding to it: r2 is in both, and the badge
  // shows 2.
  _process.publish("failed", {run("r2", "welcome", WorkflowStatus::failed),
                              run("r4", "welcome", WorkflowStatus::failed)});
  EXPECT_EQ(badge.text().toStdString(), "2");

  // The two failures are still the last ones published, but without a process the badge hides.
  _source->running = nullptr;
  store().changed();
  EXPECT_TRUE(badge.isHidden());
}

}  // namespace
}  // namespace corvanta
