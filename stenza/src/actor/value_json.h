#pragma once
// Conversions between the journal's dynamic values and JSON. Run data
// (inputs, outputs, event bodies) is JSON in the engine and Values in the
// journal; both sides are bounded in depth by their decoders.

#include "base/json.h"
#include "chronikel/value.h"

namespace stenza::detail {

// Date-times become their ISO text, byte arrays lists of numbers.
base::Json toJson(const chronikel::Value& value);
// Unsigned integers beyond the signed range become reals.
chronikel::Value toValue(const base::Json& json);

}  // namespace stenza::detail
