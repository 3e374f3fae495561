#pragma once
// Reading spreadsheet cells into an existing field's type, whatever the
// spreadsheet made of them: numbers with thousands separators and currency
// marks, amounts in parentheses, percentages with or without "%", ISO and
// day/month/year dates, yes/no words, options and states in any case.
//
// Threading: cellReader is a pure function; a reader is immutable and may be
// called from any thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"

namespace corvanta {

// Reads one non-empty, trimmed cell into the value to save. Throws
// FormatRefusal with one of the reasons "not a whole number", "not a number",
// "not yes or no", "not a date", "not one of the options" or "not a state".
using CellReader = std::function<base::Json(std::string_view cell)>;

// Whether the reader of a field of the type is fitted to the column's
// cells; the others are the same whatever the cells, and need none.
bool fittedToCells(FieldType type);

// The reader for `field` of `entity`, fitted to the column's cells (trimmed,
// empty for missing ones; none are read unless fittedToCells): the column
// decides whether n/n/yyyy dates are month first and whether plain
// percentages are whole (15 for 15 %). Never
// fails. Links are read by the caller and get no reader; a type without a
// reading of its own keeps the text. The reader keeps its own copy of the
// options or states; times without a zone are read in `zone`, which must
// outlive the reader.
CellReader cellReader(const Field& field, const std::vector<std::string_view>& cells,
                      const Entity& entity, const LocalTimeZone& zone = LocalTimeZone::system());

}  // namespace corvanta
