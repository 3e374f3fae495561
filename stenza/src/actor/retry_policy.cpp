/*
 * Reads, writes and applies the retry policy of a step. fromMap validates the settings and throws
 * on bad ones, so that backoffFor and isRetryable can work without checks of their own. Those two
 * answer how long to wait and whether a failure kind qualifies; neither looks at maxAttempts, so
 * counting attempts is left to the caller.
 */
#include "stenza/retry_policy.h"

#include <algorithm>

#include "context/json_reading.h"
#include "stenza/duration_text.h"
#include "stenza/errors.h"
#include "stenza/value_text.h"

namespace stenza {
namespace {

using detail::presentMember;

// Built from the name table, so the error text stays in step with the kinds.
std::string kindList() {
  std::string out;
  for (auto name : failureKindNames()) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

BackoffStrategy readBackoff(const base::Json& map) {
  const auto* value = presentMember(map, "backoff");
  if (value == nullptr) return BackoffStrategy::exponential;
  if (!value->is_string()) {
    throw TypeError("retry.backoff must be a string; got " + valueText(*value));
  }
  const auto& name = value->get_ref<const std::string&>();
  if (auto strategy = backoffStrategyByName(name)) return *strategy;
  throw FormatError("retry.backoff \"" + name + "\" must be one of: constant, linear, exponential");
}

// Duplicates are kept, which does no harm because isRetryable only searches the list. One unknown
// name rejects the whole policy.
std::vector<FailureKind> readRetryable(const base::Json& list) {
  std::vector<FailureKind> kinds;
  for (const auto& element : list) {
    std::string name = valueText(element);
    auto kind = failureKindByName(name);
    if (!kind) {
      throw FormatError("retry.retryable \"" + name +
                        "\" is not a failure kind. Use one of: " + kindList() + ".");
    }
    kinds.push_back(*kind);
  }
  return kinds;
}

}  // namespace

std::string_view toString(BackoffStrategy strategy) {
  switch (strategy) {
    case BackoffStrategy::constant:
      return "constant";
    case BackoffStrategy::linear:
      return "linear";
    case BackoffStrategy::exponential:
      return "exponential";
  }
  // Reached only for a value outside the three enumerators.
  return "exponential";
}

std::string printedForm(BackoffStrategy strategy) {
  return "BackoffStrategy." + std::string(toString(strategy));
}

std::optional<BackoffStrategy> backoffStrategyByName(std::string_view name) {
  for (auto strategy :
       {BackoffStrategy::constant, BackoffStrategy::linear, BackoffStrategy::exponential}) {
    if (toString(strategy) == name) return strategy;
  }
  return std::nullopt;
}

RetryPolicy RetryPolicy::fromMap(const base::Json& map) {
  RetryPolicy policy;
  auto attempts = map.find("maxAttempts");
  if (attempts == map.end() || !attempts->is_number()) {
    throw FormatError("retry.maxAttempts is required and must be a number");
  }
  // A fraction is cut off before the range check, so 2.9 allows 2 attempts and 0.5 becomes 0 and
  // is rejected.
  policy.maxAttempts = integerValue(*attempts);
  if (policy.maxAttempts < 1) {
    throw FormatError("retry.maxAttempts must be >= 1 (got " + std::to_string(policy.maxAttempts) +
                      ")");
  }
  policy.backoff = readBackoff(map);
  if (const auto* delay = presentMember(map, "initialDelay")) {
    policy.initialDelay = readDuration(*delay);
  }
  if (const auto* delay = presentMember(map, "maxDelay")) policy.maxDelay = readDuration(*delay);
  // Compared only after both delays are read, because defaults take part: an initialDelay given
  // alone still fails if it exceeds the default maxDelay.
  if (policy.maxDelay < policy.initialDelay) {
    throw FormatError("retry.initialDelay must be <= retry.maxDelay");
  }
  auto retryable = map.find("retryable");
  if (retryable != map.end() && retryable->is_array()) policy.retryable = readRetryable(*retryable);
  return policy;
}

base::Json RetryPolicy::toMap() const {
  base::Json map = base::Json::object();
  map["maxAttempts"] = maxAttempts;
  map["backoff"] = std::string(toString(backoff));
  map["initialDelay"] = durationText(initialDelay);
  map["maxDelay"] = durationText(maxDelay);
  // An unset list is left out rather than written as an empty one, because the two differ: unset
  // falls back to couldBeTransient, while an empty list retries nothing.
  if (retryable) {
    base::Json names = base::Json::array();
    for (auto kind : *retryable) names.push_back(std::string(toString(kind)));
    map["retryable"] = std::move(names);
  }
  return map;
}

// Attempts count from 0, and negative ones are treated as 0. With an initialDelay of 1000 ms,
// attempt 3 gives 1000 for constant, 1000 * 4 = 4000 for linear and 1000 * 8 = 8000 for
// exponential; a maxDelay of 5000 cuts the last to 5000.
base::Duration RetryPolicy::backoffFor(std::int64_t attempt) const {
  // Wide arithmetic: a huge base or attempt must clamp to the cap, not wrap.
  __int128 base = initialDelay.count();
  __int128 product = base;
  if (backoff == BackoffStrategy::linear) {
    product = base * (static_cast<__int128>(std::max<std::int64_t>(attempt, 0)) + 1);
  } else if (backoff == BackoffStrategy::exponential) {
    // The cap on the exponent keeps the shift and the product well within 128 bits, however large
    // the attempt number is.
    auto k = std::clamp<std::int64_t>(attempt, 0, 30);
    product = base * (static_cast<__int128>(1) << k);
  }
  __int128 cap = maxDelay.count();
  __int128 limited = std::min(product, cap);
  // A negative delay from the configuration ends up as no wait.
  return base::Duration(static_cast<std::int64_t>(std::max<__int128>(limited, 0)));
}

bool RetryPolicy::isRetryable(FailureKind kind) const {
  if (!retryable) return couldBeTransient(kind);
  return std::find(retryable->begin(), retryable->end(), kind) != retryable->end();
}

}  // namespace stenza
