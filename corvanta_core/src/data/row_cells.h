#pragma once
// Reading a file's rows for an entity that already exists, shared by the
// import and its forecast: which field each header cell fills, the mode for
// rows already there, and the cells of a row read into the values to save,
// with the unreadable cells and the link titles that name no record kept
// for the notes.
//
// Threading: use from one thread; the Records given must be used on it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/cell_reader.h"
#include "corvanta_core/csv/csv_import.h"
#include "corvanta_core/data/import_forecast.h"
#include "corvanta_core/model.h"
#include "data/import_text.h"

namespace corvanta {

class RecordReads;
struct OpContext;

namespace detail {

class CsvTable;

// How one header cell is used.
struct RowColumn {
  std::string header;
  std::optional<std::string> field;
  std::optional<std::string> note;
  bool added = false;
};

std::string_view trimmedCell(const CsvTable& table, std::size_t row, std::size_t column);

// Each header cell of the table matched to a field of the entity, or the
// note why it is left out ("no such field", "kept by the app", ...).
std::vector<RowColumn> matchColumns(OpContext& lookup, Entity& entity, const CsvTable& table);

// The mode a word names (with its synonyms), else the entity's own: update
// for a master or an entity titled by an auto-number, add otherwise.
ExistingRows existingRowsFor(const std::optional<std::string>& word, const Entity& entity);

// The key a record's title or a row's key cell matches by.
std::string importKeyOf(const base::Json& value);

// The column that fills the entity's title, if any.
std::optional<std::size_t> keyColumn(const std::vector<RowColumn>& columns, const Entity& entity);

// How the columns show: field, type word or "link to <entity>", the key's
// "matches by title".
std::vector<CsvColumnUse> columnUses(const std::vector<RowColumn>& columns, const Entity& entity,
                                     std::optional<std::size_t> key);

// OpError "no_columns" when no column fills a field.
void refuseWithoutColumns(const std::vector<RowColumn>& columns, const Entity& entity,
                          const std::string& file);

// The cells of rows read for the entity's fields, the titles of linked
// records read through `records` at the start. `entity` and `columns` must
// outlive the reading.
class RowCells {
 public:
  RowCells(RecordReads records, const Entity& entity, const std::vector<RowColumn>& columns,
           std::optional<std::size_t> key, const CsvTable& table);

  // The value of one non-empty cell of a column that fills a field, or
  // nothing when it is unreadable or names no record; with `remember`, such
  // cells are kept for the notes.
  std::optional<base::Json> readCell(std::size_t column, std::string_view cell, bool remember);
  // The row's values by field name (auto-numbers only as `key`).
  base::Json readRow(const CsvTable& table, std::size_t row, std::optional<base::Json>& key);
  // The notes on unreadable cells, unmatched links and columns left out,
  // in that order.
  void addNotes(std::vector<std::string>& notes) const;

 private:
  const Entity& _entity;
  const std::vector<RowColumn>& _columns;
  std::optional<std::size_t> _key;
  std::map<std::size_t, TitleTable> _titles;
  std::map<std::size_t, CellReader> _readers;
  std::map<std::size_t, std::int64_t> _unreadableCount;
  Unmatched _unreadable;
  Unmatched _unmatched;
};

// A column besides the key whose cells differ in every row and whose field
// differs in every record: the note saying so, or "" when there is none.
std::string uniqueColumnNote(RecordReads records, const Entity& entity,
                             const std::vector<RowColumn>& columns, std::optional<std::size_t> key,
                             const CsvTable& table);

}  // namespace detail
}  // namespace corvanta
