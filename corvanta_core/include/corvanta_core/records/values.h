#pragma once
// Values of record fields: the one coercion that every value entering a
// record passes (what is stored for each field type), the one formatting
// that every shown value passes, and the paths of files stored in the
// application folder ("files/YYYY-MM/<8 hex>-<safe name>").
//
// Stored forms: integer, money (whole cents), boolean (1/0) and auto_number
// as integers; decimal and percent as reals (0.15 is 15 %); date as
// YYYY-MM-DD; datetime as UTC ISO-8601 text; ref as the linked record's id;
// file and image as a stored-file path; every other type as trimmed text.
//
// Threading: pure functions; the zone must be safe to share (all are).

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "corvanta_core/csv/csv_error.h"
#include "corvanta_core/csv/local_time_zone.h"
#include "corvanta_core/model.h"

namespace corvanta {

// The value to store in the field for `value` (null, a number, a yes/no or a
// text). Null and blank texts give null. Throws FormatRefusal whose reason
// says what the field takes ("must be a whole number", "must be a number",
// "must be an amount", "must be yes or no", "must be one of a, b", "must
// refer to a record", "must be a file added to the app", "must be a date
// (YYYY-MM-DD)", "must be a date and time"). Date-times without a zone are
// read in `zone`.
base::Json coerce(const Field& field, const base::Json& value,
                  const LocalTimeZone& zone = LocalTimeZone::system());
// The same, taking the value over: a text stored as it is moves into the
// answer instead of being copied.
base::Json coerce(const Field& field, base::Json&& value,
                  const LocalTimeZone& zone = LocalTimeZone::system());

// The text that shows a stored value of the field; null shows as "". Never
// fails: a value that does not read as the type shows as 0 (amounts) or as
// its own text (date-times). Date-times are shown in `zone`.
std::string formatValue(const Field& field, const base::Json& value,
                        const std::optional<std::string>& currency = std::nullopt,
                        const LocalTimeZone& zone = LocalTimeZone::system());

// The type a field's values have: a formula field's result type ("text" when
// it has none), else the field's own type.
TypeWord shownType(const Field& field);
// Whether the shown type is integer, decimal, money or percent.
bool isNumeric(const Field& field);

// A value written as text: numbers in their shortest form, yes/no as
// "true"/"false", texts as they are, null as "".
std::string textForm(const base::Json& value);

// Whether the text names a stored file: it begins "files/", is at least 7
// characters long and holds no "..", "\", "//" or NUL.
bool isStoredFile(std::string_view text);
// The file name to show for a stored value: its last path part without the
// "<8 hex>-" that storing put in front; "" for null.
std::string fileName(const base::Json& value);
// The name a chosen file is stored under: every character but A-Z, a-z, 0-9,
// ".", "_", blank and "-" becomes "_", then trimmed; an empty result or one
// beginning with "." gets "file" in front.
std::string safeFileName(std::string_view baseName);

}  // namespace corvanta
