#include "corvanta_app/related_lists.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <algorithm>

#include "cell_parts.h"
#include "corvanta_app/value_cells.h"
#include "corvanta_core/records/records.h"
#include "list_table.h"
#include "read_slot.h"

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
      _open(std::move(open)),
      _windows(new detail::ReadSlot(store, this)) {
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
  // Only the count and the lines on screen are read, however many records
  // point here.
  ListOptions options;
  if (link->many) {
    options.holds = ListOptions::Holds{link->name, _id};
  } else {
    options.where = Json{{link->name, _id}};
  }
  const std::int64_t count = records.listCount(entity->name, options);
  if (count == 0) {
    auto* none = new QLabel(
        QString::fromStdString("No " + detail::lowerText(detail::shownPlural(*entity)) + " yet"),
        _content);
    none->setObjectName("related-none");
    none->setProperty("role", "muted");
    column->addWidget(none);
    return;
  }
  detail::ListTableData data;
  for (const Field* field : records.listColumns(*entity)) {
    if (field->name != link->name && data.columns.size() < 5) data.columns.push_back(*field);
  }
  data.count = count;
  data.totals = false;
  data.source = detail::listSource(*_windows, *_windows, entity->name, options, std::nullopt);
  // The first lines come with the count, so a short list is whole at once;
  // further windows are read off the GUI thread as the table scrolls.
  ListOptions first = options;
  first.limit = detail::ListTableModel::kWindow;
  data.first = records.list(entity->name, first);
  data.currency = model.currency;
  data.flow = entity->states;
  auto* table = new detail::ListTable(
      records.zone(), [](const std::string&) {},
      [this, name = entity->name](std::int64_t id) { _open(name, id); }, _content);
  table->setObjectName("related-table");
  table->show(std::move(data), std::nullopt, 0);
  // As tall as its lines, up to eight of them: a table left to its own size
  // leaves blank room under a short list.
  table->setFixedHeight(int(std::min<std::int64_t>(36 + 38 * count + 4, 36 + 38 * 8)));
  column->addWidget(table);
}

}  // namespace corvanta
