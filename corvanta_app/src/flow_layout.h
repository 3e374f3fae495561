#pragma once
// A layout that places its items left to right and starts a new line when
// the next item does not fit, with one spacing between items and lines.
//
// Threading: the GUI thread.

#include <QtWidgets/QLayout>

#include <vector>

namespace corvanta::detail {

class FlowLayout final : public QLayout {
 public:
  FlowLayout(int spacing, QWidget* parent);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(_items.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override;
  QSize sizeHint() const override { return minimumSize(); }
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in the rectangle (only measuring unless `apply`);
  // answers the height used.
  int place(const QRect& rect, bool apply) const;

  int _spacing;
  std::vector<QLayoutItem*> _items;
};

}  // namespace corvanta::detail
