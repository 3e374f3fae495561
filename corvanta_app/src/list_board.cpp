#include "list_board.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <map>

#include "cell_parts.h"
#include "corvanta_app/value_cells.h"
#include "page_parts.h"

namespace corvanta::detail {
namespace {

constexpr int kColumnWidth = 260;

QWidget* boardColumn(const std::string& state, const StatusFlow& flow,
                     const std::vector<const RowData*>& rows, Records& records,
                     const Entity& entity, const std::vector<const Field*>& fields,
                     const std::function<void(std::int64_t)>& open, QWidget* parent) {
  auto* column = new QWidget(parent);
  column->setObjectName(qText("board-column " + state));
  column->setFixedWidth(kColumnWidth);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->addWidget(new StatusChip(state, &flow, column));
  head->addStretch(1);
  auto* count = new QLabel(QString::number(rows.size()), column);
  count->setObjectName(qText("board-count " + state));
  count->setProperty("role", "muted");
  head->addWidget(count);
  layout->addLayout(head);
  for (const RowData* row : rows) {
    auto* card = new ClickCard(column);
    card->setObjectName(qText("board-card " + std::to_string(row->id)));
    card->onClick([open, id = row->id] { open(id); });
    auto* lines = new QVBoxLayout(card);
    lines->setContentsMargins(12, 8, 12, 8);
    lines->setSpacing(2);
    auto* title = new ElidedLabel(qText(records.titleOf(entity, row->values)), card);
    title->setObjectName("card-title");
    lines->addWidget(title);
    if (!fields.empty()) {
      auto* line = new ElidedLabel(qText(cardLine(fields, *row, records.zone())), card);
      line->setObjectName("card-line");
      line->setProperty("role", "muted");
      lines->addWidget(line);
    }
    layout->addWidget(card);
  }
  layout->addStretch(1);
  return column;
}

}  // namespace

std::vector<const Field*> cardFields(Records& records, const Entity& entity,
                                     const SavedView* view) {
  std::vector<const Field*> fields;
  for (const Field* field : records.listColumns(entity, 6, view)) {
    if (field->name == entity.title || field->type == FieldType::Status) continue;
    fields.push_back(field);
    if (fields.size() == 2) break;
  }
  return fields;
}

std::string cardLine(const std::vector<const Field*>& fields, const RowData& row,
                     const LocalTimeZone& zone) {
  std::string line;
  for (const Field* field : fields) {
    const std::string text = cellText(*field, row, std::nullopt, zone);
    if (text.empty()) continue;
    if (!line.empty()) line += " · ";
    line += text;
  }
  return line;
}

ListBoard::ListBoard(Records& records, const Entity& entity, const Field& status,
                     const std::vector<RowData>& rows, const SavedView* view,
                     std::function<void(std::int64_t)> open, QWidget* parent)
    : QScrollArea(parent) {
  setObjectName("list-board");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  const StatusFlow& flow = *entity.states;
  std::vector<std::string> states = flow.order;
  states.insert(states.end(), flow.side.begin(), flow.side.end());
  std::map<std::string, std::vector<const RowData*>> byState;
  for (const RowData& row : rows) {
    const base::Json& value = row[status.name];
    if (value.is_string()) byState[value.get<std::string>()].push_back(&row);
  }
  const std::vector<const Field*> fields = cardFields(records, entity, view);
  auto* strip = new QWidget(this);
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(24, 16, 24, 16);
  layout->setSpacing(16);
  for (const std::string& state : states) {
    layout->addWidget(
        boardColumn(state, flow, byState[state], records, entity, fields, open, strip));
  }
  layout->addStretch(1);
  setWidget(strip);
}

}  // namespace corvanta::detail
