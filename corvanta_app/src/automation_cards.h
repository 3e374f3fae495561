#pragma once
// The pieces the automations page and the automation detail page share:
// sentences made of phrases (values as small chips, fields in semi-bold),
// step chips with their icons, the on/off switch, and small texts in a
// colour.
//
// Threading: the GUI thread.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>

#include <string>
#include <vector>

#include "corvanta_app/theme.h"
#include "corvanta_core/model.h"
#include "corvanta_core/phrasing.h"
#include "line_icons.h"

namespace corvanta::detail {

// The inline pieces of a sentence as rich text: words as they stand,
// values as a chip in the primary container colour, fields in semi-bold.
std::vector<QString> phraseSpans(const std::vector<Phrase>& phrases, const ColorScheme& scheme);
// One wrapping label made of the phrases' pieces, in the font.
QLabel* sentence(const std::vector<Phrase>& phrases, const QFont& font, QWidget* parent);
// The large and medium body fonts of sentences.
QFont largeBody(const QWidget& widget);
QFont mediumBody(const QWidget& widget);
// A step action's icon.
LineIcon stepIcon(const ActionWord& action);
// A small box with the step's icon and title.
QFrame* stepChip(const std::string& title, const ActionWord& action, QWidget* parent);
// A small text, muted or in the colour.
QLabel* smallText(const std::string& text, const QColor& color, QWidget* parent);
// The text in the small label style with letter spacing 0.6, muted.
QLabel* spacedLabel(const std::string& text, QWidget* parent);
// The widget's text in the colour.
void colour(QWidget* widget, const QColor& color);
// Semi-bold.
void semiBold(QLabel* label);
// Scrolls the list named `key` in `next` to where the one in `old` stood,
// once the new list has its size. Either may be null.
void keepScroll(QWidget* old, QWidget* next, const char* key);

// A box with rounded corners, a thin border and, when valid, a fill.
class BoxFrame final : public QFrame {
 public:
  BoxFrame(const QColor& fill, const QColor& border, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor _fill;
  QColor _border;
};

// A sliding on/off switch.
class ToggleSwitch final : public QAbstractButton {
 public:
  explicit ToggleSwitch(QWidget* parent);
  QSize sizeHint() const override { return {34, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvanta::detail
