// The inbox in a real application opened through the host, whose own
// automation process runs: an automation asks, the inbox shows the
// question, and the answer resumes the run, which changes the record.

#include <QtWidgets/QAbstractButton>

#include <gtest/gtest.h>

#include <chrono>

#include "corvanta_app/automation_ui.h"
#include "corvanta_app/home_page.h"
#include "corvanta_app/list_page.h"
#include "corvanta_app/shell_navigation.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Builds the pages as the application does: the inbox sits inside the home page and the rail
// beside the lists. Unlike the other automation tests it has no fake process, so the runs here
// really happen.
class AutomationHostTest : public testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    _pages = withListPage(withHomePage({}, withAutomationInbox()), withAsksRail());
  }
};

TEST_F(AutomationHostTest, AnAnswerFromTheInboxResumesTheRun) {
  const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
  std::vector<OpCall> ops = testing::shopOps();
  // The choice field has to exist before the ask step that offers its options.
  ops.push_back({"set_field", Json{{"entity", "invoice"},
                                   {"name", "terms"},
                                   {"type", "choice"},
                                   {"options", Json::array({"net_30", "cash"})}}});
  ops.push_back(
      {"set_automation", Json{{"entity", "invoice"}, {"name", "check"}, {"on", "created"}}});
  ops.push_back({"set_step", Json{{"automation", "invoice.check"},
                                  {"action", "ask"},
                                  {"message", "Which terms?"},
                                  {"choose", "terms"}}});
  // This step comes after the question, so its value in the note proves that the run went on past
  // the answer.
  ops.push_back({"set_step", Json{{"automation", "invoice.check"},
                                  {"action", "update"},
                                  {"values", "note = 'answered'"}}});
  testing::buildApp(folder, ops);
  openThroughStart(folder);
  AppStore* store = host().store();
  ASSERT_NE(store, nullptr);
  // On failure the store's own problem text is printed, if there is one.
  ASSERT_NE(store->process(), nullptr) << store->problem().value_or("");
  // Without summaries the shell starts on the first list.
  host().shell()->select(sectionKey(Section::Home));
  const std::int64_t id = store->records().save("invoice", Json{{"note", "new"}});
  store->changed();
  // Saving the record only starts things off. The process needs the loop to run before the
  // question is in the inbox, and the answer further down needs the same.
  _loop.runFor(std::chrono::seconds(2));
  const std::vector<InboxItem> asks = store->messaging().inbox(10, "ask");
  ASSERT_EQ(asks.size(), 1u);
  const std::string question = asks[0].message.id;
  // The invoice list shows the question in its rail too.
  host().shell()->select("invoice");
  settle();
  ASSERT_NE(element("rail ask " + question), nullptr);
  // Back to the home page, since the answer is to be given in the inbox and not in the rail.
  host().shell()->select(sectionKey(Section::Home));
  settle();
  QWidget* card = element("ask " + question);
  ASSERT_NE(card, nullptr);
  auto* cash = card->findChild<QAbstractButton*>("choose cash");
  ASSERT_NE(cash, nullptr);
  ASSERT_TRUE(cash->isEnabled());
  QTest::mouseClick(cash, Qt::LeftButton);
  _loop.runFor(std::chrono::seconds(2));
  settle();

  const std::optional<RowData> row = store->records().get("invoice", id);
  ASSERT_TRUE(row.has_value());
  // The terms come from the chosen button, the note from the step that ran afterwards.
  EXPECT_EQ((*row)["terms"], "cash");
  EXPECT_EQ((*row)["note"], "answered");
  // An answered question leaves the inbox, and nothing was reported to the person.
  EXPECT_EQ(element("ask " + question), nullptr);
  EXPECT_EQ(host().shell()->message(), "");
}

}  // namespace
}  // namespace corvanta
