#include <QtWidgets/QStackedWidget>

#include <filesystem>
#include <string>
#include <utility>

#include "corvanta_app/app_main.h"
#include "corvanta_app/shell.h"
#include "support/memory_secret_store.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

// The program's own wiring: a page left out of appPages would open as the
// shell's "Nothing to show yet".
class AppPagesTest : public testing::ScreenTest {
 protected:
  // The key of the page the page area shows, and whether it is the shell's
  // "Nothing to show yet".
  std::pair<std::string, bool> shown() {
    auto* stack = element<QStackedWidget>("page-stack");
    QWidget* page = stack->currentWidget();
    return {page->objectName().toStdString(),
            page->findChild<QWidget*>("nothing-to-show") != nullptr};
  }

  // Outlives the pages: TearDown closes the host first.
  testing::MemorySecretStore _secrets{_loop};
};

TEST_F(AppPagesTest, EveryEntryOfTheNavigationOpensItsPage) {
  _pages = appPages(_loop, _platform, _secrets);
  EXPECT_TRUE(_pages.record);
  EXPECT_TRUE(_pages.automation);
  EXPECT_TRUE(_pages.automationsBadge);
  EXPECT_TRUE(_pages.agentChat);
  EXPECT_TRUE(_pages.importSpreadsheet);
  const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
  testing::buildApp(folder, testing::shopOps());
  openThroughStart(folder);
  ASSERT_NE(host().shell(), nullptr);
  const struct {
    const char* entry;
    const char* page;
  } cases[] = {
      {"nav-outline", "page outline"},    {"nav-automations", "page automations"},
      {"nav-history", "page history"},    {"nav-archive", "page archive"},
      {"entity invoice", "page invoice"}, {"view customer/vip", "page customer/vip"},
      {"nav-home", "page home"},
  };
  for (const auto& c : cases) {
    click(c.entry);
    settle();
    EXPECT_EQ(shown(), std::make_pair(std::string(c.page), false)) << c.entry;
  }
}

}  // namespace
}  // namespace corvanta
