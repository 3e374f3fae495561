#pragma once
// Reading back the argument JSON the engine stored in its tables.

#include <optional>
#include <string>

#include "base/json.h"

namespace corvanta::detail {

// The stored object, or an empty object when the text is not JSON.
inline base::Json decodeArgs(const std::string& text) {
  std::optional<base::Json> args = base::tryParseJson(text);
  return args ? *args : base::Json::object();
}

}  // namespace corvanta::detail
