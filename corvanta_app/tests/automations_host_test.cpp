// The automations page in a real application opened through the host,
// whose own automation process runs: a run starts for a new record while
// the automation is on, and none once its switch has paused it; while an
// import holds the writer the page says that the automations wait, and what
// came due runs once the import has been committed or cancelled.

#include <QtWidgets/QAbstractButton>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "corvanta_app/automations_page.h"
#include "corvanta_app/shell_navigation.h"
#include "corvanta_core/data/import_job.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class AutomationsHostTest : public testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    _pages = withAutomationsPage({});
  }
  std::size_t notices(AppStore& store) { return store.messaging().inbox(50, "notice").size(); }
  // Opens the shop with an automation that posts a notice for each new
  // invoice, on the automations page.
  AppStore* openShopWithNotice() {
    const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
    std::vector<OpCall> ops = testing::shopOps();
    ops.push_back(
        {"set_automation", Json{{"entity", "invoice"}, {"name", "tell"}, {"on", "created"}}});
    ops.push_back(
        {"set_step",
         Json{{"automation", "invoice.tell"}, {"action", "notify"}, {"message", "A new invoice"}}});
    testing::buildApp(folder, ops);
    openThroughStart(folder);
    host().shell()->select(sectionKey(Section::Automations));
    settle();
    return host().store();
  }
  // An import of bolts, nuts and screws in slices of one row, still running
  // after its first slice.
  std::unique_ptr<ImportJob> openImport(AppStore& store) {
    const std::filesystem::path file = _temp.path() / "parts.csv";
    std::ofstream(file) << "name,size\nbolt,3\nnut,2\nscrew,4\n";
    ImportJobOptions slices;
    slices.sliceRows = 1;
    slices.chunkRows = 1;
    std::unique_ptr<ImportJob> job =
        ImportJob::start(store.app(), Json{{"path", file.string()}}, "import parts.csv", slices);
    EXPECT_TRUE(job->step());
    return job;
  }
  void waitThroughAnImport(bool commit) {
    AppStore* opened = openShopWithNotice();
    ASSERT_NE(opened, nullptr);
    AppStore& store = *opened;
    ASSERT_NE(store.process(), nullptr) << store.problem().value_or("");
    ASSERT_EQ(waitingLine(), nullptr);
    store.records().save("invoice", Json{{"note", "during"}});
    std::unique_ptr<ImportJob> job = openImport(store);
    _loop.runFor(std::chrono::seconds(2));
    settle();
    QLabel* waiting = waitingLine();
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->text(), "Automations are waiting for the import to end");
    EXPECT_EQ(element("automations-note"), nullptr);
    EXPECT_EQ(notices(store), 0u);

    if (commit) {
      while (job->step()) {
      }
      ASSERT_TRUE(job->result().results.front().ok) << job->result().results.front().text;
    } else {
      job->cancel();
    }
    job.reset();
    store.changed();
    _loop.runFor(std::chrono::seconds(2));
    settle();
    EXPECT_EQ(waitingLine(), nullptr);
    EXPECT_EQ(notices(store), 1u);
    EXPECT_EQ(host().shell()->message(), "");
  }
  // The page's waiting line when it is shown.
  QLabel* waitingLine() {
    auto* line = element<QLabel>("automations-waiting");
    return line != nullptr && line->isVisible() ? line : nullptr;
  }
};

TEST_F(AutomationsHostTest, APausedAutomationStartsNoRunForANewRecord) {
  AppStore* store = openShopWithNotice();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->process(), nullptr) << store->problem().value_or("");

  store->records().save("invoice", Json{{"note", "on"}});
  store->changed();
  _loop.runFor(std::chrono::seconds(2));
  settle();
  ASSERT_EQ(notices(*store), 1u);
  QWidget* status = element("status invoice.tell");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->findChildren<QLabel*>().at(0)->text().startsWith("Last ran "));

  auto* toggle = qobject_cast<QAbstractButton*>(element("switch invoice.tell"));
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(toggle->isChecked());
  QTest::mouseClick(toggle, Qt::LeftButton);
  _loop.runFor(std::chrono::seconds(1));
  settle();
  ASSERT_TRUE(store->model().entity("invoice")->automation("tell")->paused);
  toggle = qobject_cast<QAbstractButton*>(element("switch invoice.tell"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->isChecked());

  store->records().save("invoice", Json{{"note", "off"}});
  store->changed();
  _loop.runFor(std::chrono::seconds(2));
  settle();
  EXPECT_EQ(notices(*store), 1u);
  EXPECT_EQ(host().shell()->message(), "");
}

// An invoice's event is pending when the import starts: the page says the
// automations wait, and nothing runs or fails until the import ends.
TEST_F(AutomationsHostTest, WhileAnImportRunsThePageSaysTheAutomationsWaitUntilItIsCommitted) {
  waitThroughAnImport(true);
}

TEST_F(AutomationsHostTest, WhileAnImportRunsThePageSaysTheAutomationsWaitUntilItIsCancelled) {
  waitThroughAnImport(false);
}

}  // namespace
}  // namespace corvanta
