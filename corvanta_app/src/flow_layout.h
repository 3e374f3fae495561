#pragma once
// A layout that places its items left to right and starts a new line when
// the next item does not fit, with one spacing between items and lines.
// Each line sits at the start or at the end of the width; its items are
// top-aligned. Asked for its size hint it answers one line of all items,
// and its minimum is the largest item, one item to a line.
//
// Threading: the GUI thread.

#include <QtWidgets/QLayout>

#include <vector>

namespace corvanta::detail {

class FlowLayout final : public QLayout {
 public:
  // Where the items of each line sit.
  enum class Lines { atStart, atEnd };

  FlowLayout(int spacing, QWidget* parent, Lines lines = Lines::atStart);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(_items.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in the rectangle, inside the margins (only measuring
  // unless `apply`); answers the height used, margins included.
  int place(const QRect& rect, bool apply) const;
  QSize withMargins(QSize size) const;

  int _spacing;
  Lines _lines;
  std::vector<QLayoutItem*> _items;
};

}  // namespace corvanta::detail
