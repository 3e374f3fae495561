#include "corvanta_app/host.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>

#include <fstream>

#include "corvanta_app/app_store_scope.h"
#include "corvanta_core/records/records.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

// Outer blanks are trimmed first. The comparison is case-sensitive, so "Shop.VEMILOTA" gets a
// second suffix; another extension is kept, and a suffix on a parent folder does not count.
TEST(AppFolderFor, AddsTheSuffixUnlessTheLastSegmentEndsInIt) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"  Shop \n", "Shop.vemilota"},
      {"Shop.vemilota", "Shop.vemilota"},
      {"Shop.VEMILOTA", "Shop.VEMILOTA.vemilota"},
      {"shop.old", "shop.old.vemilota"},
      {"/home/a/My App", "/home/a/My App.vemilota"},
      {"/home/a.vemilota/shop", "/home/a.vemilota/shop.vemilota"},
  };
  for (const auto& c : cases) EXPECT_EQ(appFolderFor(c.path), c.folder) << c.path;
}

class HostTest : public testing::ScreenTest {
 protected:
  // A missing label and a hidden one both give "", so a test that expects no error first checks
  // that the start screen is there.
  std::string errorShown() {
    auto* error = element<QLabel>("start-error");
    if (error == nullptr || error->isHidden()) return "";
    return error->text().toStdString();
  }
};

TEST_F(HostTest, NewAppCreatesTheFolderWithTheSuffixAndOpensItsShell) {
  const std::filesystem::path chosen = _temp.path() / "My App";
  _platform.queue(chosen.string());
  click("new-app");
  settle();
  EXPECT_EQ(_platform.asked, (std::vector<std::string>{"save: My App / Create"}));
  const std::string folder = chosen.string() + ".vemilota";
  ASSERT_NE(host().store(), nullptr);
  EXPECT_EQ(host().store()->folder(), folder);
  EXPECT_TRUE(std::filesystem::exists(folder + "/app.db"));
  EXPECT_EQ(element("start-screen"), nullptr);
  ASSERT_NE(element("shell"), nullptr);
  EXPECT_EQ(element<QLabel>("app-label")->text(), "My App");
  EXPECT_EQ(host().windowTitle(), "Vemilota");
}

TEST_F(HostTest, NewAppOverAnExistingAppOpensItWithItsData) {
  const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
  testing::buildApp(folder, testing::shopOps());
  testing::addRecord(folder, "customer", Json{{"name", "Acme"}});
  // The answer lacks the suffix; once it is added, the path is that of the folder built above. The
  // count of 1 shows that its data was kept.
  _platform.queue((_temp.path() / "Shop").string());
  click("new-app");
  ASSERT_NE(host().store(), nullptr);
  EXPECT_EQ(host().store()->folder(), folder.string());
  EXPECT_EQ(host().store()->records().count(*host().store()->model().entity("customer")), 1);
}

TEST_F(HostTest, FailuresStayOnTheStartScreenUntilALaterSuccessClearsThem) {
  const std::filesystem::path file = _temp.path() / "Taken.vemilota";
  // A plain file occupies the path the new folder would need, so creating it must fail. The
  // temporary stream closes at the end of the statement, before the click.
  std::ofstream(file) << "not a folder";
  _platform.queue((_temp.path() / "Taken").string());
  click("new-app");
  EXPECT_EQ(host().store(), nullptr);
  const std::string created = errorShown();
  EXPECT_EQ(created.rfind("Could not create " + file.string() + ": ", 0), 0u) << created;
  // The message must be longer than its prefix, which means that a reason follows it.
  EXPECT_GT(created.size(), ("Could not create " + file.string() + ": ").size());

  // A plain file is no folder an engine can open.
  _platform.queue(file.string());
  click("open-app");
  EXPECT_EQ(host().store(), nullptr);
  const std::string opened = errorShown();
  EXPECT_EQ(opened.rfind("Could not open " + file.string() + ": ", 0), 0u) << opened;
  EXPECT_EQ(host().errorText(), opened);

  // Cancelling changes nothing.
  _platform.queue(std::nullopt);
  click("open-app");
  EXPECT_EQ(errorShown(), opened);

  // A folder without the suffix opens as an application.
  const std::filesystem::path plain = _temp.path() / "plain";
  std::filesystem::create_directories(plain);
  openThroughStart(plain);
  ASSERT_NE(host().store(), nullptr);
  EXPECT_FALSE(host().errorText().has_value());
  click("open-another-app");
  settle();
  ASSERT_NE(element("start-screen"), nullptr);
  EXPECT_EQ(errorShown(), "");
  // The cancelled dialog counts among the four.
  EXPECT_EQ(_platform.asked.size(), 4u);
}

TEST_F(HostTest, ANewAppAnswerAfterTheStartScreenWentDoesNothing) {
  const std::filesystem::path first = _temp.path() / "First.vemilota";
  // No answer is queued, so the request stays open while another application is opened. Its late
  // answer must neither switch the store nor create a folder.
  click("new-app");
  openThroughStart(first);
  ASSERT_NE(host().store(), nullptr);
  _platform.answerHeld((_temp.path() / "Late").string());
  EXPECT_EQ(host().store()->folder(), first.string());
  EXPECT_FALSE(std::filesystem::exists(_temp.path() / "Late.vemilota"));
}

TEST_F(HostTest, AnOpenedAppRunsItsAutomations) {
  const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
  testing::buildApp(folder, testing::shopOps());
  openThroughStart(folder);
  AppStore* store = host().store();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->process(), nullptr) << store->problem().value_or("");
  const std::int64_t id = store->records().save("customer", Json{{"name", "Acme"}});
  store->changed();
  // The automation does its work on the loop after the save, so the loop gets time to run and the
  // row is then read afresh.
  _loop.runFor(std::chrono::seconds(2));
  const std::optional<RowData> row = store->records().get("customer", id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["note"], "welcomed");
}

TEST_F(HostTest, ReopeningTheFolderJustLeftRunsItsAutomationsThere) {
  const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
  testing::buildApp(folder, testing::shopOps());
  _platform.queue(folder.string());
  click("open-app");
  // The automation start has begun and its answer is still on the loop.
  _loop.processDue();
  // Leaves while that answer is pending; the same folder must then open again with its automations
  // running and no problem reported.
  click("open-another-app");
  settle();
  openThroughStart(folder);
  AppStore* store = host().store();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->problem(), std::nullopt);
  EXPECT_NE(store->process(), nullptr);
}

TEST_F(HostTest, TheScopeGivesTheOpenStoreToEveryScreenAndDialog) {
  EXPECT_THROW(AppStoreScope::of(&host()), std::logic_error);
  openThroughStart(_temp.path() / "Shop.vemilota");
  AppStore* store = host().store();
  ASSERT_NE(store, nullptr);
  QWidget* page = element("page-stack");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(&AppStoreScope::of(page), store);
  // The dialog is a window of its own, but its parent is the page, and that is enough for it to
  // find the same store.
  auto* dialog = new QDialog(page);
  EXPECT_EQ(&AppStoreScope::of(dialog), store);

  AppStoreScope* scope = AppStoreScope::find(page);
  std::vector<AppStore*> heard;
  scope->depend([&](AppStore* now) { heard.push_back(now); });
  // Neither registering nor setting the store already in place calls the listener; closing the
  // application then calls it once, with null.
  scope->setStore(store);
  EXPECT_TRUE(heard.empty());
  click("open-another-app");
  EXPECT_EQ(heard, (std::vector<AppStore*>{nullptr}));
  EXPECT_THROW(AppStoreScope::of(&host()), std::logic_error);
}

}  // namespace
}  // namespace corvanta
