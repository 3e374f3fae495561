/*
 * Turns model names and counts into display text and builds small label widgets. A given label or
 * plural wins; otherwise the text is made from the name through titleCase(). Counts pass through
 * numberText(), so the default locale groups their digits. thumbnail() returns a label owned by
 * the parent it is given.
 */
#include "cell_parts.h"

#include <QtCore/QLocale>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtWidgets/QLayout>

#include "corvanta_app/theme.h"
#include "corvanta_core/naming.h"
#include "line_icons.h"

namespace corvanta::detail {

std::string shownLabel(const Entity& entity) {
  return entity.label.value_or(titleCase(entity.name));
}

std::string shownPlural(const Entity& entity) {
  return entity.plural.value_or(titleCase(plural(entity.name)));
}

std::string shownLabel(const Field& field) { return field.label.value_or(titleCase(field.name)); }

std::string lowerText(const std::string& text) {
  return QString::fromStdString(text).toLower().toStdString();
}

std::string numberText(std::int64_t count) {
  return QLocale().toString(static_cast<qlonglong>(count)).toStdString();
}

std::string countedText(std::int64_t count, const std::string& one, const std::string& many) {
  return numberText(count) + " " + (count == 1 ? one : many);
}

std::string countedText(std::int64_t count, const std::string& one) {
  return countedText(count, one, one + "s");
}

// The Ignored policy and the zero minimum width let a layout make the label narrower than its
// text; paintEvent() then cuts the text to the width it got.
ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shown);
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* gone = item->widget()) {
      gone->setParent(nullptr);
      gone->deleteLater();
    }
    // takeAt() gives up the item, and deleting an item does not delete its widget, hence the two
    // separate deletions.
    delete item;
  }
}

QLabel* thumbnail(const std::string& path, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(size, size);
  QImageReader reader(QString::fromStdString(path));
  const QImage image = reader.read();
  if (image.isNull()) {
    const int icon = size > 40 ? 32 : 16;
    label->setPixmap(
        lineIcon(LineIcon::Error, Ledger::schemeOf(*label).error, icon).pixmap(icon, icon));
    label->setAlignment(Qt::AlignCenter);
    label->setProperty("broken", true);
    return label;
  }
  const QImage filled =
      image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // The scaled picture covers the square and its middle is cut out: 200 by 100 at size 40 becomes
  // 80 by 40, cropped from x = 20.
  const QRect middle((filled.width() - size) / 2, (filled.height() - size) / 2, size, size);
  label->setPixmap(QPixmap::fromImage(filled.copy(middle)));
  return label;
}

}  // namespace corvanta::detail
