// The automations page (with the navigation's badge) and an automation's
// detail page, in the real window and both themes, over the test's fake
// process and its runs. Under ctest these run on a virtual X display
// (shots.automations) and the pictures land in VEMILOTA_SHOTS.

#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "corvanta_app/automations_page.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_app/testing/fake_process.h"
#include "support/data_screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;
using stenza::WorkflowStatus;

// Opens the real window with the automations page reading from a fake process. The test builds the
// app first, then tells the fake which workflows belong to its automations, and only then
// publishes runs for the page, the badge and the detail page.
class AutomationsPictures : public testing::PictureTest {
 protected:
  void SetUp() override {
    PictureTest::SetUp();
    // The source is pointed at the fake before the pages are made, so they find a running process
    // from the start. The options carry the same source, which lets the test steer it later
    // through _process.
    _source->running = &_process;
    AutomationsPageOptions options;
    options.ui.process = _source;
    _pages = withAutomationsPage(_pages, options);
  }
  // Times are counted back from the test's clock. A completed or failed run ends one minute after
  // its start, so one started 90 minutes ago ended 89 minutes ago; any other status leaves the end
  // unset. The definition here is the full workflow id, such as "wf-check".
  RunSummary run(const std::string& id, const std::string& definition, WorkflowStatus status,
                 int minutesAgo, std::int64_t invoice) {
    RunSummary out;
    out.id = id;
    out.definitionId = definition;
    out.status = status;
    out.correlationKey = "invoice/" + std::to_string(invoice);
    out.startedAt = _clock.now() - std::chrono::minutes(minutesAgo);
    if (status == WorkflowStatus::completed || status == WorkflowStatus::failed) {
      out.completedAt = out.startedAt + std::chrono::minutes(1);
    }
    return out;
  }

  std::shared_ptr<testing::FakeProcessSource> _source =
      std::make_shared<testing::FakeProcessSource>();
  testing::FakeProcessView _process;
};

TEST_P(AutomationsPictures, PageAndDetail) {
  const testing::ZoneFixed zone("UTC");
  const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
  std::vector<OpCall> ops = testing::shopOps();
  // Three steps and a condition, so this card and its detail page have the most to draw.
  ops.push_back({"set_automation", Json{{"entity", "invoice"},
                                        {"name", "check"},
                                        {"on", "created"},
                                        {"when", "note != 'void'"}}});
  ops.push_back({"set_step", Json{{"automation", "invoice.check"},
                                  {"action", "ask"},
                                  {"message", "Is this invoice right?"}}});
  ops.push_back({"set_step", Json{{"automation", "invoice.check"},
                                  {"action", "update"},
                                  {"values", "note = 'checked'"}}});
  ops.push_back({"set_step", Json{{"automation", "invoice.check"},
                                  {"action", "notify"},
                                  {"message", "Invoice checked"}}});
  ops.push_back({"set_automation",
                 Json{{"entity", "invoice"}, {"name", "payment_reminder"}, {"on", "created"}}});
  ops.push_back({"set_step", Json{{"automation", "invoice.payment_reminder"},
                                  {"action", "ask"},
                                  {"message", "Has it been paid?"},
                                  {"to", "'ann@example.com'"}}});
  ops.push_back({"set_automation", Json{{"entity", "invoice"},
                                        {"name", "nightly_check"},
                                        {"on", "schedule"},
                                        {"every", "weekday at 07:30"},
                                        {"paused", true}}});
  ops.push_back(
      {"set_step",
       Json{{"automation", "invoice.nightly_check"}, {"action", "wait"}, {"wait", "2 days"}}});
  testing::buildApp(folder, ops);
  openThroughStart(folder);
  AppStore& store = *host().store();
  // Automation ids exist only once the app is built, so the fake learns them here. Each automation
  // gets a workflow id made from its name, and that id leads back to a workflow name made from the
  // automation's id. Runs published under an id with no such entry could not be matched to a card.
  for (const Entity& entity : store.model().entities) {
    for (const Automation& automation : entity.automations) {
      _process.workflowIds[automation.id] = "wf-" + automation.name;
      _process.workflowNames["wf-" + automation.name] = "cv_" + automation.id;
    }
  }
  const std::int64_t harbour = store.records().save("invoice", Json{{"note", "Harbour Co"}});
  const std::int64_t mill = store.records().save("invoice", Json{{"note", "North Mill"}});
  PostOptions post;
  post.entity = "invoice";
  post.record = harbour;
  // The instance and node must equal the id and the parked node of the run "c1" below, which tie
  // the question to that wait.
  post.data = Json{{"instance", "c1"}, {"node", "s1"}};
  const Message question =
      store.messaging().post("Is this invoice right?", "ask", "automation:invoice.check", post);
  RunSummary asking = run("c1", "wf-check", WorkflowStatus::waiting, 20, harbour);
  asking.parked = {ParkedWait{"s1", "WAIT_FOR_EVENT", "wait", asking.startedAt, std::nullopt}};
  _process.asks["c1"] = {{question, std::nullopt}};
  RunSummary failed = run("c2", "wf-check", WorkflowStatus::failed, 90, mill);
  failed.errorMessage = "the note could not be saved";
  // The first step of payment_reminder has a recipient, so this wait is for a reply by email.
  RunSummary mailed = run("p1", "wf-payment_reminder", WorkflowStatus::waiting, 40, mill);
  mailed.parked = {ParkedWait{"s1", "WAIT_FOR_EVENT", "wait", mailed.startedAt, std::nullopt}};
  // The runs of invoice.check alone, for its detail page. The last began 2000 minutes ago, over 33
  // hours, so it lies on an earlier day. The page's list adds the mailed run to them.
  const Runs checks{asking, failed, run("c3", "wf-check", WorkflowStatus::completed, 300, mill),
                    run("c4", "wf-check", WorkflowStatus::completed, 2000, harbour)};
  Runs all = checks;
  all.push_back(mailed);
  store.changed();
  host().shell()->select(sectionKey(Section::Automations));
  settle();
  // Each reader has its own list: "all" feeds the page and "failed" the navigation's badge. They
  // are published after the page has been selected and settled.
  _process.publish("all", all);
  _process.publish("failed", {failed});
  settle();
  ASSERT_NE(element("automations-page"), nullptr);
  ASSERT_NE(element("automations-failed"), nullptr);
  EXPECT_EQ(shoot("automations").size(), QSize(1280, 800));
  // While an import holds the automations back.
  _process.waitsForImport = true;
  store.changed();
  settle();
  ASSERT_NE(element("automations-waiting"), nullptr);
  EXPECT_EQ(shoot("automations-waiting").size(), QSize(1280, 800));
  _process.waitsForImport = false;
  store.changed();
  settle();

  // A point near the card's corner, clear of the controls that may lie at its centre.
  QTest::mouseClick(element("automation invoice.check"), Qt::LeftButton, {}, QPoint(30, 6));
  settle();
  ASSERT_NE(element("automation-detail"), nullptr);
  // The detail page's own list, named after the automation. It is published once that page is
  // open, and the row for "c1" shows that it arrived.
  _process.publish("automation check", checks);
  settle();
  ASSERT_NE(element("run c1"), nullptr);
  EXPECT_EQ(shoot("automation-detail").size(), QSize(1280, 800));
  // The runs, at the end of the page.
  auto* list = element<QScrollArea>("automation-detail");
  ASSERT_NE(list, nullptr);
  // The maximum is right only after the runs have been laid out, which the settle() after the
  // publish sees to.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  settle();
  EXPECT_EQ(shoot("automation-runs").size(), QSize(1280, 800));
}

// A TEST_P body runs only when it is instantiated; this line does so for the two themes.
VEMILOTA_BOTH_THEMES(AutomationsPictures);

}  // namespace
}  // namespace corvanta
