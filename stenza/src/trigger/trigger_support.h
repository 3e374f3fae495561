#pragma once
// Pieces the trigger activators share: the developer log, the report of a
// swallowed failure to the observer, and the "trigger" inputs of a run.

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "base/json.h"
#include "base/log.h"
#include "stenza/execution_log.h"

namespace stenza::detail {

inline std::shared_ptr<spdlog::logger> triggerLog() { return base::logger("stenza.triggers"); }

// Hands a failure that background work swallows to the observer (may be
// null) and writes it to the developer log.
inline void reportSwallowed(WorkflowObserver* observer, std::string_view where,
                            const std::exception& error) {
  triggerLog()->warn("{}: {}", where, error.what());
  if (observer != nullptr) observer->onError(where, error);
}

// {"trigger": fields}.
inline base::Json triggerInputs(base::Json fields) {
  return base::Json{{"trigger", std::move(fields)}};
}

}  // namespace stenza::detail
