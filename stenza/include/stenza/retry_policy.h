#pragma once
// RetryPolicy: how often a failing node is tried and how long the engine
// waits between tries. Read from and written to the "retry" object of a node
// in a workflow definition. An immutable value; safe to share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "stenza/failure_kind.h"

namespace stenza {

enum class BackoffStrategy { constant, linear, exponential };

// The document form: "constant", "linear", "exponential".
std::string_view toString(BackoffStrategy strategy);
// The printed form: "BackoffStrategy." followed by the name.
std::string printedForm(BackoffStrategy strategy);
std::optional<BackoffStrategy> backoffStrategyByName(std::string_view name);

struct RetryPolicy {
  // Count of all attempts, the first one included; at least 1.
  std::int64_t maxAttempts = 1;
  BackoffStrategy backoff = BackoffStrategy::exponential;
  base::Duration initialDelay = std::chrono::seconds(1);
  base::Duration maxDelay = std::chrono::seconds(30);
  // Absent: each kind's own default decides.
  std::optional<std::vector<FailureKind>> retryable;

  // Reads a retry object. Throws FormatError naming the member at fault and
  // what it must be ("retry.maxAttempts must be >= 1 (got 0)"), TypeError
  // for a present "backoff" that is not text.
  static RetryPolicy fromMap(const base::Json& map);
  // The retry object: maxAttempts, backoff, initialDelay, maxDelay and, when
  // present, retryable, in that order.
  base::Json toMap() const;

  // Delay before the next try, given the retries already made (0 before the
  // first retry); never below zero nor above maxDelay.
  base::Duration backoffFor(std::int64_t attempt) const;
  bool isRetryable(FailureKind kind) const;

  bool operator==(const RetryPolicy&) const = default;
};

}  // namespace stenza
