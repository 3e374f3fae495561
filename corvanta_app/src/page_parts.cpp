/*
 * Builds small widgets for pages made of a title row and a column of cards. The functions return
 * widgets owned by the parent they are given, and texts arrive as UTF-8 std::string. Roles and the
 * highlight are set as dynamic properties rather than as fonts or colours. A page that rebuilds
 * its content makes a new widget and passes it to replaceContent, which retires the old one.
 */
#include "page_parts.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>

namespace corvanta::detail {

QWidget* pageTitle(const std::string& title, const std::string& countKey, const std::string& count,
                   QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* heading = new QLabel(QString::fromStdString(title), row);
  heading->setProperty("role", "headline");
  layout->addWidget(heading, 0, Qt::AlignBaseline);
  auto* counted = new QLabel(QString::fromStdString(count), row);
  counted->setObjectName(QString::fromStdString(countKey));
  counted->setProperty("role", "muted");
  layout->addWidget(counted, 0, Qt::AlignBaseline);
  layout->addStretch(1);
  return row;
}

QLabel* emptyPageText(const std::string& key, const std::string& text, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setObjectName(QString::fromStdString(key));
  label->setAccessibleName(label->text());
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setProperty("role", "muted");
  return label;
}

QScrollArea* cardList(const std::string& key, QWidget* parent,
                      const std::function<void(QWidget* list, QVBoxLayout* cards)>& fill) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(qText(key));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(scroll);
  auto* cards = new QVBoxLayout(list);
  cards->setContentsMargins(0, 0, 8, 0);
  cards->setSpacing(8);
  fill(list, cards);
  cards->addStretch(1);
  scroll->setWidget(list);
  return scroll;
}

void replaceContent(QVBoxLayout* outer, QWidget*& current, QWidget* next) {
  // The old content is taken out at once but deleted only from the event loop, so a handler of one
  // of its own children may be what asked for the replacement.
  if (current != nullptr) {
    outer->removeWidget(current);
    current->setParent(nullptr);
    current->deleteLater();
  }
  current = next;
  outer->addWidget(next);
  // Shown now rather than on the loop's next pass: a card list shown late
  // is painted once at its first, narrow size, with a scroll bar that has
  // nothing to scroll, on every change of a visible page.
  if (outer->parentWidget()->isVisible()) next->show();
}

QLabel* chip(const std::string& text, bool highlight, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setProperty("role", "chip");
  label->setProperty("highlight", highlight);
  return label;
}

QString elidedLines(const QString& text, const QFont& font, int width, int lines) {
  QTextLayout layout(text, font);
  QString out;
  layout.beginLayout();
  for (int n = 1;; ++n) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // On the last allowed line the whole remaining text is taken, not just what fits, so that
    // elidedText can tell that something is cut. With lines = 2 and a text that wraps to five,
    // line one is copied as it is and lines two to five become one elided line. A shorter text
    // leaves through the invalid line above.
    if (n == lines) {
      const QString rest = text.mid(line.textStart()).simplified();
      out += QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    out += text.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return out;
}

ClickCard::ClickCard(QWidget* parent) : QFrame(parent) {
  setProperty("card", true);
  setCursor(Qt::PointingHandCursor);
}

void ClickCard::mouseReleaseEvent(QMouseEvent* event) {
  // The release must still be inside the card, so dragging off it before letting go cancels the
  // click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      _action) {
    _action();
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

}  // namespace corvanta::detail
