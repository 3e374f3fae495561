#pragma once
// Small widgets the value cells and the field editors share: a label that
// cuts its text with an ellipsis to the width it gets, a cropped thumbnail
// of a picture file, and the display names of entities and fields.
//
// Threading: the GUI thread.

#include <QtWidgets/QLabel>

#include <cstdint>
#include <string>

#include "corvanta_core/model.h"

namespace corvanta::detail {

// The label of an entity (else the title case of its name).
std::string shownLabel(const Entity& entity);
// The plural label of an entity (else the title case of its name's plural).
std::string shownPlural(const Entity& entity);
// The label of a field (else the title case of its name).
std::string shownLabel(const Field& field);
std::string lowerText(const std::string& text);
// "1 <one>", else the number and "<many>": "1 run", "3 runs".
// A count as the person's locale writes it, its digits grouped
// ("1,000,000" in English).
std::string numberText(std::int64_t count);
std::string countedText(std::int64_t count, const std::string& one, const std::string& many);
// The same with the plural made by adding "s".
std::string countedText(std::int64_t count, const std::string& one);

// One line of text cut with an ellipsis at the width the layout gives it;
// text() stays the whole text.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Empties the layout: its widgets leave the tree at once (one of their own
// buttons may be running this) and are deleted once that has returned.
void clearLayout(QLayout* layout);

// A square thumbnail of the picture at the path, cropped to fill; a
// broken-picture icon when the file does not read as one.
QLabel* thumbnail(const std::string& path, int size, QWidget* parent);

}  // namespace corvanta::detail
