/*
 * Maps failure kinds to their names and back by position in one table, and tells which kinds a
 * retry might cure.
 */
#include "stenza/failure_kind.h"

namespace stenza {

const std::array<std::string_view, 11>& failureKindNames() {
  // The order must match the enumerators of FailureKind, since toString and failureKindByName cast
  // between index and kind.
  static constexpr std::array<std::string_view, 11> kNames = {
      "invalidConfig", "invalidInput", "limitExceeded", "notFound",  "noMatch", "denied",
      "timeout",       "unavailable",  "childFailed",   "cancelled", "internal"};
  return kNames;
}

std::string_view toString(FailureKind kind) {
  return failureKindNames()[static_cast<std::size_t>(kind)];
}

std::optional<FailureKind> failureKindByName(std::string_view name) {
  const auto& names = failureKindNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<FailureKind>(i);
  }
  return std::nullopt;
}

bool couldBeTransient(FailureKind kind) {
  switch (kind) {
    case FailureKind::timeout:
    case FailureKind::unavailable:
    case FailureKind::childFailed:
    case FailureKind::internal:
      return true;
    // A kind not listed above is not retried by default.
    default:
      return false;
  }
}

}  // namespace stenza
