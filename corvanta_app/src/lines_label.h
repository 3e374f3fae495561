#pragma once
// A label whose text is cut with an ellipsis after a number of lines at the
// width it has, recut whenever that width changes; the whole text stays
// its accessible name and the tooltip when cut.
//
// Threading: the GUI thread.

#include <QtWidgets/QLabel>

namespace corvanta::detail {

class LinesLabel final : public QLabel {
 public:
  LinesLabel(int maxLines, QWidget* parent);

  // The whole text (plain).
  void setFullText(const QString& text);
  const QString& fullText() const { return _full; }

  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void recut();

  int _maxLines;
  QString _full;
};

}  // namespace corvanta::detail
