#pragma once
// Conversions between the journal's Values and JSON, for users whose data
// is JSON in memory and Values in the journal (the workflow engine's run
// data). Depth is bounded on both sides.
//
// Stateless functions, safe to call from any thread.

#include "base/json.h"
#include "chronikel/value.h"

namespace chronikel {

// Throws InvalidArgumentError for values JSON cannot hold (date-times, NaN
// and infinities) and InvalidStateError past the encoder's depth limit.
base::Json valueToJson(const Value& value);
// Unsigned integers beyond the signed range become reals. Throws
// InvalidArgumentError past the decoder's nesting limit.
Value jsonToValue(const base::Json& json);

}  // namespace chronikel
