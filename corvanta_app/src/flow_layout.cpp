#include "flow_layout.h"

#include <QtWidgets/QWidget>

#include <algorithm>

namespace corvanta::detail {
namespace {

// One item of a line with the size it gets.
struct Placed {
  QLayoutItem* item;
  QSize size;
};

int lineWidth(const std::vector<Placed>& line, int spacing) {
  int width = 0;
  for (const Placed& placed : line) width += placed.size.width();
  return width + spacing * std::max(int(line.size()) - 1, 0);
}

}  // namespace

FlowLayout::FlowLayout(int spacing, QWidget* parent, Lines lines)
    : QLayout(parent), _spacing(spacing), _lines(lines) {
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

int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : _items) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  return withMargins(size);
}

QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width();
    height = std::max(height, hint.height());
    ++shown;
  }
  return withMargins(QSize(width + _spacing * std::max(shown - 1, 0), height));
}

QSize FlowLayout::withMargins(QSize size) const {
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
  const QRect inner = rect.marginsRemoved(contentsMargins());
  int y = inner.y();
  std::vector<Placed> line;
  // Ends the line: its items placed (shifted to the end when asked), the
  // next line started under it.
  const auto endLine = [&] {
    if (line.empty()) return;
    int x = inner.x();
    if (_lines == Lines::atEnd) x += std::max(inner.width() - lineWidth(line, _spacing), 0);
    int height = 0;
    for (const Placed& placed : line) {
      if (apply) placed.item->setGeometry(QRect(QPoint(x, y), placed.size));
      x += placed.size.width() + _spacing;
      height = std::max(height, placed.size.height());
    }
    y += height + _spacing;
    line.clear();
  };
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // Narrower than its hint only when the line is, never below its minimum.
    const int width = std::max(std::min(hint.width(), inner.width()), item->minimumSize().width());
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : hint.height();
    if (!line.empty() && lineWidth(line, _spacing) + _spacing + width > inner.width()) endLine();
    line.push_back({item, QSize(width, height)});
  }
  const bool any = y != inner.y() || !line.empty();
  endLine();
  const QMargins margins = contentsMargins();
  return (any ? y - _spacing : y) - rect.y() + margins.bottom();
}

}  // namespace corvanta::detail
