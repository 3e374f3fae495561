// The real window: screenshots of the start screen and the shell in both
// themes, and one person's path from "New app" through the empty app's
// outline to its first entity. Under ctest these run on a virtual X display (shots.shell,
// e2e.user_path) and the pictures land in VEMILOTA_SHOTS; in the offscreen
// runs they draw the same and keep no picture.

#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>

#include "corvanta_app/outline_page.h"
#include "corvanta_app/theme.h"
#include "outline_view.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

using base::Json;

class Shots : public testing::PictureTest {};

TEST_P(Shots, StartScreenAndShell) {
  const ColorScheme& scheme = this->scheme();
  const QImage start = shoot("start");
  EXPECT_EQ(start.size(), QSize(1280, 800));
  EXPECT_EQ(start.pixelColor(5, 5), scheme.surface);
  const QWidget* title = element("start-title");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->isVisible());

  const std::filesystem::path folder = _temp.path() / "Corner Shop.vemilota";
  testing::buildApp(folder, testing::shopOps());
  testing::addRecord(folder, "customer", Json{{"name", "Acme"}, {"note", "vip"}});
  openThroughStart(folder);
  ASSERT_NE(host().shell(), nullptr);
  const QImage shell = shoot("shell");
  const QColor bar = GetParam() == ThemeChoice::Dark ? scheme.containerHighest : Ledger::navy();
  EXPECT_EQ(shell.pixelColor(600, 3), bar);
  EXPECT_EQ(shell.pixelColor(100, 400), scheme.containerLow);
  EXPECT_EQ(element<QLabel>("count customer/vip")->text(), "1");
}

VEMILOTA_BOTH_THEMES(Shots);

class UserPath : public testing::ScreenTest {
 protected:
  void SetUp() override {
    testing::ScreenTest::SetUp();
    _pages = withOutlinePage(_pages, _loop);
  }
};

TEST_F(UserPath, ANewAppOpensOnItsOutlineWhereTheFirstEntityIsTypedAndApplied) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host()));
  ASSERT_NE(element("new-app"), nullptr);
  _platform.queue((_temp.path() / "Bakery").string());
  click("new-app");
  _loop.runUntilIdle();
  settle();
  ASSERT_NE(host().store(), nullptr);
  EXPECT_EQ(host().store()->folder(), (_temp.path() / "Bakery.vemilota").string());
  EXPECT_EQ(host().store()->problem(), std::nullopt);
  EXPECT_EQ(element<QLabel>("app-label")->text(), "Bakery");
  auto* stack = element<QStackedWidget>("page-stack");
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->currentWidget()->objectName(), "page outline");
  EXPECT_TRUE(element("nav-hint")->isVisible());
  EXPECT_EQ(element("entity cake"), nullptr);

  auto* page = element<OutlinePage>("outline-page");
  ASSERT_NE(page, nullptr);
  QWidget& view = page->editor().view();
  view.setFocus();
  QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
  for (const char* line : {"", "cake [master]", "  name*", "  price:money"}) {
    // A suggestion left open would take the Return.
    QTest::keyClick(&view, Qt::Key_Escape);
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClicks(&view, line);
  }
  QTest::keyClick(&view, Qt::Key_Escape);
  settle();
  EXPECT_TRUE(page->problems().empty()) << page->problems().front();
  ASSERT_FALSE(page->pending().empty());
  click("outline-apply");
  settle();
  EXPECT_EQ(page->status().rfind("applied ", 0), 0u) << page->status();
  ASSERT_NE(element("entity cake"), nullptr);
  EXPECT_TRUE(element("entity cake")->isVisible());
}

}  // namespace
}  // namespace corvanta
