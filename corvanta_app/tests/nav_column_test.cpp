// The navigation column in both themes: the unread badge's number stands
// out from its box, and every entry's icon is drawn in the theme's text
// colour.

#include "nav_column.h"

#include <QtGui/QImage>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>

#include "corvanta_core/messaging/messaging.h"
#include "support/screen_fixture.h"

namespace corvanta {
namespace {

// The relative luminance of a colour, as contrast ratios use it.
double luminance(const QColor& color) {
  // Turns one channel, from 0 to 1, from its sRGB value into linear light, with a straight line
  // near black and a power curve above.
  const auto linear = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so black gives 0 and white gives 1.
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
         0.0722 * linear(color.blueF());
}

// The order of the colours does not matter. Equal colours give 1, black on white 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b) {
  const double first = luminance(a), second = luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

class NavColumnLooks : public testing::PictureTest {
 protected:
  void openShop() {
    const std::filesystem::path folder = _temp.path() / "Shop.vemilota";
    testing::buildApp(folder, testing::shopOps());
    openThroughStart(folder);
    ASSERT_NE(host().shell(), nullptr);
  }
  std::vector<QWidget*> tiles() {
    std::vector<QWidget*> out;
    // The search covers the whole window. A widget without the property reads as false and is
    // passed over.
    for (QWidget* tile : host().findChildren<QWidget*>()) {
      if (tile->property("navTile").toBool() && tile->isVisible()) out.push_back(tile);
    }
    return out;
  }
  // The entry's icon as drawn.
  static QImage iconOf(QWidget& tile) {
    for (QLabel* label : tile.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (!label->pixmap().isNull()) return label->pixmap().toImage();
    }
    // A null image means no label had a picture; the caller has to check for it.
    return {};
  }
};

TEST_P(NavColumnLooks, TheUnreadNumberStandsOutFromItsBadge) {
  openShop();
  host().store()->messaging().post("Stock is low", "notice", "system:stock");
  // The message was posted past the store's own notice, so the badge is looked at after this call.
  host().store()->changed();
  settle();
  auto* badge = element<QLabel>("home-unread");
  ASSERT_NE(badge, nullptr);
  ASSERT_TRUE(badge->isVisible());
  const QImage image = badge->grab().toImage();
  // Inside the padding, clear of the rounded corners.
  const QColor box = image.pixelColor(2, image.height() / 2);
  EXPECT_EQ(box, scheme().primary);
  // Smoothed edges blend into the box, so the strongest pixel is what counts.
  double most = 1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      most = std::max(most, contrast(image.pixelColor(x, y), box));
  }
  EXPECT_GE(most, 3.0) << "the number is hardly visible on its badge";
}

TEST_P(NavColumnLooks, EveryIconTakesTheTextColour) {
  openShop();
  const QColor text = scheme().onSurface;
  const std::vector<QWidget*> entries = tiles();
  // Keeps the loop from passing with few or no entries found.
  ASSERT_GE(entries.size(), 10u);
  for (QWidget* tile : entries) {
    const QImage icon = iconOf(*tile);
    ASSERT_FALSE(icon.isNull()) << tile->objectName().toStdString();
    const testing::Ink ink = testing::inkOf(icon, text);
    // An icon with nothing drawn would have no off-colour pixels either, so it must show some ink
    // first.
    EXPECT_GT(ink.inked, 0) << tile->objectName().toStdString();
    EXPECT_EQ(ink.offColour, 0) << tile->objectName().toStdString();
  }
}

VEMILOTA_BOTH_THEMES(NavColumnLooks);

}  // namespace
}  // namespace corvanta
