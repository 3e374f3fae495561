#pragma once
// Pieces that kavrik's readers of JSON records share, so that their error
// texts read alike: how a value is named in "invalid type" texts, and a
// syntax error turned into KernelError::Json with line and column.
//
// Threading: pure functions.

#include <string>
#include <string_view>

#include "base/json.h"
#include "kavrik_kernel/kernel_error.h"

namespace kavrik::detail {

// "null", "boolean `true`", "integer `3`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_value(const base::Json& value);

// The parser's reason with the line and column (1-based line) where the
// text went wrong.
KernelError json_syntax_error(std::string_view text, const base::Json::parse_error& error);

}  // namespace kavrik::detail
