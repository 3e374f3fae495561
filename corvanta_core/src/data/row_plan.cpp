/*
 * Decides what each row of a table becomes under each mode, and adds up the counts, notes or
 * refusal from it. prepareSome() has to run to its end first: it reads the stored keys into one
 * set that the modes share and, for an update, counts the rows per record. Then readRow() gives a
 * row's key, take() settles its fate, and the caller reports the outcome through updated(),
 * added() or leaveOut(), which finish() builds on. finish() moves a mode's figures out, so it
 * comes once and before takeMatches().
 */
#include "data/row_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/sqlite.h"
#include "corvanta_core/records/records.h"
#include "corvanta_core/sql_names.h"
#include "csv/csv_table.h"
#include "engine/app_access.h"

namespace corvanta::detail {

using base::Json;

ModePlan::ModePlan(ExistingRows mode, CsvImport head, const TitleMatches& stored)
    : _mode(mode), _out(std::move(head)), _stored(stored) {
  _out.existing = std::string(enumText(mode));
  // Only an update matches rows to the records it adds and refuses rows by
  // their matches: it keeps those over the stored keys, which every mode
  // shares.
  if (mode == ExistingRows::Update) _own = std::make_unique<TitleMatches>(&stored);
}

RowFate ModePlan::take(std::size_t r, const std::optional<std::string>& key, std::string_view shown,
                       const Entity& entity) {
  // A row with no key or an unknown one is added under every mode. Under an update, matches() also
  // knows the records earlier rows added, so of two rows with the same new key the first adds a
  // record and the second updates it.
  const std::optional<std::int64_t> match = key ? matches().find(*key) : std::nullopt;
  if (!match) return {RowFate::Is::Added};
  ++_out.matched;
  if (_mode == ExistingRows::Skip) {
    ++_out.alreadyThere;
    return {RowFate::Is::Skipped};
  }
  if (_mode != ExistingRows::Update) return {RowFate::Is::Added};
  // Rows are numbered r + 1 here because countRows() gave countRow() the same number, and
  // refusal() compares the two to tell whether a later row names the record.
  if (std::optional<std::string> refusal =
          _own->refusal(*key, r + 1, shown, entity.title, entity.name)) {
    leaveOut(r, *refusal);
    return {RowFate::Is::Refused};
  }
  return {RowFate::Is::Updated, *match};
}

void ModePlan::leaveOut(std::size_t r, const std::string& why) {
  ++_out.leftOut;
  _leftOut.add(fmt::format("row {}: {}", r + 1, why));
}

// Skip and add again keep no matches of their own, so the key is dropped there and a later row
// with the same new key is added too.
void ModePlan::added(std::optional<std::string> key, std::int64_t id) {
  ++_out.added;
  if (_own && key) _own->addNew(std::move(*key), id);
}

ModeForecast ModePlan::finish(const RowCells& cells, const std::string& uniqueColumn,
                              const std::vector<std::string>& more) {
  cells.addNotes(_out.notes);
  if (std::string note = matches().note(_out.keyHeader.value_or(""), _out.entity); !note.empty()) {
    _out.notes.push_back(std::move(note));
    if (!uniqueColumn.empty()) _out.notes.push_back(uniqueColumn);
  }
  if (!_leftOut.empty()) _out.notes.push_back(leftOutNote(_leftOut));
  _out.notes.insert(_out.notes.end(), more.begin(), more.end());
  // A file whose rows were all skipped still answers with figures; one row left out and none
  // written makes it a refusal, even when others were skipped.
  if (_out.added + _out.updated > 0 || _leftOut.empty()) return ModeForecast{std::move(_out), {}};
  std::string refusal = noRows(_leftOut).message();
  // Nothing was imported for the rows' titles alone: the refusal names the
  // column that would tell the records apart, as the notes would have.
  if (!uniqueColumn.empty() && matches().ambiguous()) refusal += "; " + uniqueColumn;
  return ModeForecast{std::nullopt, std::move(refusal)};
}

RowPlan::RowPlan(RecordReads records, const Entity& entity, const std::vector<RowColumn>& columns,
                 const CsvTable& table, const std::string& file,
                 const std::vector<ExistingRows>& modes)
    : _records(records),
      _entity(entity),
      _columns(columns),
      _table(table),
      _key(keyColumn(columns, entity)),
      _cells(records, entity, columns, _key, table) {
  CsvImport head(entity.name, file, "", columnUses(columns, entity, _key));
  if (std::string ragged = raggedNote(table); !ragged.empty()) head.notes.push_back(ragged);
  head.rows = static_cast<std::int64_t>(table.rowCount()) - 1;
  if (_key) head.keyHeader = columns[*_key].header;
  // Each mode copies `head`, so it must be complete before the loop.
  _modes.reserve(modes.size());
  for (ExistingRows mode : modes)
    _modes.push_back(std::make_unique<ModePlan>(mode, head, *_stored));
  if (_key) {
    _keyFields.push_back(entity.title);
    _keysTotal = static_cast<std::size_t>(
        AppAccess::db(records).scalarInt("SELECT count(*) FROM " + q(entity.name)));
    _stored->reserve(_keysTotal, 0);
    // An update counts the rows of each record they name: at most one per
    // row and per stored record.
    if (ModePlan* update = updating()) {
      const std::size_t rows = std::max<std::size_t>(_table.rowCount(), 1) - 1;
      update->_own->reserve(0, std::min(rows, _keysTotal));
    }
  }
}

void RowPlan::alsoReading(const std::vector<std::string>& fields,
                          std::function<void(const RowData&)> take) {
  for (const std::string& field : fields) {
    if (std::find(_keyFields.begin(), _keyFields.end(), field) == _keyFields.end())
      _keyFields.push_back(field);
  }
  _alsoReading = std::move(take);
}

std::size_t RowPlan::prepareTotal() const {
  return _keysTotal + (updating() != nullptr ? _table.rowCount() - 1 : 0);
}

ModePlan* RowPlan::updating() const {
  if (!_key) return nullptr;
  for (const std::unique_ptr<ModePlan>& mode : _modes) {
    if (mode->_own) return mode.get();
  }
  return nullptr;
}

bool RowPlan::prepareSome(std::size_t units) {
  // Each of these passes reads every record once at the most.
  if (_before != Before::Done && !_passCache) {
    _passCache.emplace(AppAccess::db(_records), kPassCacheKib);
  }
  switch (_before) {
    case Before::Keys:
      // The call that reads the last key still answers true, so the caller has to go on until the
      // answer is false; the unique column is worked out in that last call.
      if (readKeys(units)) return true;
      _before = Before::Counting;
      return true;
    case Before::Counting:
      if (countRows(units)) return true;
      _before = Before::Done;
      // Which column could match each row to one record, from the records
      // as they are before any row is applied.
      if (std::any_of(_modes.begin(), _modes.end(), [](const std::unique_ptr<ModePlan>& mode) {
            return mode->matches().ambiguous();
          })) {
        _uniqueColumn = uniqueColumnNote(_records, _entity, _columns, _key, _table);
      }
      _passCache.reset();
      return false;
    case Before::Done:
      return false;
  }
  return false;
}

// With 250 records and 100 units the pages hold 100, 100 and 50, and the short one ends the pass;
// with 200 records a third, empty page ends it and leaves _keysAfter as it was.
bool RowPlan::readKeys(std::size_t units) {
  if (_keyFields.empty()) return false;
  std::size_t read = 0;
  const std::optional<std::int64_t> last =
      _records.eachRecord(_entity.name, _keyFields, _keysAfter, units, [&](const RowData& row) {
        ++read;
        ++_keysRead;
        if (_alsoReading) _alsoReading(row);
        if (!_key) return;
        const Json& value = row[_entity.title];
        if (!value.is_null()) _stored->addRecord(importKeyOf(value), row.id);
      });
  if (last) _keysAfter = *last;
  // A page read short was the last.
  return read == units;
}

bool RowPlan::countRows(std::size_t units) {
  ModePlan* update = updating();
  if (update == nullptr) return false;
  // Comparing what is left with `units` avoids a sum that could overflow. With 10 table rows and 4
  // units the calls cover rows 1 to 4, 5 to 8 and 9.
  const std::size_t end =
      _table.rowCount() - _countRow < units ? _table.rowCount() : _countRow + units;
  for (std::size_t& r = _countRow; r < end; ++r) {
    const std::string_view cell = trimmedCell(_table, r, *_key);
    if (cell.empty()) continue;
    if (std::optional<Json> key = _cells.readCell(*_key, cell, false)) {
      update->_own->countRow(importKeyOf(*key), r + 1);
    }
  }
  return _countRow < _table.rowCount();
}

Json RowPlan::readRow(std::size_t r, std::optional<std::string>& key, std::string_view& shown) {
  std::optional<Json> keyValue;
  Json values = _cells.readRow(_table, r, keyValue);
  // importKeyOf() is applied here as in readKeys() and countRows(), for keys are compared as plain
  // strings.
  key = keyValue ? std::optional<std::string>(importKeyOf(*keyValue)) : std::nullopt;
  shown = _key ? trimmedCell(_table, r, *_key) : std::string_view();
  return values;
}

SpentMatches RowPlan::takeMatches() {
  SpentMatches spent;
  for (const std::unique_ptr<ModePlan>& mode : _modes) {
    // Moving the pointers leaves the objects where they are, so the layers' references to the
    // stored keys stay good.
    if (mode->_own) spent._layers.push_back(std::move(mode->_own));
  }
  spent._layers.push_back(std::move(_stored));
  return spent;
}

}  // namespace corvanta::detail
