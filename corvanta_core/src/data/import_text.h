#pragma once
// Pieces shared by the two kinds of import: the title table of a linked
// entity, the unmatched link values per column, the page cache held small
// through a pass over every row, and the texts of the notes and refusals
// about rows.
//
// Threading: the GUI thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvanta_core/csv/csv_plan.h"
#include "corvanta_core/model.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/ops/row_log.h"
#include "corvanta_core/records/record_reads.h"
#include "corvanta_core/records/records.h"
#include "records/next_number.h"

namespace base {
class Database;
}

namespace corvanta::detail {

class RecordInserter;

// A pass that reads every record or appends every row (the stored keys
// read, a new table filled) needs each page once: through it, the
// connection's page cache is held to this size, for the file's cells and
// the import's tables take their room.
constexpr std::int64_t kPassCacheKib = 16 * 1024;

// The connection's page cache at a size of `kib` KiB while alive, put back
// afterwards.
class PageCacheSize {
 public:
  PageCacheSize(base::Database& db, std::int64_t kib);
  PageCacheSize(const PageCacheSize&) = delete;
  PageCacheSize& operator=(const PageCacheSize&) = delete;
  ~PageCacheSize();

 private:
  base::Database& _db;
  std::int64_t _before;
};

// Every record of an entity by its title in lower case; of several records
// with one title the one listed last wins. Built once per import.
class TitleTable {
 public:
  TitleTable(RecordReads records, const Entity& target);
  std::optional<std::int64_t> find(std::string_view title) const;

 private:
  std::unordered_map<std::string, std::int64_t> _ids;
};

// The planning check that a column's values name records of the entity it
// is named after, through the titles of those records. Used while planning
// only: `app`, `actor` and `zone` must outlive that call.
NamesRecords recordTitlesCheck(CorvantaApp& app, const std::string& actor,
                               const LocalTimeZone& zone);
// The same check through records the caller reads with (the reader's, off
// the writer's thread); `records` must outlive the planning call.
NamesRecords recordTitlesCheck(RecordReads records);

// Distinct values per column in the order they were first met, and the
// columns in the order of their first value.
class Unmatched {
 public:
  void add(std::size_t column, const std::string& value);
  const std::vector<std::size_t>& order() const { return _order; }
  const std::vector<std::string>& values(std::size_t column) const { return _values.at(column); }

 private:
  std::vector<std::size_t> _order;
  std::map<std::size_t, std::vector<std::string>> _values;
  std::map<std::size_t, std::unordered_set<std::string>> _seen;
};

struct RowSave {
  std::int64_t id = 0;
  // Why the row was refused; then nothing of it was written.
  std::optional<std::string> refusal;
};

// One row of an import to save: its values, and the record it updates
// (none for a new record).
struct RowToSave {
  base::Json values;
  std::optional<std::int64_t> id;
};

// Saves the rows of one import into one entity, with a row-log entry under
// `logSeq` when given, inside the caller's savepoint. The rows of a call go
// under one savepoint "cv_rows_part", not one each: a savepoint per row
// inside a long import costs more with every row. Where a refused row could
// leave part of it written (rules, many-links), a refusal takes the part
// back and saves the rows before it again; where a refusal leaves nothing
// written, new records go through one prepared insert. `records` and
// `entity` must outlive the saver.
class SearchIndexBulkWrite;

class RowSaver {
 public:
  RowSaver(Records& records, const Entity& entity, std::optional<std::int64_t> logSeq);
  ~RowSaver();
  // Saves the rows in order and answers per row its record id or its
  // refusal (a RecordError or a format refusal); any other failure passes
  // up. The rows' values may be taken over.
  std::vector<RowSave> save(std::vector<RowToSave>& rows);
  // After the last row: the entity's text index, kept in step a part at a
  // time, takes its triggers back (see SearchIndexBulkWrite).
  void finish();

 private:
  struct Number {
    const Field* field;
    NextNumber next;
  };

  std::vector<RowSave> saveRows(std::vector<RowToSave>& rows);
  // Saves rows [from, to) under one savepoint; on a refusal rolls them all
  // back and answers the refused row.
  std::optional<std::size_t> saveRun(std::vector<RowToSave>& rows, std::size_t from, std::size_t to,
                                     std::vector<RowSave>& out);
  std::int64_t write(RowToSave& row);

  Records& _records;
  const Entity& _entity;
  std::unique_ptr<RecordInserter> _inserter;
  std::vector<Number> _numbers;
  std::optional<RowLogWriter> _log;
  std::int64_t _logSeq = 0;
  // The text index kept in step a part of the rows at a time, where the
  // entity has a ready one.
  std::unique_ptr<SearchIndexBulkWrite> _search;
};

// The rows an import leaves out: how many, and the texts of the first
// three, all that its note and its refusal tell (a file whose every row is
// refused holds no text per row).
class LeftOutRows {
 public:
  void add(std::string text) {
    if (_first.size() < kShown) _first.push_back(std::move(text));
    ++_count;
  }
  std::size_t count() const { return _count; }
  bool empty() const { return _count == 0; }
  const std::vector<std::string>& first() const { return _first; }

 private:
  static constexpr std::size_t kShown = 3;
  std::vector<std::string> _first;
  std::size_t _count = 0;
};

// The first five values joined with ", ", then ", …" when there are more.
std::string firstFive(const std::vector<std::string>& values);
// "<n> rows were left out: " and the first three texts.
std::string leftOutNote(const LeftOutRows& rows);
// The "no_rows" refusal with the first three texts.
OpError noRows(const LeftOutRows& rows);

}  // namespace corvanta::detail
