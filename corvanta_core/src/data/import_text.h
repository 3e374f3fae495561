#pragma once
// Pieces shared by the two kinds of import: the title table of a linked
// entity, the unmatched link values per column, and the texts of the notes
// and refusals about rows.
//
// Threading: the engine's thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvanta_core/model.h"
#include "corvanta_core/ops/op_error.h"
#include "corvanta_core/ops/row_log.h"
#include "corvanta_core/records/records.h"

namespace corvanta::detail {

// Every record of an entity by its title in lower case; of several records
// with one title the one listed last wins. Built once per import.
class TitleTable {
 public:
  TitleTable(Records& records, const Entity& target);
  std::optional<std::int64_t> find(std::string_view title) const;

 private:
  std::unordered_map<std::string, std::int64_t> _ids;
};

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

// Saves the rows of one import, each in its own savepoint "cv_row", with a row-log entry under
// `logSeq` when given. `records` must outlive the saver.
class RowSaver {
 public:
  RowSaver(Records& records, std::optional<std::int64_t> logSeq);
  // Saves one row (a new record without `id`). A RecordError or a format
  // refusal rolls the row back and answers the refusal; any other failure
  // passes up.
  RowSave save(const Entity& entity, const base::Json& values, std::optional<std::int64_t> id);

 private:
  Records& _records;
  std::optional<RowLogWriter> _log;
  std::int64_t _logSeq = 0;
};

// The first five values joined with ", ", then ", …" when there are more.
std::string firstFive(const std::vector<std::string>& values);
// "<n> rows were left out: " and the first three texts.
std::string leftOutNote(const std::vector<std::string>& texts);
// The "no_rows" refusal with the first three texts.
OpError noRows(const std::vector<std::string>& texts);

}  // namespace corvanta::detail
