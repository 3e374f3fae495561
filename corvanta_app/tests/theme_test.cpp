/*
 * Checks the theme by what Qt makes of it: resolved font families, scheme and style sheet colours,
 * and pixels read back from drawn images. The mark is compared by exact colour and alpha at chosen
 * pixels, the check box by how many pixels differ clearly in lightness from the surface. All tests
 * share one application and its theme, so the test that applies other themes ends by applying the
 * light one.
 */
#include "corvanta_app/theme.h"

#include <QtGui/QFontInfo>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QStyleOption>

#include <cstdlib>

#include "support/screen_fixture.h"

namespace corvanta {
namespace {

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }

  // The mark drawn on a transparent square.
  static QImage mark(int size, const QColor& color) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; without the fill, the checks for alpha 0 would read
    // garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintLedgerMark(painter, size, color);
    return image;
  }
};

TEST_F(ThemeTest, BothBundledTypefacesResolve) {
  EXPECT_TRUE(Ledger::loadFonts());
  // QFontInfo reports the font actually used, so a typeface that failed to load shows up as its
  // fallback's family.
  EXPECT_EQ(QFontInfo(QFont(Ledger::kSans)).family(), "IBM Plex Sans");
  EXPECT_EQ(QFontInfo(Ledger::mono(12)).family(), "IBM Plex Mono");
  EXPECT_TRUE(QFontInfo(Ledger::mono(12)).fixedPitch());
}

TEST_F(ThemeTest, TheSchemesAndTheLabelStyle) {
  EXPECT_EQ(Ledger::lightScheme().amber, QColor("#F5A524"));
  EXPECT_EQ(Ledger::darkScheme().amber, QColor("#DD9F3C"));
  EXPECT_EQ(Ledger::lightScheme().primary, QColor("#14213D"));
  EXPECT_EQ(Ledger::darkScheme().surface, QColor("#0E1525"));
  EXPECT_EQ(Ledger::darkScheme().containerHighest, QColor("#24304E"));
  const TextStyle label = Ledger::label(Ledger::lightScheme());
  EXPECT_EQ(label.font.family(), "IBM Plex Sans");
  EXPECT_EQ(label.font.pointSizeF(), 11);
  EXPECT_EQ(label.font.weight(), QFont::DemiBold);
  // Qt keeps letter spacing in 1/64 of a point.
  EXPECT_NEAR(label.font.letterSpacing(), 1.1, 1.0 / 64);
  EXPECT_EQ(label.color, QColor("#4A5568"));
  EXPECT_EQ(Ledger::label(Ledger::darkScheme()).color, QColor("#A6B0C3"));
  // contains() is case-sensitive, and the style sheets hold the hex digits in lower case.
  EXPECT_TRUE(Ledger::light().styleSheet.contains("#f5a524"));
  EXPECT_TRUE(Ledger::dark().styleSheet.contains("#dd9f3c"));
}

// Squares 11 wide at 5, 18.5 and 32 of 48 units: whole pixels inside and
// outside each edge, at size 48 and at half of it.
TEST_F(ThemeTest, TheMarkKeepsItsGridAtEverySize) {
  const QColor ink("#14213D");
  const QImage big = mark(48, ink);
  // At 48 a unit is one pixel: the first square runs from 5 to 16, so pixels 5 to 15 are filled
  // and 16 is empty.
  EXPECT_EQ(big.pixelColor(5, 5), QColor("#F5A524"));
  EXPECT_EQ(big.pixelColor(15, 15), QColor("#F5A524"));
  EXPECT_EQ(big.pixelColor(16, 10).alpha(), 0);
  EXPECT_EQ(big.pixelColor(4, 10).alpha(), 0);
  // The middle square runs from 18.5 to 29.5. Pixels 18 and 29 are half covered and not checked;
  // 19 and 28 lie wholly inside, 17 and 30 outside.
  EXPECT_EQ(big.pixelColor(19, 19), ink);
  EXPECT_EQ(big.pixelColor(28, 40), ink);
  EXPECT_EQ(big.pixelColor(30, 40).alpha(), 0);
  EXPECT_EQ(big.pixelColor(17, 40).alpha(), 0);
  // The last square covers pixels 32 to 42 at a fifth of full opacity: 0.2 * 255 = 51.
  EXPECT_EQ(big.pixelColor(32, 32).alpha(), 51);
  EXPECT_EQ(big.pixelColor(42, 42).alpha(), 51);
  EXPECT_EQ(big.pixelColor(43, 42).alpha(), 0);
  EXPECT_EQ(big.pixelColor(5, 32).alpha(), 51);

  // At 24 the edges halve: 2.5 to 8, 9.25 to 14.75 and 16 to 21.5. Whole pixels are thus 3 to 7,
  // 10 to 13 and 16 to 20, and the partly covered 2, 9, 14 and 21 are avoided as columns.
  const QImage small = mark(24, QColor("#E8EBF1"));
  EXPECT_EQ(small.pixelColor(3, 3), QColor("#F5A524"));
  EXPECT_EQ(small.pixelColor(7, 7), QColor("#F5A524"));
  EXPECT_EQ(small.pixelColor(8, 7).alpha(), 0);
  EXPECT_EQ(small.pixelColor(10, 10), QColor("#E8EBF1"));
  EXPECT_EQ(small.pixelColor(15, 15).alpha(), 0);
  EXPECT_EQ(small.pixelColor(16, 16).alpha(), 51);
  EXPECT_EQ(small.pixelColor(20, 20).alpha(), 51);
  EXPECT_EQ(small.pixelColor(22, 21).alpha(), 0);
}

// A box, ticked or not, stands out from the window behind it on both
// schemes: the platform's own unticked box all but vanishes on the dark one.
TEST_F(ThemeTest, ACheckBoxShowsOnBothSchemes) {
  for (const Theme& theme : {Ledger::dark(), Ledger::light()}) {
    Ledger::apply(*qApp, theme);
    QCheckBox box("Add fields for colour");
    box.resize(box.sizeHint());
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator =
        box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    // An empty indicator would pass below with 0 >= 0, so a real size is required first.
    ASSERT_GT(indicator.width(), 8);
    for (const bool ticked : {false, true}) {
      box.setChecked(ticked);
      const QImage image = box.grab().toImage();
      int standingOut = 0;
      for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
        for (int x = indicator.left(); x <= indicator.right(); ++x) {
          const int apart =
              std::abs(image.pixelColor(x, y).lightness() - theme.scheme.surface.lightness());
          if (apart >= 80) ++standingOut;
        }
      }
      // The bound is about half an outline: a box 16 by 16 needs 32 pixels that stand out, and a
      // one-pixel outline alone has 60.
      EXPECT_GE(standingOut, 2 * indicator.width())
          << (theme.scheme.dark ? "dark" : "light") << (ticked ? ", ticked" : ", not ticked");
    }
  }
  Ledger::apply(*qApp, Ledger::light());
}

TEST_F(ThemeTest, TheMarkWidgetFollowsItsColour) {
  LedgerMark widget(20);
  EXPECT_EQ(widget.size(), QSize(20, 20));
  // Until a colour is set, the widget takes the palette's text colour.
  EXPECT_EQ(widget.color(), widget.palette().color(QPalette::WindowText));
  widget.setColor(QColor("#F6F7F9"));
  EXPECT_EQ(widget.color(), QColor("#F6F7F9"));
  QImage shot = widget.grab().toImage();
  // At size 20 the first square spans about 2.1 to 6.7, so pixel 3 is wholly inside. It stays
  // amber whatever colour the widget is given.
  EXPECT_EQ(shot.pixelColor(3, 3), QColor("#F5A524"));
}

}  // namespace
}  // namespace corvanta
