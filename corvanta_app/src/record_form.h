#pragma once
// The flowing form of a record page: editors two to a row (each half the
// width less 8, a gap of 16) when the form is at least 560 wide, long
// texts across the whole width; one to a row below 560.
//
// Threading: the GUI thread.

#include <QtWidgets/QWidget>

#include <vector>

class QGridLayout;

namespace corvanta::detail {

class RecordForm final : public QWidget {
 public:
  explicit RecordForm(QWidget* parent);
  // Adds the editor (owned by the form) at the end.
  void add(QWidget* editor, bool wide);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QGridLayout* _grid;
  std::vector<std::pair<QWidget*, bool>> _editors;
  bool _twoColumns = true;
};

}  // namespace corvanta::detail
