#pragma once
// The JSON text of a payload. A payload that has no faithful JSON form (a
// NaN or infinite number, a string that is not UTF-8) raises
// PayloadEncodingError instead of being stored changed.

#include <stdexcept>
#include <string>

#include "base/json.h"

namespace holdra::detail {

class PayloadEncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string encodePayload(const base::Json& payload);

}  // namespace holdra::detail
