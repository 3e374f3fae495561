#pragma once
// Small text rules shared by the settings readers: quoting a text for a message, describing a JSON
// value met where another was expected, and parsing JSON with a position.
//
// Threading: pure functions.

#include <optional>
#include <string>
#include <string_view>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik::detail {

// The text between the given quotes (double by default), with that quote,
// backslashes and control characters (C0, DEL and the C1 controls U+0080 to
// U+009F) escaped by backslashes (\n, \t, \r, \0, else \u{hex}). Used for
// texts in messages and in the debug form of errors.
std::string quote_text(std::string_view text, char quote = '"');

// How a value met in a JSON file is named in a type error: "integer `5`",
// "string \"x\"", "null", "map", "sequence", ...
std::string describe_found(const base::Json& value);

// Removes every trailing "/".
std::string_view strip_trailing_slashes(std::string_view text);

// Parses one JSON value through base::parseJson; a syntax error, a number
// beyond a double's range or nesting deeper than base::kMaxJsonDepth gives
// the reader's description with the line and column where it stopped.
tl::expected<base::Json, KernelError::Json> parse_json_text(std::string_view text);

}  // namespace kavrik::detail
