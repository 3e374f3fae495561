#pragma once
// Pieces the list pages of the shell share: the title row with its muted
// count, the centred text of an empty page, the scrolling column of cards,
// small chips, texts cut to a number of lines, and a card that runs an
// action when clicked.
//
// Threading: the GUI thread.

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <string>

namespace corvanta::detail {

inline QString qText(const std::string& text) { return QString::fromStdString(text); }

// A row with the page's title and, muted, its count text.
QWidget* pageTitle(const std::string& title, const std::string& countKey, const std::string& count,
                   QWidget* parent);
// The centred muted text shown when a page has nothing to list.
QLabel* emptyPageText(const std::string& key, const std::string& text, QWidget* parent);
// A vertical scroll area named `key` holding a column of cards, which `fill`
// adds to the layout it is given; the column keeps its cards at the top.
QScrollArea* cardList(const std::string& key, QWidget* parent,
                      const std::function<void(QWidget* list, QVBoxLayout* cards)>& fill);
// Puts `next` in `outer` in place of `current` (if any), which is deleted
// later, and makes it the current content.
void replaceContent(QVBoxLayout* outer, QWidget*& current, QWidget* next);
// A small label on a tile, highlighted when `highlight` is set.
QLabel* chip(const std::string& text, bool highlight, QWidget* parent);
// The text wrapped at `width` pixels in the font, cut after `lines` lines
// with an ellipsis.
QString elidedLines(const QString& text, const QFont& font, int width, int lines);

// A framed card that runs its action when clicked with the left button.
class ClickCard final : public QFrame {
 public:
  explicit ClickCard(QWidget* parent);
  void onClick(std::function<void()> action) { _action = std::move(action); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> _action;
};

}  // namespace corvanta::detail
