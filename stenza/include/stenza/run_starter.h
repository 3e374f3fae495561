#pragma once
// RunStarter: what triggers (and other callers outside the engine core) ask
// of the one operation that brings runs into being — start a run of a
// registered definition with inputs, an optional correlation key and an
// optional idempotency key, and get its instance id back once the run has
// settled. A start with an idempotency key that already started a run gives
// that run's id. Failures propagate as exceptions.
//
// Threading: use from the engine's RunLoop thread.

#include <optional>
#include <set>
#include <string>

#include "base/json.h"

namespace stenza {

struct RunStartRequest {
  std::string definitionId;
  // A JSON object.
  base::Json inputs = base::Json::object();
  std::optional<std::string> correlationKey;
  std::optional<std::string> idempotencyKey;
  std::optional<std::string> instanceId;
  // Names of inputs whose values may hold secret references.
  std::set<std::string> secretInputs;
};

class RunStarter {
 public:
  virtual ~RunStarter() = default;
  virtual std::string start(const RunStartRequest& request) = 0;
};

}  // namespace stenza
