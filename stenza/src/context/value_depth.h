#pragma once
// Walks over JSON values that came from outside (step outputs, run inputs)
// stop at the depth that parsed JSON may have, so that no value built up in
// memory can exhaust the stack.

#include <fmt/format.h>

#include "base/json.h"
#include "stenza/errors.h"

namespace stenza::detail {

inline void checkValueDepth(int depth) {
  if (depth > base::kMaxJsonDepth) {
    throw FormatError(
        fmt::format("Value is nested too deeply (max {} levels)", base::kMaxJsonDepth));
  }
}

}  // namespace stenza::detail
