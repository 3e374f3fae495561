#pragma once
// Conversions between Values and JSON for states that are not map-shaped.

#include "base/json.h"
#include "chronikel/value.h"

namespace chronikel::detail {

// Throws InvalidArgumentError for values JSON cannot hold (date-times,
// NaN and infinities).
base::Json toJson(const Value& value, int depth = 0);
// Throws InvalidArgumentError past the decoder's nesting limit.
Value fromJson(const base::Json& json, int depth = 0);

}  // namespace chronikel::detail
