#pragma once
// The plan of a file's rows into an entity that already exists, one for the
// import and its forecast alike: the keys of the records there read, the
// rows that name each record counted, and then, under each mode asked for
// (update, skip, add again), what every row becomes, with the counts, notes
// and refusal the import answers. The import writes the rows the plan gives
// it through the row saver, the forecast checks them as the save would;
// both tell the plan how each went.
//
// Threading: use from one thread; the Records given must be used on it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta_core/csv/csv_import.h"
#include "corvanta_core/data/import.h"
#include "corvanta_core/data/import_forecast.h"
#include "corvanta_core/model.h"
#include "corvanta_core/records/record_reads.h"
#include "data/import_text.h"
#include "data/row_cells.h"
#include "data/title_matches.h"

namespace corvanta {

struct RowData;

namespace detail {

class CsvTable;

// What one row becomes under one mode.
struct RowFate {
  enum class Is : std::uint8_t { Skipped, Refused, Updated, Added };
  Is is = Is::Added;
  // The record an update writes.
  std::int64_t id = 0;
};

// One mode's way through the rows.
class ModePlan {
 public:
  // `stored` holds the keys of the records there; it must outlive the plan.
  ModePlan(ExistingRows mode, CsvImport head, const TitleMatches& stored);
  ModePlan(const ModePlan&) = delete;
  ModePlan& operator=(const ModePlan&) = delete;

  ExistingRows mode() const { return _mode; }
  // Whether the records the rows add are matched by the rows after them
  // (only an update's are).
  bool matchesAdded() const { return _own != nullptr; }
  std::optional<std::int64_t> find(const std::string& key) const { return matches().find(key); }

  // The row numbered `r` (its index in the table), with its key and the key
  // cell as the file writes it: skipped, refused for its match (then left
  // out here), or to be updated or added.
  RowFate take(std::size_t r, const std::optional<std::string>& key, std::string_view shown,
               const Entity& entity);
  // How a row that take() gave to update or add went.
  void leaveOut(std::size_t r, const std::string& why);
  void updated() { ++_out.updated; }
  void added(std::optional<std::string> key, std::int64_t id);

  // The import's figures with their notes (`more` last), or the text of its
  // "no_rows" refusal when rows were left out and none written.
  ModeForecast finish(const RowCells& cells, const std::string& uniqueColumn,
                      const std::vector<std::string>& more = {});

 private:
  friend class RowPlan;
  const TitleMatches& matches() const { return _own ? *_own : _stored; }

  ExistingRows _mode;
  CsvImport _out;
  const TitleMatches& _stored;
  // An update's own matches over the stored keys: the records it adds,
  // the rows counted per record and the keys it refuses.
  std::unique_ptr<TitleMatches> _own;
  LeftOutRows _leftOut;
};

// The matches of a finished plan, held until they may be let go: at a
// million keys that takes long, so a caller frees them where it may wait.
class SpentMatches {
 private:
  friend class RowPlan;
  // The modes' layers first, then the stored keys they read.
  std::vector<std::unique_ptr<TitleMatches>> _layers;
};

class RowPlan {
 public:
  // The rows of `table` into `entity` through `columns` under each of
  // `modes`; `file` is the file's base name. `records`, `entity`, `columns`
  // and `table` must outlive the plan.
  RowPlan(RecordReads records, const Entity& entity, const std::vector<RowColumn>& columns,
          const CsvTable& table, const std::string& file, const std::vector<ExistingRows>& modes);
  RowPlan(const RowPlan&) = delete;
  RowPlan& operator=(const RowPlan&) = delete;

  // Each record there is also handed to `take` with the values of `fields`
  // while its key is read (the forecast's check of unique values); before
  // the first prepareSome().
  void alsoReading(const std::vector<std::string>& fields,
                   std::function<void(const RowData&)> take);
  // The work before the first row, `units` records read or rows counted at
  // a time: the keys of the records there, then the rows that name each
  // record (for an update), then the column that would tell records apart
  // where a match could be refused. Answers whether any remains.
  bool prepareSome(std::size_t units);
  std::size_t prepareDone() const { return _keysRead + (_countRow - 1); }
  std::size_t prepareTotal() const;

  RowCells& cells() { return _cells; }
  ModePlan& mode(std::size_t i) { return *_modes[i]; }
  std::size_t modeCount() const { return _modes.size(); }
  // The row's values (auto-numbers only as its key) and its key, as take()
  // wants them.
  base::Json readRow(std::size_t r, std::optional<std::string>& key, std::string_view& shown);
  // Where a mode's match could be refused, the note on the column that
  // would tell the records apart; else "".
  const std::string& uniqueColumn() const { return _uniqueColumn; }
  // After the last row: the matches, to be let go apart; the plan is not
  // to be used after.
  SpentMatches takeMatches();

 private:
  bool readKeys(std::size_t units);
  bool countRows(std::size_t units);
  // The update's plan, where rows are counted per record.
  ModePlan* updating() const;

  RecordReads _records;
  const Entity& _entity;
  const std::vector<RowColumn>& _columns;
  const CsvTable& _table;
  std::optional<std::size_t> _key;
  RowCells _cells;
  std::unique_ptr<TitleMatches> _stored = std::make_unique<TitleMatches>();
  // Held apart: each refers to _stored.
  std::vector<std::unique_ptr<ModePlan>> _modes;
  std::function<void(const RowData&)> _alsoReading;
  // What the key pass reads of each record: the title (when rows match by
  // it) and the fields _alsoReading wants.
  std::vector<std::string> _keyFields;
  // Held small through the work before the rows.
  std::optional<PageCacheSize> _passCache;
  enum class Before : std::uint8_t { Keys, Counting, Done };
  Before _before = Before::Keys;
  std::int64_t _keysAfter = std::numeric_limits<std::int64_t>::min();
  std::size_t _keysRead = 0;
  std::size_t _keysTotal = 0;
  std::size_t _countRow = 1;
  std::string _uniqueColumn;
};

}  // namespace detail
}  // namespace corvanta
