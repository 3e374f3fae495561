#pragma once
// The application's look, "Ledger": navy and amber, square corners, one
// typeface. Two colour schemes (light and dark) and one routine that makes a
// theme of either; the small upper-case label style; the logo mark.
//
// Threading: the GUI thread (fonts, palettes and style sheets are Qt's
// application-wide state).

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <optional>

class QApplication;
class QPainter;

namespace corvanta {

// The colour roles the screens use.
struct ColorScheme {
  bool dark = false;
  QColor primary, onPrimary;
  QColor primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary;
  QColor secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary;
  QColor tertiaryContainer, onTertiaryContainer;
  QColor error, onError;
  QColor errorContainer, onErrorContainer;
  QColor surface, onSurface;
  QColor surfaceDim, surfaceBright;
  // Lowest to highest.
  QColor containerLowest, containerLow, container, containerHigh, containerHighest;
  // The muted text colour.
  QColor onSurfaceVariant;
  QColor outline, outlineVariant;
  QColor shadow, scrim;
  QColor inverseSurface, onInverseSurface, inversePrimary;
  // The mark of what is current or active.
  QColor amber;
};

// A text style: typeface, size, weight and spacing, and its colour.
struct TextStyle {
  QFont font;
  QColor color;
};

// What a theme decides beyond the colours.
struct Theme {
  ColorScheme scheme;
  // The application-wide style sheet made from the scheme.
  QString styleSheet;
};

enum class ThemeChoice { Light, Dark };

class Ledger {
 public:
  static constexpr const char* kSans = "IBM Plex Sans";
  static constexpr const char* kMono = "IBM Plex Mono";
  // The navy of bars and selected segments.
  static QColor navy() { return QColor(0x14, 0x21, 0x3D); }
  // The light text on navy.
  static QColor paper() { return QColor(0xF6, 0xF7, 0xF9); }
  // The mark's top row, in both themes.
  static QColor markAmber() { return QColor(0xF5, 0xA5, 0x24); }

  static const ColorScheme& lightScheme();
  static const ColorScheme& darkScheme();
  static Theme light();
  static Theme dark();
  // The theme of a colour scheme: the same rules for both schemes.
  static Theme theme(const ColorScheme& scheme);
  static Theme of(ThemeChoice choice) { return choice == ThemeChoice::Dark ? dark() : light(); }
  // The scheme a widget is drawn in: the dark one when its window colour
  // is dark.
  static const ColorScheme& schemeOf(const QWidget& widget);

  // The small upper-case labels' style: 11 points, weight 600, letter
  // spacing 1.1, IBM Plex Sans, in the muted colour. It does not change the
  // case of a text.
  static TextStyle label(const ColorScheme& scheme);
  // The monospace figure style for numbers, dates and code-like text.
  static QFont mono(qreal pointSize);

  // Installs the theme on the whole application: palette, font and style
  // sheet (dialogs included).
  static void apply(QApplication& app, const Theme& theme);

  // Registers the bundled typefaces (IBM Plex Sans and Mono, from the
  // library's resources). Returns false when one of them does not resolve.
  // Safe to call again.
  static bool loadFonts();
};

// The logo mark: a 3 by 3 grid of squares in a 48-unit design box scaled to
// `size`; the top row amber, in the two lower rows the middle square in the
// colour and the outer ones in the colour at 20 % opacity.
void paintLedgerMark(QPainter& painter, qreal size, const QColor& color);

// The mark as a widget, a square of the given size. Without a colour it
// takes the palette's text colour (the theme's on-surface colour).
class LedgerMark final : public QWidget {
 public:
  explicit LedgerMark(int size, std::optional<QColor> color = std::nullopt,
                      QWidget* parent = nullptr);
  // Repaints when the colour changes.
  void setColor(std::optional<QColor> color);
  QColor color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> _color;
};

}  // namespace corvanta
