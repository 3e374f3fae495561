#pragma once
// Decoding JSON texts that come from outside (definitions, stored metadata,
// tool rows) through base::parseJson: nesting is bounded while the text is
// read, and every failure of the JSON library (syntax, a number beyond a
// double's range) becomes a FormatError.
//
// Threading: pure functions.

#include <string_view>

#include "base/json.h"

namespace stenza {

// Throws FormatError with base::parseJson's message: "invalid JSON at byte
// <n> (line <l>, column <c>): <reason>" or "JSON is nested deeper than 512
// levels".
base::Json parseJsonText(std::string_view text);

// parseJsonText for stored texts: throws FormatError "<what> is not valid
// JSON: <reader message>".
base::Json decodeJsonText(std::string_view text, std::string_view what);

}  // namespace stenza
