// The record discussion on an open record page while a chain of
// automations runs in the host's own automation process: three automations
// that each update the record set one another off until the chain's budget
// of runs stops them, and the page shows every run it is given, each line
// in its final state, holding no more widgets than the lines it shows; and
// the record page loads once a turn while notifications keep coming.

#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "corvanta_app/automation_ui.h"
#include "corvanta_app/discussion.h"
#include "corvanta_app/home_page.h"
#include "corvanta_app/record_page.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_process/corv_process.h"
#include "corvanta_process/executors.h"
#include "stenza/instance_summaries.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class DiscussionChainTest : public testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    _pages = withRecordPage(withHomePage({}, withAutomationInbox()), &_platform);
  }

  // The shop with integer fields a, b and c on the invoice, and one
  // automation on updated for each, adding one to it.
  void openBumpingShop() {
    const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
    std::vector<OpCall> ops = testing::shopOps();
    for (const char* name : {"a", "b", "c"}) {
      const std::string automation = std::string("bump_") + name;
      ops.push_back(
          {"set_field", Json{{"entity", "invoice"}, {"name", name}, {"type", "integer"}}});
      ops.push_back(
          {"set_automation", Json{{"entity", "invoice"}, {"name", automation}, {"on", "updated"}}});
      ops.push_back({"set_step", Json{{"automation", "invoice." + automation},
                                      {"action", "update"},
                                      {"values", std::string(name) + " = " + name + " + 1"}}});
    }
    testing::buildApp(folder, ops);
    openThroughStart(folder);
  }

  // A new invoice with a, b and c at 0, open on its page, " again" typed
  // at the end of its note "new".
  void openAnInvoiceAndTypeANote(std::int64_t& id) {
    openBumpingShop();
    AppStore* store = host().store();
    ASSERT_NE(store, nullptr);
    ASSERT_NE(store->process(), nullptr) << store->problem().value_or("");
    id = store->records().save("invoice", Json{{"note", "new"}, {"a", 0}, {"b", 0}, {"c", 0}});
    store->changed();
    host().shell()->openRecord("invoice", id);
    settle();
    auto* note = element<QLineEdit>("input note");
    ASSERT_NE(note, nullptr);
    note->setFocus();
    QTest::keyClicks(note, " again");
  }

  // Runs the loop until a chain set off now is over (the budget's runs
  // take less than ninety seconds of the fake clock).
  void runChain() {
    for (int second = 0; second < 90; ++second) {
      _loop.runFor(std::chrono::seconds(1));
      settle();
    }
  }

  // The record's newest runs, at most `limit`.
  std::vector<stenza::WorkflowInstanceSummary> runsOf(std::int64_t id, int limit) {
    auto* process = dynamic_cast<CorvProcess*>(host().store()->process());
    stenza::InstanceFilter filter;
    filter.correlationKey = "invoice/" + std::to_string(id);
    filter.limit = limit;
    return stenza::readInstanceSummaries(process->runtime().database(), filter);
  }
};

TEST_F(DiscussionChainTest, EveryRunOfAChainAtItsBudgetShowsOnTheOpenRecordPage) {
  std::int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(openAnInvoiceAndTypeANote(id));
  click("record-save");
  runChain();

  // The budget's runs, and one refused run of each automation; the page's
  // list holds the newest 100.
  ASSERT_EQ(runsOf(id, 1000).size(), static_cast<std::size_t>(kMaxChainRuns + 3));
  const std::vector<stenza::WorkflowInstanceSummary> runs = runsOf(id, 100);
  ASSERT_EQ(runs.size(), 100u);
  auto* block = element<RecordDiscussion>("record-discussion");
  ASSERT_NE(block, nullptr);
  std::vector<std::string> shown;
  std::vector<std::string> expected;
  for (QFrame* frame : block->findChildren<QFrame*>()) {
    const std::string key = frame->objectName().toStdString();
    if (key.starts_with("run ") && !frame->isHidden()) shown.push_back(key);
  }
  for (const stenza::WorkflowInstanceSummary& run : runs) {
    expected.push_back("run " + run.id);
    QWidget* line = block->findChild<QWidget*>(QString::fromStdString("run " + run.id));
    ASSERT_NE(line, nullptr) << run.id;
    const std::string state = line->findChild<QLabel*>("run-state")->text().toStdString();
    if (run.status == stenza::WorkflowStatus::failed) {
      EXPECT_EQ(state, "Could not finish: " + chainBudgetRefusal());
    } else {
      EXPECT_EQ(run.status, stenza::WorkflowStatus::completed);
      EXPECT_TRUE(state.starts_with("Done ")) << run.id << ": " << state;
    }
  }
  // Runs of the same microsecond come in no set order.
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  // Lines that changed left the block: what it holds is what it shows (the
  // title, the note row and at most eight widgets a line).
  EXPECT_LE(block->findChildren<QWidget*>().size(), 8 * (runs.size() + 3) + 10);
}

// The chain's writes update the clean page in place: the editors, the title
// and the discussion on show stay, the focus and the caret stay in the
// note, and the values shown are the record's last.
TEST_F(DiscussionChainTest, AChainUpdatesTheOpenRecordPageInPlace) {
  std::int64_t id = 0;
  ASSERT_NO_FATAL_FAILURE(openAnInvoiceAndTypeANote(id));
  AppStore* store = host().store();
  auto* note = element<QLineEdit>("input note");
  click("record-save");
  settle();
  note->setFocus();
  note->setCursorPosition(2);
  std::vector<QWidget*> before;
  const std::vector<std::string> keys = {"input note",       "input a",      "input b",
                                         "input c",          "record-title", "record-save",
                                         "record-discussion"};
  for (const std::string& key : keys) before.push_back(element(key));
  runChain();

  const Json stored = store->records().get("invoice", id)->values;
  ASSERT_GT(stored["a"].get<std::int64_t>(), 30) << "the chain ran";
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(element<QLineEdit>(std::string("input ") + name)->text().toStdString(),
              std::to_string(stored[name].get<std::int64_t>()))
        << name;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(element(keys[i]), before[i]) << keys[i];
  EXPECT_EQ(QApplication::focusWidget(), note);
  EXPECT_EQ(note->cursorPosition(), 2);
  EXPECT_EQ(note->text().toStdString(), "new again");
}

// Notifications of the store that come together, as a chain's writes do,
// load a clean record page at the first and then once on the next turn of
// the event loop; one that comes alone loads it at once.
TEST_F(DiscussionChainTest, NotificationsThatComeTogetherLoadTheRecordPageOnceATurn) {
  openBumpingShop();
  AppStore* store = host().store();
  ASSERT_NE(store, nullptr);
  const std::int64_t id = store->records().save("invoice", Json{{"note", "x0"}});
  host().shell()->openRecord("invoice", id);
  settle();
  const auto noteAfter = [&](const char* note) {
    store->records().save("invoice", Json{{"note", note}}, id);
    store->changed();
    auto* field = element<QLineEdit>("input note");
    return field != nullptr ? field->text().toStdString() : "<none>";
  };
  EXPECT_EQ(noteAfter("x1"), "x1");
  EXPECT_EQ(noteAfter("x2"), "x1");
  EXPECT_EQ(noteAfter("x3"), "x1");
  settle();
  EXPECT_EQ(element<QLineEdit>("input note")->text().toStdString(), "x3");
  settle();
  EXPECT_EQ(noteAfter("x4"), "x4");
}

}  // namespace
}  // namespace corvanta
