// The forecast of an import's rows under every mode in one pass: each row's
// cells are read once, and each mode then decides as the import would what
// the row becomes, checking the values as the save would instead of saving.

#include "corvanta_core/data/import_forecast.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/records/record_reader.h"
#include "corvanta_core/records/record_reads.h"
#include "csv/csv_table.h"
#include "data/import_text.h"
#include "data/row_cells.h"
#include "data/row_check.h"
#include "data/rule_check.h"
#include "data/title_matches.h"

namespace corvanta {
namespace {

using base::Json;

// Rows between two checks whether the forecast is to stop: a few
// milliseconds of work.
constexpr std::size_t kStopCheckRows = 2048;

constexpr std::array<ExistingRows, 3> kModes = {ExistingRows::Update, ExistingRows::Skip,
                                                ExistingRows::Add};

std::vector<detail::RowColumn> rowColumns(const std::vector<CsvColumnUse>& uses) {
  std::vector<detail::RowColumn> columns;
  columns.reserve(uses.size());
  for (const CsvColumnUse& use : uses)
    columns.push_back({use.header, use.field, use.note, use.added});
  return columns;
}

// One mode's way through the rows, as the import's own would go.
class ModeRun {
 public:
  // `stored` holds the stored records' keys; it and `check` must outlive
  // the run.
  ModeRun(ExistingRows mode, CsvImport out, const detail::TitleMatches& stored,
          const detail::RowCheck& check)
      : _mode(mode), _out(std::move(out)), _stored(stored), _check(check) {
    // Only an update matches rows to the records it adds and refuses rows
    // by their matches: it keeps those over the stored keys, which every
    // mode shares.
    if (mode == ExistingRows::Update) _own.emplace(&stored);
  }

  const detail::TitleMatches& matches() const { return _own ? *_own : _stored; }
  // The update's own matches, for counting the rows per record.
  detail::TitleMatches* updating() { return _own ? &*_own : nullptr; }

  // The row numbered `r` (its index in the table) with its values read.
  void take(std::size_t r, const Json& values, const std::optional<Json>& key,
            std::string_view shown, const Entity& entity, const Json& defaults);
  ModeForecast finish(const detail::RowCells& cells, const std::string& uniqueColumn,
                      const std::vector<std::string>& unforeseen);

 private:
  void leaveOut(std::size_t r, const std::string& why) {
    ++_out.leftOut;
    _leftOut.add(fmt::format("row {}: {}", r + 1, why));
  }

  ExistingRows _mode;
  CsvImport _out;
  const detail::TitleMatches& _stored;
  std::optional<detail::TitleMatches> _own;
  detail::RowWrites _writes;
  const detail::RowCheck& _check;
  detail::LeftOutRows _leftOut;
  // Ids the forecast gives the records it would add: below 0, never a
  // stored record's.
  std::int64_t _nextNew = -1;
};

void ModeRun::take(std::size_t r, const Json& values, const std::optional<Json>& key,
                   std::string_view shown, const Entity& entity, const Json& defaults) {
  std::optional<std::int64_t> match;
  std::optional<std::string> keyText;
  if (key) {
    keyText = detail::importKeyOf(*key);
    match = matches().find(*keyText);
  }
  if (match) ++_out.matched;
  if (match && _mode == ExistingRows::Skip) {
    ++_out.alreadyThere;
    return;
  }
  if (match && _mode == ExistingRows::Update) {
    if (std::optional<std::string> refusal =
            _own->refusal(*keyText, r + 1, shown, entity.title, entity.name)) {
      return leaveOut(r, *refusal);
    }
    Json changed = values;
    changed.erase(entity.title);
    if (std::optional<std::string> refusal = _check.refusal(changed, *match, _writes)) {
      return leaveOut(r, *refusal);
    }
    ++_out.updated;
    return;
  }
  Json full = defaults;
  for (const auto& [name, value] : values.items()) full[name] = value;
  const std::int64_t id = _nextNew--;
  if (std::optional<std::string> refusal = _check.refusal(full, std::nullopt, _writes, id)) {
    return leaveOut(r, *refusal);
  }
  ++_out.added;
  if (_own && keyText) _own->addNew(std::move(*keyText), id);
}

ModeForecast ModeRun::finish(const detail::RowCells& cells, const std::string& uniqueColumn,
                             const std::vector<std::string>& unforeseen) {
  cells.addNotes(_out.notes);
  if (std::string note = matches().note(_out.keyHeader.value_or(""), _out.entity); !note.empty()) {
    _out.notes.push_back(std::move(note));
    if (!uniqueColumn.empty()) _out.notes.push_back(uniqueColumn);
  }
  if (!_leftOut.empty()) _out.notes.push_back(detail::leftOutNote(_leftOut));
  _out.notes.insert(_out.notes.end(), unforeseen.begin(), unforeseen.end());
  if (_out.added + _out.updated > 0 || _leftOut.empty()) return ModeForecast{std::move(_out), {}};
  std::string refusal = detail::noRows(_leftOut).message();
  if (!uniqueColumn.empty() && matches().ambiguous()) refusal += "; " + uniqueColumn;
  return ModeForecast{std::nullopt, std::move(refusal)};
}

}  // namespace

const ModeForecast& ImportForecast::of(ExistingRows mode) const {
  const ExistingRows known = mode == ExistingRows::Unknown ? existing : mode;
  return modes[static_cast<std::size_t>(known)];
}

ImportForecast forecastRows(RecordReads records, const ImportFile& file, const ImportShape& shape,
                            const std::function<bool()>& stop) {
  const auto checkStop = [&stop](std::size_t r) {
    if (r % kStopCheckRows == 0 && stop && stop()) throw RecordReader::Stopped{};
  };
  const detail::CsvTable& table = *file.cells();
  CHECK(table.rowCount() > 1, "a forecast of a file without rows");
  const Entity& entity = shape.entity;
  const std::vector<detail::RowColumn> columns = rowColumns(shape.columns);
  const std::optional<std::size_t> key = detail::keyColumn(columns, entity);
  CsvImport base(entity.name, shape.file, "", detail::columnUses(columns, entity, key));
  if (std::string ragged = detail::raggedNote(table); !ragged.empty()) base.notes.push_back(ragged);
  base.rows = static_cast<std::int64_t>(table.rowCount()) - 1;
  if (key) base.keyHeader = columns[*key].header;

  // One pass over the stored records gives the keys rows match by and the
  // unique values rows cannot take.
  detail::TitleMatches stored;
  detail::RowCheck check(entity, records.zone());
  detail::RuleCheck rules(records, entity);
  check.checkRules(rules);
  records.eachRecord(entity.name, [&](const RowData& row) {
    check.stored(row);
    if (!key) return;
    const Json& title = row[entity.title];
    if (!title.is_null()) stored.addRecord(detail::importKeyOf(title), row.id);
  });
  detail::RowCells cells(records, entity, columns, key, table);
  const Json defaults = records.defaults(entity);
  std::vector<ModeRun> runs;
  runs.reserve(kModes.size());
  for (ExistingRows mode : kModes) {
    CsvImport out = base;
    out.existing = std::string(enumText(mode));
    runs.emplace_back(mode, std::move(out), stored, check);
  }
  detail::TitleMatches& update = *runs.front().updating();
  if (key) {
    for (std::size_t r = 1; r < table.rowCount(); ++r) {
      checkStop(r);
      const std::string_view cell = detail::trimmedCell(table, r, *key);
      if (cell.empty()) continue;
      if (std::optional<Json> value = cells.readCell(*key, cell, false)) {
        update.countRow(detail::importKeyOf(*value), r + 1);
      }
    }
  }
  const bool ambiguous = std::any_of(runs.begin(), runs.end(),
                                     [](const ModeRun& run) { return run.matches().ambiguous(); });
  const std::string uniqueColumn =
      ambiguous ? detail::uniqueColumnNote(records, entity, columns, key, table) : "";
  for (std::size_t r = 1; r < table.rowCount(); ++r) {
    checkStop(r);
    std::optional<Json> rowKey;
    const Json values = cells.readRow(table, r, rowKey);
    const std::string_view shown = key ? detail::trimmedCell(table, r, *key) : std::string_view();
    for (ModeRun& run : runs) run.take(r, values, rowKey, shown, entity, defaults);
  }
  ImportForecast forecast;
  forecast.existing = shape.existing;
  for (std::size_t m = 0; m < runs.size(); ++m)
    forecast.modes[m] = runs[m].finish(cells, uniqueColumn, rules.notes());
  return forecast;
}

}  // namespace corvanta
