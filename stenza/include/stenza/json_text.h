#pragma once
// Decoding JSON texts that come from outside (definitions, stored metadata,
// tool rows). Nesting is bounded: deeper documents are refused while they
// are read, since building, copying and writing JSON values recurse once per
// level and an unbounded document could exhaust the stack.
//
// Threading: pure functions.

#include <cstddef>
#include <string_view>

#include "base/json.h"

namespace stenza {

constexpr std::size_t kMaxJsonDepth = 512;

// Throws base::Json::parse_error for malformed text and FormatError
// "JSON is nested deeper than 512 levels" for too deep a document.
base::Json parseJsonText(std::string_view text);

// parseJsonText for stored texts: malformed text throws FormatError
// "<what> is not valid JSON: <parser message>"; too deep a document throws
// as parseJsonText does.
base::Json decodeJsonText(std::string_view text, std::string_view what);

}  // namespace stenza
