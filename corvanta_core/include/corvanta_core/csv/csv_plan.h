#pragma once
// Planning a new entity from a spreadsheet: one field per column with a name,
// a type guessed from the header and the values, choice options, a link to an
// existing entity, a status flow when a column looks like one, a title field,
// and every data row already converted to field values. Planning only reads
// the model; the engine shows the plan as a preview and carries it out.
//
// Threading: pure function, safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Data rows whose cell is empty or missing.
  std::int64_t blanks = 0;

  bool operator==(const CsvColumn&) const = default;
};

struct CsvPlan {
  std::string entity;
  // master, document or log; another word is kept as given.
  KindWord kind;
  // One per header cell, in header order.
  std::vector<CsvColumn> columns;
  // Name of the column that becomes the entity's title.
  std::string titleField;
  // One JSON object per data row, in file order: field name to stored value,
  // for the non-empty cells only.
  std::vector<base::Json> rows;
  // Remarks for the person (rows of the wrong length).
  std::vector<std::string> notes;
};

// Plans an entity named `entity` of kind `kind` (master, document or log)
// from a CSV text. Times without a zone are read in `zone`. Throws CsvError
// "the file is empty" or "the file has a header and no rows"; any other oddity
// of the file becomes a note or a plainer type.
CsvPlan planCsv(const AppModel& model, std::string_view text, std::string_view entity,
                std::string_view kind, const LocalTimeZone& zone = LocalTimeZone::system());

}  // namespace corvanta
