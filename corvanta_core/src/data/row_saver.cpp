// The rows of an import written into one entity, part by part.

#include <utility>

#include "base/sqlite.h"
#include "corvanta_core/csv/csv_error.h"
#include "data/import_text.h"
#include "engine/app_access.h"
#include "engine/search_index.h"
#include "records/record_inserter.h"

namespace corvanta::detail {

using base::Json;

RowSaver::RowSaver(Records& records, const Entity& entity, std::optional<std::int64_t> logSeq)
    : _records(records), _entity(entity) {
  if (RecordInserter::fits(records, entity)) {
    _inserter = std::make_unique<RecordInserter>(records, entity);
  } else {
    for (const Field& field : entity.fields) {
      if (field.type == FieldType::AutoNumber) _numbers.push_back({&field, {}});
    }
  }
  _search = SearchIndexBulkWrite::begin(AppAccess::db(records.app()), entity);
  if (!logSeq) return;
  _log.emplace(AppAccess::db(records.app()));
  _logSeq = *logSeq;
}

RowSaver::~RowSaver() = default;

void RowSaver::finish() {
  if (_search) _search->finish();
  _search.reset();
}

std::vector<RowSave> RowSaver::save(std::vector<RowToSave>& rows) {
  std::vector<std::int64_t> updated;
  if (_search) {
    for (const RowToSave& row : rows) {
      if (row.id) updated.push_back(*row.id);
    }
    _search->changing(updated);
  }
  std::vector<RowSave> out = saveRows(rows);
  if (_search) _search->changed(updated);
  return out;
}

std::vector<RowSave> RowSaver::saveRows(std::vector<RowToSave>& rows) {
  std::vector<RowSave> out(rows.size());
  if (_inserter) {
    // Each row is refused before it writes or by its one statement, which
    // then writes nothing: the rows need no savepoint.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      try {
        out[i].id = write(rows[i]);
      } catch (const RecordError& error) {
        out[i].refusal = error.what();
      } catch (const FormatRefusal& refusal) {
        out[i].refusal = refusal.reason();
      }
    }
    return out;
  }
  std::size_t from = 0;
  while (from < rows.size()) {
    std::size_t to = rows.size();
    bool refused = false;
    // A refusal takes back the run it ended, for its row may be written in
    // part; the rows before it are saved again without it, and the rows
    // after it come in the next run.
    while (std::optional<std::size_t> at = saveRun(rows, from, to, out)) {
      refused = true;
      to = *at;
    }
    from = refused ? to + 1 : to;
  }
  return out;
}

std::optional<std::size_t> RowSaver::saveRun(std::vector<RowToSave>& rows, std::size_t from,
                                             std::size_t to, std::vector<RowSave>& out) {
  if (from == to) return std::nullopt;
  base::Savepoint savepoint(AppAccess::db(_records.app()), "cv_rows_part");
  const std::vector<Number> numbers = _numbers;
  const auto refuse = [&](std::size_t row, std::string reason) {
    savepoint.rollback();
    _numbers = numbers;
    out[row] = RowSave{0, std::move(reason)};
    return row;
  };
  for (std::size_t i = from; i < to; ++i) {
    try {
      out[i] = RowSave{write(rows[i]), std::nullopt};
    } catch (const RecordError& error) {
      return refuse(i, error.what());
    } catch (const FormatRefusal& refusal) {
      return refuse(i, refusal.reason());
    }
  }
  savepoint.release();
  return std::nullopt;
}

std::int64_t RowSaver::write(RowToSave& row) {
  std::optional<Json> before;
  if (_log && row.id) before = _log->snapshot(_entity, *row.id);
  std::int64_t id = 0;
  if (row.id) {
    id = _records.saveWithin(_entity.name, row.values, row.id);
  } else if (_inserter) {
    id = _inserter->insert(std::move(row.values));
  } else if (_numbers.empty()) {
    id = _records.saveWithin(_entity.name, row.values, std::nullopt);
  } else {
    // A new row without its number gets the next one.
    Json values = row.values;
    for (Number& number : _numbers) {
      Json& value = values[number.field->name];
      if (value.is_null()) value = number.next.take(_records, _entity, *number.field);
    }
    id = _records.saveWithin(_entity.name, values, std::nullopt);
    for (Number& number : _numbers) {
      const Json& value = values[number.field->name];
      number.next.wrote(value.is_number_integer() ? std::optional(value.get<std::int64_t>())
                                                  : std::nullopt);
    }
  }
  if (_log) _log->add(_logSeq, _entity, id, before);
  return id;
}

}  // namespace corvanta::detail
