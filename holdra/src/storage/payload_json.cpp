#include "storage/payload_json.h"

#include <cmath>

namespace holdra::detail {
namespace {

bool hasNonFiniteNumber(const base::Json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (!value.is_structured()) return false;
  for (const auto& item : value) {
    if (hasNonFiniteNumber(item)) return true;
  }
  return false;
}

}  // namespace

std::string encodePayload(const base::Json& payload) {
  // JSON has no NaN or infinity; the writer would silently store null.
  if (hasNonFiniteNumber(payload)) throw PayloadEncodingError("a number is not finite");
  try {
    return payload.dump();
  } catch (const base::Json::type_error& error) {
    throw PayloadEncodingError(error.what());
  }
}

}  // namespace holdra::detail
