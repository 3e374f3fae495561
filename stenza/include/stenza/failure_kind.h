#pragma once
// FailureKind classifies why a node failed. Retry decisions and failure
// events key on it, and its names are part of the definition format (a
// retry policy's "retryable" list). Plain values; safe to share.

#include <array>
#include <optional>
#include <string_view>

namespace stenza {

enum class FailureKind {
  invalidConfig,
  invalidInput,
  limitExceeded,
  notFound,
  noMatch,
  denied,
  timeout,
  unavailable,
  childFailed,
  cancelled,
  internal,
};

// The eleven names, in declaration order.
const std::array<std::string_view, 11>& failureKindNames();
std::string_view toString(FailureKind kind);
// The kind whose name equals the text exactly; nullopt for anything else.
std::optional<FailureKind> failureKindByName(std::string_view name);
// Whether a failure of this kind may go away on its own, so that a retry
// makes sense when a policy names no explicit list.
bool couldBeTransient(FailureKind kind);

}  // namespace stenza
