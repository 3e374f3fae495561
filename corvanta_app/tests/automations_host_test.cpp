// The automations page in a real application opened through the host,
// whose own automation process runs: a run starts for a new record while
// the automation is on, and none once its switch has paused it.

#include <QtWidgets/QAbstractButton>

#include <gtest/gtest.h>

#include <chrono>

#include "corvanta_app/automations_page.h"
#include "corvanta_app/shell_navigation.h"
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
};

TEST_F(AutomationsHostTest, APausedAutomationStartsNoRunForANewRecord) {
  const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
  std::vector<OpCall> ops = testing::shopOps();
  ops.push_back(
      {"set_automation", Json{{"entity", "invoice"}, {"name", "tell"}, {"on", "created"}}});
  ops.push_back(
      {"set_step",
       Json{{"automation", "invoice.tell"}, {"action", "notify"}, {"message", "A new invoice"}}});
  testing::buildApp(folder, ops);
  openThroughStart(folder);
  AppStore* store = host().store();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->process(), nullptr) << store->problem().value_or("");
  host().shell()->select(sectionKey(Section::Automations));
  settle();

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

}  // namespace
}  // namespace corvanta
