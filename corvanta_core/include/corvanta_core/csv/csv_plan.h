#pragma once
// Planning a new entity from a spreadsheet: one field per column with a name,
// a type guessed from the header and the values, choice options, a link to an
// existing entity, a status flow when a column looks like one, a title field,
// and every data row ready to be read as field values. Planning only reads
// the model; the engine shows the plan as a preview and carries it out.
//
// A plan keeps the file's text as its own, its cells rewritten in place into
// one compact block, and converts a row when it is read, so that planning a
// large file holds little more than the file.
//
// Threading: planCsv is a pure function, safe from any thread; a plan is
// immutable and may be read from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/index_iterator.h"
#include "base/json.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"

namespace corvanta {

// One planned field.
struct CsvColumn {
  // The header cell, trimmed.
  std::string header;
  // Field name, unique within the plan.
  std::string name;
  // Text, LongText, Integer, Decimal, Money, Percent, Boolean, Date,
  // Datetime, Email, Phone, Url, Choice, Ref or Status.
  FieldType type = FieldType::Text;
  // choice: the options; status: every state, main flow then side states.
  std::optional<std::vector<std::string>> options;
  // ref: the linked entity.
  std::optional<std::string> target;
  // status: the main flow in order.
  std::optional<std::vector<std::string>> mainStates;
  // status: the final states, then the side states.
  std::optional<std::vector<std::string>> finalStates;
  // "status" for the status column; "date" for the date of a document or log.
  std::optional<std::string> role;
  // The words of `role`.
  static constexpr std::string_view kStatusRole = "status";
  static constexpr std::string_view kDateRole = "date";
  // Whether the column gives a document's or a log's date.
  bool givesDate() const { return role == kDateRole; }
  // Data rows whose cell is empty or missing.
  std::int64_t blanks = 0;

  bool operator==(const CsvColumn&) const = default;
};

namespace detail {
struct PlannedRows;
}

// The data rows of a plan, in file order. Each reads as one JSON object:
// field name to stored value, for the non-empty cells only. Copies share
// the cells.
class CsvPlanRows {
 public:
  using Iterator = base::IndexIterator<CsvPlanRows, base::Json, std::input_iterator_tag>;

  CsvPlanRows() = default;
  explicit CsvPlanRows(std::shared_ptr<const detail::PlannedRows> rows);

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The row converted to field values; `row` < size().
  base::Json operator[](std::size_t row) const;
  // The same values by column instead of by name, one per planned column in
  // order, nothing for an empty cell; `values` is filled anew.
  void read(std::size_t row, std::vector<std::optional<base::Json>>& values) const;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

 private:
  std::shared_ptr<const detail::PlannedRows> _rows;
};

struct CsvPlan {
  std::string entity;
  // master, document or log; another word is kept as given.
  KindWord kind;
  // One per header cell, in header order.
  std::vector<CsvColumn> columns;
  // Name of the column that becomes the entity's title.
  std::string titleField;
  // The data rows, converted as they are read.
  CsvPlanRows rows;
  // Remarks for the person (rows of the wrong length).
  std::vector<std::string> notes;
};

// Answers whether any of `values` (trimmed cells, none empty) is the title of
// a record of `target`. A column named like an entity becomes a link to it
// only when its values name such records, or when it has no values at all;
// without an answer (no store at hand) the name alone decides.
using NamesRecords =
    std::function<bool(const Entity& target, const std::vector<std::string_view>& values)>;

// Plans an entity named `entity` of kind `kind` (master, document or log)
// from a CSV text. The plan takes the text over: a caller that owns the text
// moves it in, one that keeps using it passes a copy. Times without a zone are read in `zone` when
// a row is read, so `zone` must outlive the plan (the system zone always does). Throws CsvError
// "the file is empty" or "the file has a header and no rows"; any other oddity
// of the file becomes a note or a plainer type.
CsvPlan planCsv(const AppModel& model, std::string text, std::string_view entity,
                std::string_view kind, const LocalTimeZone& zone = LocalTimeZone::system(),
                const NamesRecords& namesRecords = {});

}  // namespace corvanta
