/*
 * Builds the application's look from one table of colours per scheme. makeLight and makeDark fill
 * the tables, styleSheetOf turns a table into style sheet text, and Ledger::apply installs the
 * style, palette, font and sheet on the application. LedgerStyle paints check boxes and
 * non-editable drop-downs itself. Painting code finds its scheme again through schemeOf, which
 * reads the palette's window colour, so the palette set by apply is the link between the two.
 * loadFonts registers the bundled faces, and LedgerMark is a small widget around paintLedgerMark.
 */
#include "corvanta_app/theme.h"

#include <QtCore/QStringList>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QStyleOption>

#include <algorithm>
#include <array>

#include "line_icons.h"

// Resources of a static library are registered by name, outside any
// namespace.
static void registerLedgerFonts() { Q_INIT_RESOURCE(ledger_fonts); }

namespace corvanta {
namespace {

// Takes 0xRRGGBB and fills in full opacity: 0x14213D becomes 0xFF14213D.
QColor rgb(unsigned value) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | value)); }

// Many colours come with the ink that lies on them, and styleSheetOf uses them as such pairs, so
// change both together to keep text readable. The surface must keep a lightness of at least 128,
// because apply makes it the window colour and schemeOf tells the schemes apart by it.
ColorScheme makeLight() {
  ColorScheme s;
  s.dark = false;
  s.primary = rgb(0x14213D), s.onPrimary = rgb(0xF6F7F9);
  s.primaryContainer = rgb(0xFDEBC8), s.onPrimaryContainer = rgb(0x14213D);
  s.secondary = rgb(0x8A5A00), s.onSecondary = rgb(0xFFFFFF);
  s.secondaryContainer = rgb(0xF5A524), s.onSecondaryContainer = rgb(0x14213D);
  s.tertiary = rgb(0x8A5A00), s.onTertiary = rgb(0xFFFFFF);
  s.tertiaryContainer = rgb(0xFDEBC8), s.onTertiaryContainer = rgb(0x14213D);
  s.error = rgb(0xB42318), s.onError = rgb(0xFFFFFF);
  s.errorContainer = rgb(0xFDE7E4), s.onErrorContainer = rgb(0x7A1A10);
  s.surface = rgb(0xFFFFFF), s.onSurface = rgb(0x14213D);
  s.surfaceDim = rgb(0xE1E5EC), s.surfaceBright = rgb(0xFFFFFF);
  s.containerLowest = rgb(0xFFFFFF), s.containerLow = rgb(0xF6F7F9), s.container = rgb(0xF1F3F6);
  s.containerHigh = rgb(0xE9ECF1), s.containerHighest = rgb(0xE1E5EC);
  s.onSurfaceVariant = rgb(0x4A5568);
  s.outline = rgb(0x14213D), s.outlineVariant = rgb(0xC9CED8);
  s.shadow = rgb(0x0B1428), s.scrim = rgb(0x0B1428);
  s.inverseSurface = rgb(0x14213D), s.onInverseSurface = rgb(0xF6F7F9);
  s.inversePrimary = rgb(0xF5A524);
  s.amber = rgb(0xF5A524);
  return s;
}

// Here the surface must stay below a lightness of 128 for schemeOf to recognise the scheme.
// 0x0E1525 gives about 25, midway between its smallest channel, 14, and its largest, 37.
ColorScheme makeDark() {
  ColorScheme s;
  s.dark = true;
  s.primary = rgb(0xDD9F3C), s.onPrimary = rgb(0x14213D);
  s.primaryContainer = rgb(0x3D3013), s.onPrimaryContainer = rgb(0xFDEBC8);
  s.secondary = rgb(0xDD9F3C), s.onSecondary = rgb(0x14213D);
  s.secondaryContainer = rgb(0xDD9F3C), s.onSecondaryContainer = rgb(0x14213D);
  s.tertiary = rgb(0xDD9F3C), s.onTertiary = rgb(0x14213D);
  s.tertiaryContainer = rgb(0x3D3013), s.onTertiaryContainer = rgb(0xFDEBC8);
  s.error = rgb(0xFF8A7A), s.onError = rgb(0x3B0A05);
  s.errorContainer = rgb(0x5A1810), s.onErrorContainer = rgb(0xFFDAD4);
  s.surface = rgb(0x0E1525), s.onSurface = rgb(0xE8EBF1);
  s.surfaceDim = rgb(0x0A101D), s.surfaceBright = rgb(0x263250);
  s.containerLowest = rgb(0x0A101D), s.containerLow = rgb(0x121A2D), s.container = rgb(0x172138);
  s.containerHigh = rgb(0x1D2843), s.containerHighest = rgb(0x24304E);
  s.onSurfaceVariant = rgb(0xA6B0C3);
  s.outline = rgb(0x8893A8), s.outlineVariant = rgb(0x2C3857);
  s.shadow = rgb(0x000000), s.scrim = rgb(0x000000);
  s.inverseSurface = rgb(0xE8EBF1), s.onInverseSurface = rgb(0x14213D);
  s.inversePrimary = rgb(0x14213D);
  s.amber = rgb(0xDD9F3C);
  return s;
}

// name() leaves out the alpha, so a translucent colour needs the rgba form with alpha from 0 to
// 255. The light scheme's onSurface at 0.38 becomes "rgba(20, 33, 61, 97)".
QString css(const QColor& color) {
  if (color.alpha() == 255) return color.name();
  return QString("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

// Replaces the alpha outright, on a scale from 0 to 1; it does not multiply what the colour
// already had.
QColor withAlpha(QColor color, qreal opacity) {
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

// The rules of the theme, one string per widget family, filled from the
// scheme's colours.
QString styleSheetOf(const ColorScheme& s) {
  // The bar leaves the scheme's own colours in the light theme and is a raised container in the
  // dark one. The choice of focus colour is repeated in drawDropDownFrame, so a change here needs
  // the same change there, or drop-downs will show another focus colour than text inputs.
  const QColor bar = s.dark ? s.containerHighest : Ledger::navy();
  const QColor onBar = s.dark ? s.onSurface : Ledger::paper();
  const QColor focus = s.dark ? s.primary : s.amber;
  // Order matters below: of two matching rules that are equally specific, the later one wins. An
  // attribute such as [filled] and a state such as :disabled weigh the same, while an object name
  // outweighs both.
  QStringList rules;
  rules << QString("QWidget#host, QWidget#start-screen { background: %1; color: %2; }")
               .arg(css(s.surface), css(s.onSurface));
  rules << QString(
               "QPushButton { border: 1px solid %1; border-radius: 2px; color: %2; "
               "background: transparent; padding: 6px 14px; font-size: 13.5pt; "
               "font-weight: 600; }")
               .arg(css(s.outline), css(s.onSurface));
  rules << QString("QPushButton[filled=\"true\"] { background: %1; color: %2; border: none; }")
               .arg(css(s.primary), css(s.onPrimary));
  // Coming after the filled rule and weighing the same, this one would give a disabled filled
  // button a border again. The next rule, with both attribute and state, takes it away.
  rules << QString("QPushButton:disabled { color: %1; border: 1px solid %2; }")
               .arg(css(withAlpha(s.onSurface, 0.38)), css(withAlpha(s.onSurface, 0.12)));
  rules << QString(
               "QPushButton[filled=\"true\"]:disabled { background: %1; color: %2; border: "
               "none; }")
               .arg(css(withAlpha(s.onSurface, 0.12)), css(withAlpha(s.onSurface, 0.38)));
  // This rule follows the plain :disabled one and would win over it, so without the tonal rule for
  // :disabled a disabled tonal button would look enabled.
  rules << QString("QPushButton[tonal=\"true\"] { background: %1; color: %2; border: none; }")
               .arg(css(s.secondaryContainer), css(s.onSecondaryContainer));
  rules << QString(
               "QPushButton[tonal=\"true\"]:disabled { background: %1; color: %2; border: none; }")
               .arg(css(withAlpha(s.onSurface, 0.12)), css(withAlpha(s.onSurface, 0.38)));
  rules << QString("QLineEdit { border: 1px solid %1; border-radius: 2px; padding: 4px 6px; }")
               .arg(css(s.outline));
  rules << QString("QLineEdit:focus { border: 2px solid %1; }").arg(css(focus));
  rules << QString("QLineEdit:disabled { border: 1px solid %1; }").arg(css(s.outlineVariant));
  rules << QString("QLabel[role=\"error\"] { color: %1; }").arg(css(s.error));
  rules << QString("QLabel[role=\"muted\"] { color: %1; font-size: 9pt; }")
               .arg(css(s.onSurfaceVariant));
  rules << QString(
               "QLabel[role=\"count\"] { background: %1; color: %2; font-size: 9pt; "
               "border-radius: 2px; padding: 0px 5px; }")
               .arg(css(s.primary), css(s.onPrimary));
  rules << QString("QLabel[role=\"headline\"] { font-size: 22pt; font-weight: 600; }");
  rules << QString("QFrame#top-bar { background: %1; }").arg(css(bar));
  rules << QString("QFrame#top-bar QLabel { color: %1; }").arg(css(onBar));
  rules << QString(
               "QFrame#top-bar QPushButton, QFrame#top-bar QToolButton { color: %1; "
               "border: 1px solid %2; border-radius: 2px; background: transparent; "
               "padding: 4px 10px; }")
               .arg(css(onBar), css(withAlpha(onBar, 0.5)));
  // %1 stands twice on purpose: arg() replaces each occurrence of a marker, so the ground and the
  // border get the same colour.
  rules << QString(
               "QFrame#top-bar QPushButton[active=\"true\"] { background: %1; color: %2; "
               "border: 1px solid %1; }")
               .arg(css(s.amber), css(Ledger::navy()));
  // The field's ground is the bar's own ink at 8 percent, so it sets itself off from the bar in
  // both schemes.
  rules << QString(
               "QLineEdit#global-search { background: %1; color: %2; border: 1px solid "
               "transparent; min-height: 24px; }")
               .arg(css(withAlpha(onBar, 0.08)), css(onBar));
  rules << QString("QLineEdit#global-search:focus { border: 2px solid %1; }").arg(css(s.amber));
  rules << QString(
               "QListWidget#global-search-results { background: %1; color: %2; border: 1px "
               "solid %3; }")
               .arg(css(s.surface), css(s.onSurface), css(s.outline));
  rules << QString(
               "QListWidget#global-search-results::item:selected { background: %1; color: %2; "
               "}")
               .arg(css(s.primaryContainer), css(s.onPrimaryContainer));
  rules << QString("QFrame#nav-column { background: %1; }").arg(css(s.containerLow));
  rules << QString("QFrame#nav-column QLabel { color: %1; }").arg(css(s.onSurface));
  rules << QString(
      "QScrollArea#nav-groups, QWidget#nav-groups-content { background: transparent; }");
  rules << QString("QFrame#nav-column QLabel[role=\"muted\"] { color: %1; }")
               .arg(css(s.onSurfaceVariant));
  // The column's label colour above would outrank the count's own.
  rules << QString("QFrame#nav-column QLabel[role=\"count\"] { color: %1; }").arg(css(s.onPrimary));
  // The transparent left border holds the 3 pixels of the selection bar, so a tile's content does
  // not move sideways when the next rule colours it.
  rules << QString(
      "QFrame[navTile=\"true\"] { background: transparent; border: none; "
      "border-left: 3px solid transparent; }");
  rules << QString(
               "QFrame[navTile=\"true\"][selected=\"true\"] { background: %1; border-left: 3px "
               "solid %2; border-top: 1px solid %3; border-bottom: 1px solid %3; }")
               .arg(css(s.surface), css(s.amber), css(s.outlineVariant));
  // The focused entry is ringed; the bar on its left stays the selection's.
  rules << QString(
               "QFrame[navTile=\"true\"]:focus { border-top: 1px solid %1; border-bottom: 1px "
               "solid %1; border-right: 1px solid %1; }")
               .arg(css(focus));
  rules << QString("QFrame#page-area, QStackedWidget#page-stack { background: %1; }")
               .arg(css(s.surface));
  rules << QString("QFrame#agent-panel { background: %1; border-left: 1px solid %2; }")
               .arg(css(s.surface), css(s.outlineVariant));
  rules << QString(
               "QLabel[role=\"snack\"] { background: %1; color: %2; border-radius: 2px; "
               "font-size: 10pt; }")
               .arg(css(s.inverseSurface), css(s.onInverseSurface));
  rules << QString(
               "QFrame[card=\"true\"] { background: %1; border: 1px solid %2; "
               "border-radius: 2px; }")
               .arg(css(s.containerLowest), css(s.outlineVariant));
  rules << QString("QFrame[card=\"true\"]:focus { border: 2px solid %1; }").arg(css(focus));
  rules << QString(
               "QLabel[role=\"chip\"] { background: %1; color: %2; border-radius: 2px; "
               "padding: 1px 6px; font-size: 8pt; font-weight: 600; letter-spacing: 1px; }")
               .arg(css(s.containerHigh), css(s.onSurfaceVariant));
  rules << QString("QLabel[role=\"chip\"][highlight=\"true\"] { background: %1; color: %2; }")
               .arg(css(s.primaryContainer), css(s.onPrimaryContainer));
  rules << QString(
               "QLabel[role=\"status\"] { background: %1; color: %2; border: 1px solid %3; "
               "border-radius: 2px; padding: 1px 6px; font-size: 8.5pt; font-weight: 600; "
               "letter-spacing: 1px; }")
               .arg(css(s.surface), css(s.onSurface), css(s.outline));
  // The side tone brings its own border, while the final and later tones below set just ground and
  // ink and keep the border of the base status rule.
  rules << QString(
               "QLabel[role=\"status\"][tone=\"side\"] { background: %1; color: %2; "
               "border: 1px solid %3; }")
               .arg(css(s.containerHighest), css(s.onSurfaceVariant), css(s.outlineVariant));
  rules << QString("QLabel[role=\"status\"][tone=\"final\"] { background: %1; color: %2; }")
               .arg(css(s.inverseSurface), css(s.onInverseSurface));
  rules << QString("QLabel[role=\"status\"][tone=\"later\"] { background: %1; color: %2; }")
               .arg(css(s.primaryContainer), css(s.onPrimaryContainer));
  rules << QString("QLabel[role=\"band\"] { background: %1; color: %2; padding: 8px 24px; }")
               .arg(css(s.errorContainer), css(s.onErrorContainer));
  rules << QString("QLabel[role=\"note\"] { color: %1; font-size: 9pt; }")
               .arg(css(s.onSurfaceVariant));
  rules << QString("QLabel[role=\"note\"][fromDocument=\"true\"] { color: %1; }")
               .arg(css(s.tertiary));
  rules << QString("QFrame[role=\"field-frame\"] { border: 1px solid %1; border-radius: 4px; }")
               .arg(css(s.outline));
  // A field's frame rings the focus; the ring's extra pixel comes out of
  // the padding, so nothing inside moves.
  rules << QString("QFrame[role=\"field-frame\"][ring=\"true\"] { padding: 1px; }");
  rules << QString(
               "QFrame[role=\"field-frame\"][ring=\"true\"][focused=\"true\"] { border: 2px solid "
               "%1; "
               "padding: 0px; }")
               .arg(css(focus));
  rules << QString("QFrame[role=\"field-frame\"] QLabel { border: none; }");
  // Drop-downs are drawn by the theme's style (LedgerStyle): a rule here
  // would hand their arrow to the style sheet's stock button.
  rules << QString(
      "QFrame[role=\"field-frame\"] QLineEdit, QFrame[role=\"field-frame\"] QPlainTextEdit "
      "{ border: none; }");
  rules << QString(
      "QLineEdit[compact=\"true\"] { border: none; border-bottom: 1px solid transparent; "
      "border-radius: 0px; padding: 0px 8px; }");
  rules << QString(
               "QLineEdit[compact=\"true\"]:focus { border: none; border-bottom: 2px solid %1; }")
               .arg(css(s.amber));
  rules << QString(
      "QPushButton[choice=\"true\"] { border-radius: 8px; padding: 2px 10px; "
      "font-size: 10pt; font-weight: 500; }");
  rules << QString("QPushButton[choice=\"true\"]:checked { background: %1; color: %2; }")
               .arg(css(s.secondaryContainer), css(s.onSecondaryContainer));
  rules << QString(
               "QPushButton[field=\"true\"] { border: none; text-align: left; padding: 4px 8px; "
               "font-size: 10.5pt; font-weight: 400; color: %1; }")
               .arg(css(s.onSurface));
  rules << QString(
               "QPushButton[field=\"true\"][compact=\"true\"]:focus { border-bottom: 2px solid "
               "%1; }")
               .arg(css(s.amber));
  rules << QString(
      "QPushButton[small=\"true\"] { padding: 2px 8px; font-size: 9.5pt; font-weight: 500; }");
  rules << QString("QLabel[role=\"column-head\"] { color: %1; }").arg(css(s.onSurfaceVariant));
  // The "when" values come from StatusStepper. "after" has no rule of its own and shows in this
  // muted colour.
  rules << QString("QLabel[role=\"step\"] { color: %1; font-size: 10pt; }")
               .arg(css(s.onSurfaceVariant));
  rules << QString("QLabel[role=\"step\"][when=\"before\"] { color: %1; }").arg(css(s.onSurface));
  rules << QString("QLabel[role=\"step\"][when=\"current\"] { color: %1; font-weight: 700; }")
               .arg(css(s.primary));
  rules << QString(
      "QPushButton[segment=\"true\"] { border-radius: 0px; padding: 4px 12px; "
      "font-size: 10pt; }");
  rules << QString(
               "QPushButton[segment=\"true\"]:checked { background: %1; color: %2; "
               "border: 1px solid %1; }")
               .arg(css(s.primary), css(s.onPrimary));
  rules << QString(
               "QToolTip { background: %1; color: %2; border: none; font-size: 9pt; "
               "padding: 4px; }")
               .arg(css(s.inverseSurface), css(s.onInverseSurface));
  return rules.join('\n');
}

// The platform's style with the theme's own check box and drop-down.
// The stock box draws its frame a shade darker than the window, which on the
// dark scheme is next to invisible. A drop-down is framed like a text input
// and ends in the record picker's arrow icon: the stock one is a bevelled
// button, light on the dark scheme, and a style sheet draws an arrow only
// from an image file, whose one colour fits only one of the schemes.
class LedgerStyle final : public QProxyStyle {
 public:
  // The platform's style keeps editable combo boxes and calls without a widget, since the frame
  // depends on the widget's properties, parents and palette. The chosen item's text is not painted
  // here: the combo box draws it as a separate label element, placed by the edit field from
  // subControlRect.
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control != CC_ComboBox || combo == nullptr || combo->editable || widget == nullptr) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    drawDropDownFrame(*combo, *painter, *widget);
    if (combo->subControls.testFlag(SC_ComboBoxArrow)) {
      // The copy keeps just the QStyleOption base of the combo's option. That is enough, as
      // drawDropDownArrow reads only the state and the rectangle set on the next line.
      QStyleOption arrow = *combo;
      arrow.rect = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
      drawDropDownArrow(arrow, *painter, *widget);
    }
  }

  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override {
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control != CC_ComboBox || combo == nullptr || combo->editable) {
      return QProxyStyle::subControlRect(control, option, part, widget);
    }
    const QRect box = option->rect;
    // QRect::right() is the last pixel inside the box, hence the + 1. In a box from 0 to 199 the
    // arrow covers 172 to 199 and the edit field 8 to 171, so text and arrow never overlap.
    // visualRect mirrors both for right-to-left layouts, which puts the arrow at 0 to 27.
    const QRect arrow(box.right() - kArrowWidth + 1, box.top(), kArrowWidth, box.height());
    switch (part) {
      case SC_ComboBoxArrow:
        return visualRect(option->direction, box, arrow);
      case SC_ComboBoxEditField:
        return visualRect(option->direction, box, box.adjusted(kTextInset, 0, -kArrowWidth, 0));
      default:
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
  }

  // Room for the widest item between the text's inset and the arrow, which
  // the platform's style, with its own narrower arrow, would cut.
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget) const override {
    const QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (type != CT_ComboBox || combo == nullptr || combo->editable) return size;
    // For contents 100 wide the least width is 8 + 100 + 8 + 28 = 144: a platform size of 130
    // grows to 144, one of 160 stays. The height of 0 leaves the platform's height as it is. These
    // constants are the ones subControlRect uses, so both must change together.
    return size.expandedTo(QSize(kTextInset + contents.width() + kTextInset + kArrowWidth, 0));
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_IndicatorCheckBox) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    // The colours come from the option's palette rather than from schemeOf, so a check box can be
    // drawn without a widget. apply fills the roles used here: Text with onSurface, Base with
    // surface and Dark with outline.
    const QPalette& palette = option->palette;
    const bool enabled = option->state.testFlag(State_Enabled);
    const bool on = option->state.testFlag(State_On);
    const bool partly = option->state.testFlag(State_NoChange);
    const qreal alpha = enabled ? 1.0 : 0.38;
    const int side = std::min(option->rect.width(), option->rect.height());
    // The box is a square of the shorter side, placed around the centre and drawn in by 1.5 on
    // each edge so that the outline's pen has room. A side of 16 leaves a box 13 wide.
    const QRectF box = QRectF(QRect(QPoint(0, 0), QSize(side, side)))
                           .translated(option->rect.center() - QPointF(side / 2.0, side / 2.0))
                           .adjusted(1.5, 1.5, -1.5, -1.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QColor ink = withAlpha(palette.color(QPalette::Text), alpha);
    if (on || partly) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(ink);
      // Grown by 0.75, half the outline's pen width, because this state has no pen. A box 13 wide
      // then covers 14.5 either way, so it does not change size when it is ticked.
      painter->drawRect(box.adjusted(-0.75, -0.75, 0.75, 0.75));
      QPen mark(palette.color(QPalette::Base), side / 7.0);
      mark.setCapStyle(Qt::RoundCap);
      mark.setJoinStyle(Qt::RoundJoin);
      painter->setPen(mark);
      painter->setBrush(Qt::NoBrush);
      const qreal w = box.width();
      if (partly) {
        painter->drawLine(QPointF(box.left() + w * 0.25, box.center().y()),
                          QPointF(box.right() - w * 0.25, box.center().y()));
      } else {
        // The corners are fractions of the box's width, so the tick scales with it. For a width of
        // 13 they lie at about (2.9, 6.8), (5.5, 9.4) and (10.1, 3.9) from the box's top left.
        const QPointF tick[] = {{box.left() + w * 0.22, box.top() + w * 0.52},
                                {box.left() + w * 0.42, box.top() + w * 0.72},
                                {box.left() + w * 0.78, box.top() + w * 0.30}};
        painter->drawPolyline(tick, 3);
      }
    } else {
      painter->setPen(QPen(withAlpha(palette.color(QPalette::Dark), alpha), 1.5));
      painter->setBrush(palette.color(QPalette::Base));
      painter->drawRect(box);
    }
    painter->restore();
  }

 private:
  // An end icon's width and the text's inner spacing, as for the other
  // controls of a grid cell.
  static constexpr int kArrowWidth = 28;
  static constexpr int kTextInset = 8;

  // Whether the drop-down sits in a field's frame, which draws its border.
  static bool framedAround(const QWidget& widget) {
    // The field's frame may be several levels up, so the walk goes on until a parent has the role
    // or there are no more parents. A parent without the property yields an empty string and does
    // not match.
    for (const QWidget* up = widget.parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (up->property("role").toString() == "field-frame") return true;
    }
    return false;
  }

  // A grid cell's drop-down (compact) shows only the focus underline; in a
  // field's frame, nothing; anywhere else the outline of a text input.
  static void drawDropDownFrame(const QStyleOptionComboBox& option, QPainter& painter,
                                const QWidget& widget) {
    const ColorScheme& s = Ledger::schemeOf(widget);
    const bool focused = option.state.testFlag(State_HasFocus);
    const QRect box = option.rect;
    painter.save();
    if (widget.property("compact").toBool()) {
      // QRect::bottom() is the last row inside the box, so starting one row above it fills the
      // last two: rows 28 and 29 of a box 30 high.
      if (focused) painter.fillRect(box.left(), box.bottom() - 1, box.width(), 2, s.amber);
    } else if (!framedAround(widget)) {
      const bool enabled = option.state.testFlag(State_Enabled);
      // Disabled is tested before focused, so a disabled drop-down never takes the focus colour.
      const QColor line = !enabled  ? s.outlineVariant
                          : focused ? (s.dark ? s.primary : s.amber)
                                    : s.outline;
      const qreal width = focused ? 2 : 1;
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.setPen(QPen(line, width));
      painter.setBrush(Qt::NoBrush);
      // A stroke lies half on each side of its path. Moving the path in by half the pen, 1 when
      // focused and 0.5 otherwise, keeps the whole line inside the box, where it is not clipped.
      painter.drawRoundedRect(QRectF(box).adjusted(width / 2, width / 2, -width / 2, -width / 2), 2,
                              2);
    }
    painter.restore();
  }

  // The record picker's arrow: the drop-down line icon, 16 square, centred
  // in the arrow's part of the box, in the muted ink.
  static void drawDropDownArrow(const QStyleOption& option, QPainter& painter,
                                const QWidget& widget) {
    constexpr int kSide = 16;
    const bool enabled = option.state.testFlag(State_Enabled);
    const QColor ink = withAlpha(Ledger::schemeOf(widget).onSurfaceVariant, enabled ? 1.0 : 0.38);
    // center() rounds down for an even size, hence the - 1 in the offset. An arrow part from 172
    // to 199 has its centre at 185, so the icon starts at 178 and ends at 193, with 6 pixels free
    // on either side.
    const QPoint at = option.rect.center() - QPoint(kSide / 2 - 1, kSide / 2 - 1);
    painter.drawPixmap(at, detail::lineIcon(detail::LineIcon::DropDown, ink).pixmap(kSide, kSide));
  }
};

}  // namespace

const ColorScheme& Ledger::lightScheme() {
  // Built on the first call and kept until the program ends, so references to it, including those
  // from schemeOf, stay valid.
  static const ColorScheme scheme = makeLight();
  return scheme;
}

const ColorScheme& Ledger::darkScheme() {
  static const ColorScheme scheme = makeDark();
  return scheme;
}

const ColorScheme& Ledger::schemeOf(const QWidget& widget) {
  // Judges by the widget's own palette, not by the theme last applied, so a widget whose palette
  // changes Window gets the scheme that suits that colour. The light surface, white, has a
  // lightness of 255 and the dark one about 25, both far from the limit of 128.
  return widget.palette().color(QPalette::Window).lightness() < 128 ? darkScheme() : lightScheme();
}

Theme Ledger::light() { return theme(lightScheme()); }
Theme Ledger::dark() { return theme(darkScheme()); }

// Scheme and sheet belong together: apply takes the palette from the first and the rules from the
// second, so a theme mixed from two schemes would show the colours of both.
Theme Ledger::theme(const ColorScheme& scheme) { return Theme{scheme, styleSheetOf(scheme)}; }

TextStyle Ledger::label(const ColorScheme& scheme) {
  QFont font(kSans);
  font.setPointSizeF(11);
  font.setWeight(QFont::DemiBold);
  // Absolute spacing is in pixels, so the gap between letters stays at 1.1 whatever the font size.
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
  return TextStyle{font, scheme.onSurfaceVariant};
}

QFont Ledger::mono(qreal pointSize) {
  QFont font(kMono);
  // Families are tried in this order, so text stays monospaced where the first is not installed;
  // the style hint below guides the match if none of them is found.
  font.setFamilies({kMono, "Menlo", "monospace"});
  font.setPointSizeF(pointSize);
  font.setStyleHint(QFont::Monospace);
  return font;
}

void Ledger::apply(QApplication& app, const Theme& theme) {
  const ColorScheme& s = theme.scheme;
  // Once: a new style resets the palette and drops what it had drawn.
  if (!app.property("ledgerStyle").toBool()) {
    // The application takes ownership of the style. The flag lives on the application object, so a
    // later switch between light and dark skips this step.
    app.setStyle(new LedgerStyle);
    app.setProperty("ledgerStyle", true);
  }
  // setColor without a group sets the active, inactive and disabled colours alike. Disabled text
  // is therefore not dimmed by the palette, and LedgerStyle and the style sheet apply the 0.38
  // opacity themselves.
  QPalette palette;
  palette.setColor(QPalette::Window, s.surface);
  palette.setColor(QPalette::WindowText, s.onSurface);
  palette.setColor(QPalette::Base, s.surface);
  palette.setColor(QPalette::AlternateBase, s.containerLow);
  palette.setColor(QPalette::Text, s.onSurface);
  palette.setColor(QPalette::Button, s.surface);
  palette.setColor(QPalette::ButtonText, s.onSurface);
  palette.setColor(QPalette::Highlight, s.primaryContainer);
  palette.setColor(QPalette::HighlightedText, s.onPrimaryContainer);
  palette.setColor(QPalette::ToolTipBase, s.inverseSurface);
  palette.setColor(QPalette::ToolTipText, s.onInverseSurface);
  palette.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
  palette.setColor(QPalette::Mid, s.outlineVariant);
  palette.setColor(QPalette::Dark, s.outline);
  app.setPalette(palette);
  QFont font(kSans);
  font.setPointSizeF(10.5);
  app.setFont(font);
  app.setStyleSheet(theme.styleSheet);
}

bool Ledger::loadFonts() {
  // The resources must be registered before a ":/fonts/" path is read, or the faces would not be
  // found.
  registerLedgerFonts();
  static const std::array<const char*, 7> kFaces = {
      "IBMPlexSans-Regular.woff2", "IBMPlexSans-Medium.woff2",  "IBMPlexSans-SemiBold.woff2",
      "IBMPlexSans-Bold.woff2",    "IBMPlexMono-Regular.woff2", "IBMPlexMono-Medium.woff2",
      "IBMPlexMono-SemiBold.woff2"};
  const QStringList known = QFontDatabase::families();
  // If either family is missing, the whole set is added. Once both are known, whether installed or
  // added by an earlier call, nothing is loaded again.
  if (!known.contains(kSans) || !known.contains(kMono)) {
    for (const char* face : kFaces) {
      QFontDatabase::addApplicationFont(QString(":/fonts/") + face);
    }
  }
  // The results of the single loads are not looked at. Instead QFontInfo tells which family a
  // request really resolves to, so a substituted font makes this false.
  return QFontInfo(QFont(kSans)).family() == kSans && QFontInfo(QFont(kMono)).family() == kMono;
}

void paintLedgerMark(QPainter& painter, qreal size, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  // The mark is laid out on a grid of 48 units: three squares of 11 with gaps of 2.5 and a margin
  // of 5, since 5 + 2 * 13.5 + 11 = 43 leaves 5 at the far edge. At size 34 a square is about 7.8
  // pixels wide.
  const qreal unit = size / 48.0;
  const QColor faint = withAlpha(color, 0.2);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      QColor fill = Ledger::markAmber();
      // The top row stays amber in both schemes. Below it the middle column has the full colour
      // and the outer two have it at 20 percent.
      if (row > 0) fill = column == 1 ? color : faint;
      const QRectF square((5 + 13.5 * column) * unit, (5 + 13.5 * row) * unit, 11 * unit,
                          11 * unit);
      painter.fillRect(square, fill);
    }
  }
  painter.restore();
}

LedgerMark::LedgerMark(int size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), _color(std::move(color)) {
  setFixedSize(size, size);
  setObjectName("ledger-mark");
  setAccessibleName("Vemilota");
}

void LedgerMark::setColor(std::optional<QColor> color) {
  // Setting the same colour again, or none when none was set, costs no repaint.
  if (color == _color) return;
  _color = std::move(color);
  update();
}

// Without a colour of its own the mark follows the palette. paintEvent asks anew at each painting,
// so the mark takes on the new text colour after a change of theme.
QColor LedgerMark::color() const { return _color.value_or(palette().color(QPalette::WindowText)); }

void LedgerMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintLedgerMark(painter, width(), color());
}

}  // namespace corvanta
