/*
 * Shows a text cut to the label's width and a number of lines, keeping the full text aside to cut
 * it anew on each resize and to offer it as the tooltip when something was cut.
 */
#include "lines_label.h"

#include <algorithm>

#include "page_parts.h"

namespace corvanta::detail {

LinesLabel::LinesLabel(int maxLines, QWidget* parent) : QLabel(parent), _maxLines(maxLines) {
  setTextFormat(Qt::PlainText);
  setWordWrap(maxLines > 1);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void LinesLabel::setFullText(const QString& text) {
  if (text == _full && !QLabel::text().isEmpty()) return;
  _full = text;
  setAccessibleName(text);
  recut();
}

QSize LinesLabel::minimumSizeHint() const {
  // Height for the text's own lines, at least one and at most _maxLines: two lines with a limit of
  // three ask for two.
  return {0, fontMetrics().lineSpacing() *
                 std::min(_maxLines, std::max(1, int(_full.count('\n')) + 1))};
}

void LinesLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  recut();
}

namespace {

// Texts of several lines are cut line by line, each to one line.
QString cutLines(const QString& text, const QFont& font, int width, int maxLines) {
  const QStringList lines = text.split('\n');
  QStringList kept;
  const QFontMetrics metrics(font);
  for (int i = 0; i < lines.size() && i < maxLines; ++i) {
    // When further lines are dropped, the last one kept gets an ellipsis even if it would fit, so
    // the cut is visible.
    const bool last = i + 1 == maxLines && lines.size() > maxLines;
    kept << metrics.elidedText(last ? lines[i] + QChar(0x2026) + "    " : lines[i], Qt::ElideRight,
                               width);
  }
  return kept.join('\n');
}

}  // namespace

void LinesLabel::recut() {
  const int width = contentsRect().width();
  QString cut = _full;
  if (width > 0) {
    cut = _full.contains('\n') ? cutLines(_full, font(), width, _maxLines)
                               : elidedLines(_full, font(), width, _maxLines);
  }
  setToolTip(cut == _full ? QString() : _full);
  if (cut != QLabel::text()) setText(cut);
}

}  // namespace corvanta::detail
