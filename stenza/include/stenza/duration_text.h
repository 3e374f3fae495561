#pragma once
// Durations in workflow definitions: a JSON number of milliseconds or a text
// "PT<number><S|M|H>". Reading and writing are pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"

namespace stenza {

// Reads "PT1.5S", "PT5M", "PT2H" (whole text, upper case, no combined units);
// nullopt when the text has another form. Fractions of a millisecond are
// dropped; values beyond the 64-bit range saturate.
std::optional<base::Duration> parseDurationText(std::string_view text);

// Reads a duration value. Throws FormatError with
// "Duration "<text>" is not a recognised ISO-8601 form (e.g. PT1S, PT30S, PT5M)."
// or "Duration must be an ISO-8601 string or millisecond number; got <value>".
base::Duration readDuration(const base::Json& value);

// Whole seconds "PT<n>S" from one second up, "PT0.5S" below, "PT0S" for zero
// (and for negative spans, which the text form cannot express).
std::string durationText(base::Duration duration);

// Integer value of a JSON number with any fraction dropped, saturating at
// the 64-bit range (NaN reads as 0). Precondition: value.is_number().
std::int64_t integerValue(const base::Json& value);

}  // namespace stenza
