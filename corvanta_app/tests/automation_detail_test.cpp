// The automation detail page: what it does, its outline lines, its runs
// and their states, Change and Remove, over the test's fake process.

#include <QtCore/QRegularExpression>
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

// Gives the invoice two automations: check asks and then updates the note, mail sends its question
// to an address. The page's callbacks only write down what they were given, so a test can read
// where a click would have led.
class AutomationDetailTest : public AutomationsTest {
 protected:
  void SetUp() override {
    AutomationsTest::SetUp();
    // Each automation stands before its steps, because a step names the automation it joins. In
    // check the ask comes before the update, which is what makes the update depend on approval.
    apply({
        {"set_automation", Json{{"entity", "invoice"}, {"name", "check"}, {"on", "created"}}},
        {"set_step",
         Json{{"automation", "invoice.check"}, {"action", "ask"}, {"message", "Is it right?"}}},
        {"set_step", Json{{"automation", "invoice.check"},
                          {"action", "update"},
                          {"values", "note = 'checked'"}}},
        {"set_automation", Json{{"entity", "invoice"}, {"name", "mail"}, {"on", "created"}}},
        {"set_step", Json{{"automation", "invoice.mail"},
                          {"action", "ask"},
                          {"message", "Is it paid?"},
                          {"to", "'ann@example.com'"}}},
    });
  }
  // The page is built at the first call, and only that call's argument counts: after page("mail"),
  // a plain page() still returns the mail page. Anything the page should find at its first
  // drawing, such as a missing process, must be set up before then.
  AutomationDetail& page(const std::string& automation = "check") {
    if (!_page) {
      AutomationDetail::Actions actions;
      actions.openRecord = [this](const std::string& entity, std::int64_t id) {
        _opened.push_back(entity + "/" + std::to_string(id));
      };
      actions.askAgent = [this](const std::string& text) { _asked.push_back(text); };
      actions.editInOutline = [this](const std::string& entity, const std::string& name) {
        _outlined.push_back(entity + "." + name);
      };
      actions.leave = [this] { ++_left; };
      AutomationsPageOptions pageOptions;
      pageOptions.ui = options();
      // Stands in for the confirmation dialog, which would block the test. It reads the reply at
      // the moment of asking, so a test may change it after the page exists.
      pageOptions.confirm = [this](const std::string& title, const std::string& text) {
        _confirmed.push_back(title + " " + text);
        return _yes;
      };
      _page = std::make_unique<AutomationDetail>(store(), "invoice", automation, std::move(actions),
                                                 std::move(pageOptions));
      _page->resize(1000, 3000);
      _page->show();
    }
    return *_page;
  }
  void TearDown() override {
    // The page refers to the store and its callbacks to this fixture, so it has to go before the
    // base class takes its part down.
    _page.reset();
    AutomationsTest::TearDown();
  }
  // A missing row gives a readable text instead of a null access, so the failed comparison names
  // the run.
  std::string status(const std::string& run) {
    QWidget* row = in(&page(), "run " + run);
    if (row == nullptr) return "<no row " + run + ">";
    return text(row, "run-status");
  }
  // The space in the pattern matters: it matches "run e49" but leaves out names such as
  // "run-status" and "runs-label", which are parts of the page and not rows.
  int rows() {
    return static_cast<int>(page()
                                .findChild<QWidget*>("automation-detail")
                                ->findChildren<QWidget*>(QRegularExpression("^run "))
                                .size());
  }
  // The sender decides whose name the row shows, and the approved flag whether it reads as a
  // refusal or an approval.
  Message answer(const std::string& sender, bool approved) {
    Message out;
    out.id = "answer-1";
    out.kind = "answer";
    out.sender = sender;
    out.data = Json{{"approved", approved}};
    return out;
  }
  void choose(const char* key) {
    press(&page(), key);
    settle();
  }

  std::unique_ptr<AutomationDetail> _page;
  std::vector<std::string> _opened, _asked, _outlined, _confirmed;
  int _left = 0;
  // The reply given to the next confirmation; tests that decline set it to false.
  bool _yes = true;
};

TEST_F(AutomationDetailTest, ShowsWhatItDoesAndItsOutlineLines) {
  EXPECT_EQ(text(&page(), "detail-title"), "Check");
  EXPECT_EQ(text(&page(), "detail-state"), "On");
  EXPECT_TRUE(in<QAbstractButton>(&page(), "detail-switch")->isChecked());
  const std::string what = texts(&page(), "what-it-does");
  EXPECT_NE(what.find("STARTS"), std::string::npos) << what;
  EXPECT_NE(what.find("if you approve"), std::string::npos) << what;
  EXPECT_NE(what.find("Shows in your Inbox and on the invoice. Refuse ends the run here."),
            std::string::npos)
      << what;
  const std::string lines = text(&page(), "outline-lines");
  // The first line is the automation itself; the steps follow, indented by two spaces as in the
  // outline.
  EXPECT_EQ(lines.substr(0, lines.find('\n')), "automation check: on created");
  EXPECT_NE(lines.find("\n  step ask"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\n  step update"), std::string::npos) << lines;
}

TEST_F(AutomationDetailTest, AnAutomationRenamedOrRemovedIsGone) {
  // Builds the page while the automation still exists, so the removal reaches an open page and not
  // a new one.
  page();
  apply({{"remove", Json{{"name", "invoice.check"}}}});
  EXPECT_EQ(text(&page(), "automation-gone"), "This automation is gone.");
  EXPECT_EQ(in(&page(), "automation-detail"), nullptr);
}

TEST_F(AutomationDetailTest, AWorkflowRegisteredLaterIsFollowedAtTheNextDrawing) {
  // Must happen before the first page() call, so that the page starts with no workflow known for
  // its automation.
  _process.workflowIds.clear();
  EXPECT_EQ(text(&page(), "runs-empty"), "It has not run yet.");
  EXPECT_EQ(_process.watching(), 1u);
  registerWorkflows();
  store().changed();
  // Still one watch: the drawing after the change replaced the earlier one instead of adding a
  // second.
  EXPECT_EQ(_process.watching(), 1u);
  _process.publish("automation check", {run("r1", "check", WorkflowStatus::running)});
  EXPECT_EQ(status("r1"), "Running");
}

// A run's own status is not enough to tell what its row says. The wait it is parked on, its
// questions with their answers and its error message decide between texts for the same status.
TEST_F(AutomationDetailTest, EveryRowState) {
  const std::int64_t invoice = addInvoice("first");
  const Message question = ask("Is it right?", invoice);
  RunSummary asking = run("r1", "check", WorkflowStatus::waiting, invoice);
  asking.parked = {parked("s1", "WAIT_FOR_EVENT", "wait")};
  // Each entry pairs a question with its answer; no answer yet means the run is still waiting for
  // it.
  _process.asks["r1"] = {{question, std::nullopt}};
  RunSummary dated = run("r2", "check", WorkflowStatus::waiting);
  dated.parked = {parked("t2", "TIMER", "timer")};
  // Only a wait with a known end can name a date. The next run has the same timer without one and
  // says just "Waiting".
  dated.parked[0].until = at("2026-06-03T10:00:00Z");
  RunSummary waiting = run("r3", "check", WorkflowStatus::waiting);
  waiting.parked = {parked("t2", "TIMER", "timer")};
  RunSummary refused = run("r4", "check", WorkflowStatus::completed);
  // A refused run ends as completed, just like an approved one, so only the answer tells r4 from
  // r5.
  _process.asks["r4"] = {{question, answer(store().messaging().me(), false)}};
  RunSummary approved = run("r5", "check", WorkflowStatus::completed);
  _process.asks["r5"] = {{question, answer(store().messaging().me(), true)}};
  RunSummary failed = run("r6", "check", WorkflowStatus::failed);
  failed.errorMessage = "boom";
  RunSummary stopped = run("r7", "check", WorkflowStatus::cancelled);
  RunSummary done = run("r8", "check", WorkflowStatus::completed);
  // A run without a record key has no record to name, so its title is a dash and a click on it
  // opens nothing.
  RunSummary unkeyed = run("r9", "check", WorkflowStatus::completed, std::nullopt);
  page();
  _process.publish("automation check",
                   {asking, dated, waiting, refused, approved, failed, stopped, done, unkeyed});
  EXPECT_EQ(status("r1"), "Waiting for you \u00b7 09:00");
  // The open question can be answered from the row itself.
  EXPECT_NE(in(in(&page(), "run r1"), "decide r1"), nullptr);
  EXPECT_EQ(status("r2"), "Waiting until 3 Jun 10:00");
  EXPECT_EQ(status("r3"), "Waiting");
  EXPECT_EQ(status("r4"), "Refused by You \u00b7 09:00");
  EXPECT_EQ(status("r5"), "Done \u00b7 approved by You \u00b7 09:00");
  EXPECT_EQ(status("r6"), "Could not finish: boom \u00b7 09:00");
  EXPECT_EQ(status("r7"), "Stopped");
  EXPECT_EQ(status("r8"), "Done \u00b7 09:00");
  EXPECT_EQ(text(in(&page(), "run r9"), "run-title"), "\u2014");
  EXPECT_EQ(text(in(&page(), "run r1"), "run-title"), recordTitle(store(), "invoice", invoice));
  // The ended runs are headed as earlier ones because others are still open above them.
  EXPECT_EQ(text(&page(), "runs-label"), "EARLIER");

  QTest::mouseClick(in(&page(), "run r9"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(_opened.empty());
  QTest::mouseClick(in(&page(), "run r8"), Qt::LeftButton, {}, QPoint(5, 5));
  // The run helper was given no record for r8 and used id 1, which is the record opened here.
  EXPECT_EQ(_opened, std::vector<std::string>{"invoice/1"});
}

// The row names the address stored with the question. The mail step does have an address, but a
// question whose data lacks it is still shown, with "them" in its place.
TEST_F(AutomationDetailTest, AnEmailedQuestionWithoutAnAddressWaitsForThem) {
  const Message question = ask("Is it paid?", addInvoice("first"));
  RunSummary mailed = run("m1", "mail", WorkflowStatus::waiting);
  mailed.parked = {parked("s1", "WAIT_FOR_EVENT", "wait")};
  _process.asks["m1"] = {{question, std::nullopt}};
  RunSummary addressed = run("m2", "mail", WorkflowStatus::waiting);
  addressed.parked = mailed.parked;
  // A copy, so that the question of m1 stays without an address.
  Message toAnn = question;
  toAnn.data["email"] = "ann@example.com";
  _process.asks["m2"] = {{toAnn, std::nullopt}};
  page("mail");
  _process.publish("automation mail", {mailed, addressed});
  EXPECT_EQ(status("m1"), "Waiting for a reply from them \u00b7 09:00");
  EXPECT_EQ(status("m2"), "Waiting for a reply from ann@example.com \u00b7 09:00");
  // The person may answer here too.
  EXPECT_NE(in(&page(), "run m1")->findChild<QWidget*>("decide m1"), nullptr);
}

// The limit of fifty applies to ended runs only: 2 open and 60 ended runs give 52 rows, the last
// being e49. The counts on the filter buttons are taken before the limit, hence 62.
TEST_F(AutomationDetailTest, TheFilterAndTheFiftyEndedRuns) {
  Runs runs{run("o1", "check", WorkflowStatus::running),
            run("o2", "check", WorkflowStatus::running)};
  for (int i = 0; i < 60; ++i) {
    runs.push_back(run("e" + std::to_string(i), "check", WorkflowStatus::completed));
  }
  page();
  _process.publish("automation check", runs);
  EXPECT_EQ(rows(), 52);
  EXPECT_EQ(text(&page(), "runs-label"), "EARLIER");
  EXPECT_NE(in(&page(), "run e49"), nullptr);
  EXPECT_EQ(in(&page(), "run e50"), nullptr);
  EXPECT_EQ(text(&page(), "runs-all"), "All 62");
  // The two open runs are running and not parked, so they do not count as waiting.
  EXPECT_EQ(text(&page(), "runs-waiting"), "Waiting 0");
  EXPECT_EQ(text(&page(), "runs-failed"), "Could not finish 0");

  choose("runs-waiting");
  // An empty filter result has its own text; "It has not run yet." would be wrong for an
  // automation with 62 runs.
  EXPECT_EQ(text(&page(), "runs-empty"), "None.");
  EXPECT_EQ(rows(), 0);

  // Takes out the two open runs, which stand first. With only ended ones left the heading changes
  // from "EARLIER" to "RUNS".
  runs.erase(runs.begin(), runs.begin() + 2);
  _process.publish("automation check", runs);
  choose("runs-all");
  EXPECT_EQ(text(&page(), "runs-label"), "RUNS");
  EXPECT_EQ(rows(), 50);
}

TEST_F(AutomationDetailTest, WithoutAProcessTheRunsSayAutomationsAreNotRunning) {
  // Set before the page is built. Only the runs depend on the process; the title and the rest come
  // from the store.
  _source->running = nullptr;
  EXPECT_EQ(text(&page(), "runs-empty"), "Automations are not running.");
  EXPECT_EQ(text(&page(), "detail-title"), "Check");
}

TEST_F(AutomationDetailTest, ChangeAsksTheAgentOrOpensTheOutline) {
  auto* change = in<QPushButton>(&page(), "change-automation");
  ASSERT_NE(change, nullptr);
  QMenu* menu = change->menu();
  ASSERT_NE(menu, nullptr);
  menu->findChild<QAction*>("change-ask")->trigger();
  // The text stops in mid-sentence, with a space at the end, for the person to finish.
  EXPECT_EQ(_asked, std::vector<std::string>{"Change the automation invoice.check so that "});
  menu->findChild<QAction*>("change-outline")->trigger();
  EXPECT_EQ(_outlined, std::vector<std::string>{"invoice.check"});
}

TEST_F(AutomationDetailTest, RemoveAsksFirstAndLeavesOnlyWhenItWentThrough) {
  _yes = false;
  page().remove();
  ASSERT_EQ(_confirmed.size(), 1u);
  // The title and the text of the question, joined with a space by the fixture's callback.
  EXPECT_EQ(_confirmed[0],
            "Remove Check? It starts nothing new. Runs already going finish as they are. History "
            "can bring it back.");
  EXPECT_NE(store().model().entity("invoice")->automation("check"), nullptr);

  _yes = true;
  // Holding the database makes the write fail as busy, although the person has agreed. The page
  // must then stay open and report the reason, since the automation is still there.
  holdDatabase();
  page().remove();
  releaseDatabase();
  EXPECT_EQ(_left, 0);
  ASSERT_EQ(_messages.size(), 1u);
  EXPECT_NE(_messages[0].find("busy"), std::string::npos) << _messages[0];
  EXPECT_NE(store().model().entity("invoice")->automation("check"), nullptr);
  EXPECT_EQ(text(&page(), "detail-title"), "Check");

  // The same call with the database free: only now does the page ask to be left.
  page().remove();
  EXPECT_EQ(_left, 1);
  EXPECT_EQ(store().model().entity("invoice")->automation("check"), nullptr);
}

TEST_F(AutomationDetailTest, ARefusedSwitchSaysWhyAndGoesBack) {
  holdDatabase();
  QTest::mouseClick(in<QAbstractButton>(&page(), "detail-switch"), Qt::LeftButton);
  settle();
  releaseDatabase();
  ASSERT_EQ(_messages.size(), 1u);
  // The click had already turned the switch off, so the page has to set it back to match the
  // model, where the automation is still on.
  EXPECT_TRUE(in<QAbstractButton>(&page(), "detail-switch")->isChecked());

  QTest::mouseClick(in<QAbstractButton>(&page(), "detail-switch"), Qt::LeftButton);
  settle();
  // Switching off keeps the automation in the model and only marks it as paused.
  EXPECT_TRUE(store().model().entity("invoice")->automation("check")->paused);
  EXPECT_EQ(text(&page(), "detail-state"), "Off");
  EXPECT_EQ(text(&page(), "detail-paused"),
            "Off: it starts nothing new. Runs already going finish.");
}

}  // namespace
}  // namespace corvanta
