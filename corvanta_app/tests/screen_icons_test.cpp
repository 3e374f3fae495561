// The icons of the start screen, the top bar and the outline's head in both
// themes: each is drawn in the colour its place gives its text.

#include <QtGui/QAction>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>

#include <initializer_list>

#include "support/outline_fixture.h"

namespace corvanta {
namespace {

QColor onSurface(const ColorScheme& s) { return s.onSurface; }
QColor onPrimary(const ColorScheme& s) { return s.onPrimary; }
// The top bar's text colour.
QColor onBar(const ColorScheme& s) { return s.dark ? s.onSurface : Ledger::paper(); }

struct IconCase {
  const char* key;
  QColor (*color)(const ColorScheme&);
};

// The icon of a button, or the leading one of a field.
QImage iconOf(QWidget& widget) {
  if (auto* field = qobject_cast<QLineEdit*>(&widget)) {
    const QList<QAction*> actions = field->actions();
    return actions.empty() ? QImage() : actions.front()->icon().pixmap(16, 16).toImage();
  }
  if (auto* button = qobject_cast<QAbstractButton*>(&widget))
    return button->icon().pixmap(16, 16).toImage();
  return {};
}

class ScreenIcons : public testing::OutlineScreens<testing::PictureTest> {
 protected:
  void expectColours(std::initializer_list<IconCase> cases) {
    for (const IconCase& each : cases) {
      auto* widget = element<QWidget>(each.key);
      ASSERT_NE(widget, nullptr) << each.key;
      const QImage icon = iconOf(*widget);
      ASSERT_FALSE(icon.isNull()) << each.key;
      const testing::Ink ink = testing::inkOf(icon, each.color(scheme()));
      EXPECT_GT(ink.inked, 0) << each.key;
      EXPECT_EQ(ink.offColour, 0) << each.key;
    }
  }
};

TEST_P(ScreenIcons, TheStartButtonsTakeTheirTextColour) {
  expectColours({{"open-app", onPrimary}, {"new-app", onSurface}});
}

TEST_P(ScreenIcons, TheTopBarTakesTheBarsTextColour) {
  openOutline();
  expectColours({{"global-search", onBar}, {"open-another-app", onBar}});
}

TEST_P(ScreenIcons, TheOutlineHeadTakesItsButtonsTextColour) {
  openOutline();
  expectColours({{"outline-graph", onSurface},
                 {"graph-fit", onSurface},
                 {"graph-tidy", onSurface},
                 {"graph-new-entity", onPrimary}});
}

VEMILOTA_BOTH_THEMES(ScreenIcons);

}  // namespace
}  // namespace corvanta
