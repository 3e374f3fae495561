// The real window: screenshots of the start screen and the shell in both
// themes. Under ctest these run on a virtual X display (shots.shell) and the
// pictures land in VEMILOTA_SHOTS; in the offscreen runs they draw the same
// and keep no picture.

#include <QtWidgets/QLabel>

#include "corvanta_app/theme.h"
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

}  // namespace
}  // namespace corvanta
