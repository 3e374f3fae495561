#include "corvanta_app/related_lists.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <algorithm>

#include "cell_parts.h"
#include "corvanta_app/value_cells.h"
#include "corvanta_core/records/records.h"

namespace corvanta {
namespace {

using base::Json;

std::string chipText(const Entity& entity, const Field& field, const std::string& shown) {
  std::string text = detail::shownPlural(entity);
  if (field.name != shown) text += " (" + detail::shownLabel(field) + ")";
  return text;
}

}  // namespace

RelatedLists::RelatedLists(AppStore& store, std::string entity, std::int64_t id, Pairs pairs,
                           Open open, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _entity(std::move(entity)),
      _id(id),
      _pairs(std::move(pairs)),
      _open(std::move(open)) {
  setObjectName("related-lists");
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 8, 0, 8);
  redraw();
}

void RelatedLists::select(std::size_t position) {
  _selected = position;
  redraw();
}

void RelatedLists::redraw() {
  if (_content != nullptr) {
    _content->setParent(nullptr);
    _content->deleteLater();
  }
  _content = new QWidget(this);
  _column->addWidget(_content);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  Records& records = _store.records();
  const AppModel& model = records.model();
  if (_pairs.empty()) return;
  _selected = std::min(_selected, _pairs.size() - 1);

  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  for (std::size_t i = 0; i < _pairs.size(); ++i) {
    const Entity* entity = model.entity(_pairs[i].first);
    const Field* field = entity != nullptr ? entity->field(_pairs[i].second) : nullptr;
    if (field == nullptr) continue;
    auto* chip =
        new QPushButton(QString::fromStdString(chipText(*entity, *field, _entity)), _content);
    chip->setObjectName(QString::fromStdString("related " + entity->name + "." + field->name));
    chip->setProperty("choice", true);
    chip->setCheckable(true);
    chip->setChecked(i == _selected);
    connect(chip, &QPushButton::clicked, this, [this, i] { select(i); });
    chips->addWidget(chip);
  }
  chips->addStretch(1);
  column->addLayout(chips);

  const Entity* entity = model.entity(_pairs[_selected].first);
  const Field* link = entity != nullptr ? entity->field(_pairs[_selected].second) : nullptr;
  if (link == nullptr) return;
  std::vector<RowData> rows;
  if (link->many) {
    // A many link has no column to select by: its records are those whose
    // list of linked ids holds this record.
    for (RowData& row : records.list(entity->name)) {
      const auto ids = row.many.find(link->name);
      if (ids != row.many.end() &&
          std::find(ids->second.begin(), ids->second.end(), _id) != ids->second.end()) {
        rows.push_back(std::move(row));
      }
    }
  } else {
    ListOptions options;
    options.where = Json{{link->name, _id}};
    rows = records.list(entity->name, options);
  }
  if (rows.empty()) {
    auto* none = new QLabel(
        QString::fromStdString("No " + detail::lowerText(detail::shownPlural(*entity)) + " yet"),
        _content);
    none->setObjectName("related-none");
    none->setProperty("role", "muted");
    column->addWidget(none);
    return;
  }
  std::vector<const Field*> columns;
  for (const Field* field : records.listColumns(*entity)) {
    if (field->name != link->name && columns.size() < 5) columns.push_back(field);
  }
  auto* table = new QTableWidget(int(rows.size()), int(columns.size()), _content);
  table->setObjectName("related-table");
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(38);
  table->horizontalHeader()->setFixedHeight(36);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  const std::optional<std::string> currency = model.currency;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    auto* head = new QTableWidgetItem(QString::fromStdString(detail::shownLabel(*columns[c])));
    if (isNumeric(*columns[c])) head->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table->setHorizontalHeaderItem(int(c), head);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      QWidget* cell = cellView(records, *columns[c], rows[r], currency, table);
      cell->setContentsMargins(6, 0, 6, 0);
      cell->setAttribute(Qt::WA_TransparentForMouseEvents);
      table->setCellWidget(int(r), int(c), cell);
    }
  }
  table->horizontalHeader()->setStretchLastSection(true);
  table->setMinimumHeight(std::min<int>(36 + 38 * int(rows.size()) + 4, 36 + 38 * 8));
  connect(table, &QTableWidget::cellClicked, this, [this, rows, name = entity->name](int row, int) {
    if (row >= 0 && std::size_t(row) < rows.size()) _open(name, rows[std::size_t(row)].id);
  });
  column->addWidget(table);
}

}  // namespace corvanta
