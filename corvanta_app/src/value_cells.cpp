/*
 * Turns one field of a record into a cell widget or into plain text. cellView picks the widget by
 * field type: a status chip, a thumbnail or file line, a tick or dash, and otherwise an elided
 * label filled from cellText. The chip takes its tone from toneOf, which weighs the state against
 * the entity's flow. The widgets are created under the caller's parent, which owns them in the
 * usual Qt way.
 */
#include "corvanta_app/value_cells.h"

#include <QtWidgets/QBoxLayout>

#include <algorithm>

#include "cell_parts.h"
#include "corvanta_app/theme.h"
#include "corvanta_core/naming.h"
#include "line_icons.h"

namespace corvanta {
namespace {

using base::Json;

bool holds(const std::vector<std::string>& states, const std::string& state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

const char* toneWord(StateTone tone) {
  switch (tone) {
    case StateTone::Side:
      return "side";
    case StateTone::Final:
      return "final";
    case StateTone::Later:
      return "later";
    case StateTone::Plain:
      break;
  }
  return "plain";
}

bool figureStyled(const Field& field) {
  const FieldType type = shownType(field).id();
  return isNumeric(field) || type == FieldType::Date || type == FieldType::Datetime;
}

// A value with no stored path gives a bare widget, so the caller still has something to place.
QWidget* fileCell(Records& records, const Field& field, const Json& value, QWidget* parent) {
  const std::optional<std::string> path = records.filePath(value);
  if (!path) return new QWidget(parent);
  if (field.type == FieldType::Image) return detail::thumbnail(*path, 32, parent);
  auto* cell = new QWidget(parent);
  auto* line = new QHBoxLayout(cell);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  auto* clip = new QLabel(cell);
  clip->setPixmap(
      detail::lineIcon(detail::LineIcon::Document, Ledger::schemeOf(*cell).onSurfaceVariant, 14)
          .pixmap(14, 14));
  line->addWidget(clip);
  // Stretch 1 hands the label the width the icon leaves, so a long name is elided there and the
  // icon keeps its size.
  line->addWidget(new detail::ElidedLabel(QString::fromStdString(fileName(value)), cell), 1);
  return cell;
}

}  // namespace

// The order of the checks decides overlaps: a state listed as both side and final is Side. With
// order {new, open, done} and final {done}, "new" is Plain, "open" is Later and "done" is Final;
// an unlisted state is Plain.
StateTone toneOf(const std::string& state, const StatusFlow* flow) {
  if (flow == nullptr) return StateTone::Plain;
  if (holds(flow->side, state)) return StateTone::Side;
  if (holds(flow->final, state)) return StateTone::Final;
  // A state found in the order proves the list is not empty, which front() requires.
  if (holds(flow->order, state) && flow->order.front() != state) return StateTone::Later;
  return StateTone::Plain;
}

std::string cellText(const Field& field, const RowData& row,
                     const std::optional<std::string>& currency, const LocalTimeZone& zone) {
  // A reference shows the title that came with the row, not the stored value, and nothing when the
  // row has no title for it.
  if (field.type == FieldType::Ref) {
    const auto title = row.titles.find(field.name);
    return title == row.titles.end() ? "" : title->second;
  }
  return formatValue(field, row[field.name], currency, zone);
}

QWidget* cellView(Records& records, const Field& field, const RowData& row,
                  const std::optional<std::string>& currency, QWidget* parent) {
  const Json& value = row[field.name];
  if (field.type == FieldType::Status) {
    if (!value.is_string()) return new QWidget(parent);
    const Entity* entity = records.model().entity(row.entity);
    const StatusFlow* flow = entity != nullptr && entity->states ? &*entity->states : nullptr;
    return new StatusChip(value.get<std::string>(), flow, parent);
  }
  if (field.type == FieldType::Image || field.type == FieldType::File) {
    return fileCell(records, field, value, parent);
  }
  if (shownType(field) == FieldType::Boolean) {
    // On may arrive as the number 1 or as a JSON true; other values, null included, show the dash.
    const bool on = value == 1 || value == true;
    auto* mark = new QLabel(on ? "✓" : "–", parent);
    mark->setProperty("role", "muted");
    mark->setAccessibleName(on ? "Yes" : "No");
    return mark;
  }
  auto* text = new detail::ElidedLabel(
      QString::fromStdString(cellText(field, row, currency, records.zone())), parent);
  if (figureStyled(field)) text->setFont(Ledger::mono(text->font().pointSizeF()));
  if (isNumeric(field)) text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return text;
}

StatusChip::StatusChip(const std::string& state, const StatusFlow* flow, QWidget* parent)
    : QLabel(parent), _tone(toneOf(state, flow)) {
  const QString spoken = QString::fromStdString(titleCase(state));
  setText(spoken.toUpper());
  setAccessibleName(spoken);
  setObjectName(QString::fromStdString("status " + state));
  setProperty("role", "status");
  setProperty("tone", toneWord(_tone));
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

}  // namespace corvanta
