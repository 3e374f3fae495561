#include "data/new_entity_rows.h"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "base/sqlite.h"
#include "corvanta_core/records/values.h"
#include "engine/app_access.h"
#include "records/record_inserter.h"

namespace corvanta::detail {
namespace {

using base::Json;

// A link's value as the id of the record whose title it is, or null when
// none is (kept as unmatched).
void linkTitle(const TitleTable& titles, std::size_t column, Json& given, Unmatched& unmatched) {
  if (given.is_null()) return;
  const std::string text = textForm(given);
  const std::optional<std::int64_t> id = titles.find(text);
  given = id ? Json(*id) : Json(nullptr);
  if (!id) unmatched.add(column, text);
}

// How one row went.
void count(NewEntityRows& out, std::size_t row, const std::optional<std::string>& refusal) {
  if (refusal) {
    out.leftOut.add(fmt::format("row {}: {}", row + 2, *refusal));
    return;
  }
  ++out.saved;
}

// The rows go to the row saver a part at a time.
constexpr std::size_t kPartRows = 1000;

}  // namespace

NewEntityRowWriter::NewEntityRowWriter(Records& records, const Entity& entity, CsvPlan& plan)
    : _records(records), _entity(entity), _plan(plan), _total(plan.rows.size()) {
  for (const CsvColumn& column : plan.columns) {
    if (column.type != FieldType::Ref || !column.target) continue;
    _titles.emplace(column.name, TitleTable(records, records.entity(*column.target)));
  }
  _defaults = records.defaults(entity);
  // A new entity has no rules yet: its rows go through one prepared insert
  // into the table made empty above.
  if (!RecordInserter::fits(records, entity)) {
    _saver.emplace(records, entity, std::nullopt);
    return;
  }
  _inserter = std::make_unique<RecordInserter>(records, entity, RecordInserter::Table::MadeEmpty);
  _cache = std::make_unique<PageCacheSize>(AppAccess::db(records.app()), kPassCacheKib);
  // Each column's value goes to its field's slot, over the defaults, with
  // no object of names in between.
  const std::size_t columns = plan.columns.size();
  _slots.resize(columns);
  _links.assign(columns, nullptr);
  for (std::size_t c = 0; c < columns; ++c) {
    _slots[c] = _inserter->slotOf(plan.columns[c].name);
    if (auto found = _titles.find(plan.columns[c].name); found != _titles.end()) {
      _links[c] = &found->second;
    }
  }
  _defaultRow.resize(_inserter->slotCount());
  for (const auto& [key, value] : _defaults.items()) {
    if (std::optional<std::size_t> slot = _inserter->slotOf(key)) _defaultRow[*slot] = value;
  }
  _row.resize(_inserter->slotCount());
}

NewEntityRowWriter::~NewEntityRowWriter() = default;

bool NewEntityRowWriter::saveSome(std::size_t rows) {
  const std::size_t end = _total - _next < rows ? _total : _next + rows;
  for (; _next < end; ++_next) {
    if (_inserter) {
      insertRow(_next);
    } else {
      queueRow(_next);
    }
  }
  if (_next == _total && !_part.empty()) savePart(_total);
  return _next < _total;
}

void NewEntityRowWriter::insertRow(std::size_t k) {
  _plan.rows.read(k, _cells);
  for (std::size_t f = 0; f < _row.size(); ++f) _row[f] = _defaultRow[f];
  for (std::size_t c = 0; c < _slots.size(); ++c) {
    // The row's own values stand over the defaults.
    Json* value = nullptr;
    if (_slots[c]) {
      value = &_row[*_slots[c]];
      if (_cells[c]) *value = std::move(*_cells[c]);
    } else if (_cells[c]) {
      value = &*_cells[c];
    }
    if (_links[c] != nullptr && value != nullptr) linkTitle(*_links[c], c, *value, _out.unmatched);
  }
  std::optional<std::string> refusal;
  try {
    _inserter->insertRow(_row);
  } catch (const RecordError& error) {
    refusal = error.what();
  }
  count(_out, k, refusal);
}

void NewEntityRowWriter::queueRow(std::size_t k) {
  // The row's own values stand over the defaults.
  Json values = _plan.rows[k];
  for (const auto& [key, value] : _defaults.items()) {
    if (!values.contains(key)) values[key] = value;
  }
  for (std::size_t c = 0; c < _plan.columns.size(); ++c) {
    auto table = _titles.find(_plan.columns[c].name);
    if (table == _titles.end()) continue;
    auto given = values.find(_plan.columns[c].name);
    if (given != values.end()) linkTitle(table->second, c, *given, _out.unmatched);
  }
  _part.push_back({std::move(values), std::nullopt});
  if (_part.size() == kPartRows) savePart(k + 1);
}

void NewEntityRowWriter::savePart(std::size_t end) {
  const std::vector<RowSave> saved = _saver->save(_part);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    count(_out, end - saved.size() + i, saved[i].refusal);
  }
  _part.clear();
}

NewEntityRows NewEntityRowWriter::finish() {
  // The file's cells are let go before the identities' index is built.
  _plan.rows = CsvPlanRows();
  if (_inserter) _inserter->finish();
  // The small cache stays through the rows' events and their identities'
  // index: SQLite sorts an index in as much memory as the cache may hold,
  // so the full one would double the import's peak at its end.
  _cache.reset();
  if (_saver) _saver->finish();
  return std::move(_out);
}

}  // namespace corvanta::detail
