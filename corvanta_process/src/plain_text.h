#pragma once
// A stored or resolved value as the plain text people read in messages and
// answers.

#include <string>

#include "base/json.h"

namespace corvanta::detail {

// A text as written, null as nothing, anything else as its JSON text.
inline std::string plainText(const base::Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace corvanta::detail
