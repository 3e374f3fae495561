/*
 * Builds the small widgets the automation screens are put together from, and paints the two that
 * draw themselves. Phrases pass through phraseSpans, which escapes and styles each one, and
 * sentence joins the pieces into one rich-text label. Colours are settled when a widget is built
 * and baked into its HTML, pixmap or palette, so a change of scheme shows only after a rebuild;
 * ToggleSwitch alone asks for the scheme at each paint. The builders that read the scheme take it
 * from the parent, which must not be null there.
 */
#include "automation_cards.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

namespace corvanta::detail {
namespace {

constexpr int kChipIcon = 16;

// The colour over the background at the opacity, as one solid colour (rich
// text has no opacity).
QColor blendOver(const QColor& color, const QColor& background, double opacity) {
  // Each channel is mixed by itself: 1.0 over 0.5 at opacity 0.6 gives 0.6 + 0.2 = 0.8. The result
  // has full alpha.
  return QColor::fromRgbF(
      static_cast<float>(color.redF() * opacity + background.redF() * (1 - opacity)),
      static_cast<float>(color.greenF() * opacity + background.greenF() * (1 - opacity)),
      static_cast<float>(color.blueF() * opacity + background.blueF() * (1 - opacity)));
}

}  // namespace

BoxFrame::BoxFrame(const QColor& fill, const QColor& border, QWidget* parent)
    : QFrame(parent), _fill(fill), _border(border) {}

void BoxFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(_border, 1));
  // An invalid colour still makes a solid brush, so "no fill" has to be asked for with NoBrush.
  painter.setBrush(_fill.isValid() ? QBrush(_fill) : QBrush(Qt::NoBrush));
  // The inset of half a pixel puts the middle of the 1-wide pen at 0.5, so the line covers exactly
  // the outermost pixels. Without it half the line would fall outside the widget and the rest
  // would blur.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

std::vector<QString> phraseSpans(const std::vector<Phrase>& phrases, const ColorScheme& scheme) {
  std::vector<QString> out;
  out.reserve(phrases.size());
  const QColor box = blendOver(scheme.primaryContainer, scheme.surface, 0.6);
  for (const Phrase& phrase : phrases) {
    // Escaped before it goes into markup: "a < b" becomes "a &lt; b" instead of opening a tag.
    const QString text = QString::fromStdString(phrase.text).toHtmlEscaped();
    switch (phrase.kind) {
      case PhraseKind::Words:
        out.push_back(text);
        break;
      // The arg call with three texts fills all places in one pass, so a value that itself
      // contains "%1" stays as it is. Chained calls would replace it.
      case PhraseKind::Value:
        // A non-breaking blank on each side pads the chip.
        out.push_back(QString("<span style=\"background-color:%1; color:%2; "
                              "font-weight:500;\">&nbsp;%3&nbsp;</span>")
                          .arg(box.name(), scheme.onPrimaryContainer.name(), text));
        break;
      case PhraseKind::Field:
        out.push_back(QString("<span style=\"font-weight:600;\">%1</span>").arg(text));
        break;
    }
  }
  return out;
}

QLabel* sentence(const std::vector<Phrase>& phrases, const QFont& font, QWidget* parent) {
  QString html;
  // The pieces are joined with nothing between them, so the phrases must bring their own blanks.
  for (const QString& piece : phraseSpans(phrases, Ledger::schemeOf(*parent))) html += piece;
  auto* label = new QLabel(html, parent);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setFont(font);
  // Put together from the raw phrases, not from the HTML, so a screen reader gets no tags or
  // entities.
  QString plain;
  for (const Phrase& phrase : phrases) plain += QString::fromStdString(phrase.text);
  label->setAccessibleName(plain);
  return label;
}

QFont largeBody(const QWidget& widget) {
  QFont font = widget.font();
  font.setPointSizeF(font.pointSizeF() * 1.1);
  return font;
}

QFont mediumBody(const QWidget& widget) { return widget.font(); }

LineIcon stepIcon(const ActionWord& action) {
  switch (action.id()) {
    case StepAction::Ask:
      return LineIcon::Question;
    case StepAction::Notify:
      return LineIcon::Bell;
    case StepAction::Update:
      return LineIcon::Pencil;
    case StepAction::Create:
      return LineIcon::AddBox;
    case StepAction::Wait:
      return LineIcon::Hourglass;
    case StepAction::Unknown:
      break;
  }
  // Reached for Unknown and for an action the switch does not list.
  return LineIcon::Circle;
}

QFrame* stepChip(const std::string& title, const ActionWord& action, QWidget* parent) {
  const ColorScheme& scheme = Ledger::schemeOf(*parent);
  auto* chip = new BoxFrame(scheme.containerLow, scheme.outlineVariant, parent);
  chip->setObjectName("step-chip");
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(6, 3, 8, 3);
  row->setSpacing(5);
  auto* icon = new QLabel(chip);
  icon->setPixmap(
      lineIcon(stepIcon(action), scheme.onSurfaceVariant, kChipIcon).pixmap(kChipIcon, kChipIcon));
  row->addWidget(icon);
  auto* text = new QLabel(QString::fromStdString(title), chip);
  text->setTextFormat(Qt::PlainText);
  row->addWidget(text);
  chip->setAccessibleName(text->text());
  return chip;
}

QLabel* smallText(const std::string& text, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  label->setFont(font);
  colour(label, color);
  return label;
}

void colour(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  // Labels draw with WindowText, input and item widgets with Text; setting both makes this work
  // for either kind.
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

QLabel* spacedLabel(const std::string& text, QWidget* parent) {
  const TextStyle style = Ledger::label(Ledger::schemeOf(*parent));
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setTextFormat(Qt::PlainText);
  QFont font = style.font;
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  label->setFont(font);
  colour(label, style.color);
  return label;
}

void semiBold(QLabel* label) {
  QFont font = label->font();
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
}

void keepScroll(QWidget* old, QWidget* next, const char* key) {
  if (old == nullptr || next == nullptr) return;
  auto* before = old->findChild<QScrollArea*>(key);
  auto* after = next->findChild<QScrollArea*>(key);
  if (before == nullptr || after == nullptr) return;
  // Read now, because the old list may be gone when the timer fires. The new bar is set later:
  // before its layout the range is too short, and a value such as 400 would be clamped.
  const int value = before->verticalScrollBar()->value();
  if (value == 0) return;
  // The timer goes with the list when the page is drawn anew meanwhile.
  QTimer::singleShot(0, after, [after, value] { after->verticalScrollBar()->setValue(value); });
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = Ledger::schemeOf(*this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // At 34 by 20 the track is 32 by 14, from x 1 to 33, with end radius 7. The knob is then 10 wide
  // and starts at 33 - 2 - 10 = 21 when on and at 1 + 2 = 3 when off.
  const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
  painter.setPen(isChecked() ? Qt::NoPen : QPen(scheme.outline, 1.2));
  painter.setBrush(isChecked() ? scheme.primary : scheme.containerHighest);
  painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const qreal knob = track.height() - 4;
  const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? scheme.onPrimary : scheme.outline);
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace corvanta::detail
