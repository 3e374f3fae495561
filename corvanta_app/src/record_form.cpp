/*
 * Lays editors out in a two-column grid, placing all of them again when one is added or when the
 * width crosses kTwoColumnWidth.
 */
#include "record_form.h"

#include <QtGui/QResizeEvent>
#include <QtWidgets/QGridLayout>

namespace corvanta::detail {

constexpr int kTwoColumnWidth = 560;

RecordForm::RecordForm(QWidget* parent) : QWidget(parent), _grid(new QGridLayout(this)) {
  _grid->setContentsMargins(0, 0, 0, 0);
  _grid->setHorizontalSpacing(16);
  _grid->setVerticalSpacing(12);
  _grid->setColumnStretch(0, 1);
  _grid->setColumnStretch(1, 1);
}

void RecordForm::add(QWidget* editor, bool wide) {
  editor->setParent(this);
  _editors.emplace_back(editor, wide);
  place();
}

void RecordForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool two = event->size().width() >= kTwoColumnWidth;
  if (two == _twoColumns) return;
  _twoColumns = two;
  place();
}

// Starts over from an empty grid. With two columns, a half, a wide and two half editors land at
// (0,0), (1,0) across both columns, (2,0) and (2,1): a wide one never shares a started row.
void RecordForm::place() {
  for (const auto& [editor, wide] : _editors) _grid->removeWidget(editor);
  int row = 0;
  int column = 0;
  for (const auto& [editor, wide] : _editors) {
    const bool full = wide || !_twoColumns;
    if (full && column == 1) {
      ++row;
      column = 0;
    }
    _grid->addWidget(editor, row, column, 1, full ? 2 : 1);
    if (full || column == 1) {
      ++row;
      column = 0;
    } else {
      column = 1;
    }
  }
}

}  // namespace corvanta::detail
