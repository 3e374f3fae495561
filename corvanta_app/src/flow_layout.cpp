#include "flow_layout.h"

#include <QtWidgets/QWidget>

#include <algorithm>

namespace corvanta::detail {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), _spacing(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  for (QLayoutItem* item : _items) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { _items.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? _items[std::size_t(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = _items[std::size_t(index)];
  _items.erase(_items.begin() + index);
  return item;
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
  int x = rect.x();
  int y = rect.y();
  int lineHeight = 0;
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    const int height =
        item->hasHeightForWidth() ? item->heightForWidth(hint.width()) : hint.height();
    if (x > rect.x() && x + hint.width() > rect.right() + 1) {
      x = rect.x();
      y += lineHeight + _spacing;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(hint.width(), height)));
    x += hint.width() + _spacing;
    lineHeight = std::max(lineHeight, height);
  }
  return y + lineHeight - rect.y();
}

}  // namespace corvanta::detail
