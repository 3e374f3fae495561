/*
 * Reads a wait's kind and reference out of a waiting result's output, and manages a cancellation
 * signal that is created on first use and reports only its first cancel as a change.
 */
#include "stenza/node_executor.h"

#include "stenza/errors.h"

namespace stenza {

std::string WaitingResult::waitKind() const {
  auto it = output.find("kind");
  if (it == output.end()) return "external";
  if (!it->is_string()) throw TypeError("WaitingResult \"kind\" must be a text");
  return it->get<std::string>();
}

std::optional<std::string> WaitingResult::signalReference() const {
  for (const char* key : {"approvalId", "waitId", "childInstanceId"}) {
    auto it = output.find(key);
    if (it == output.end()) continue;
    // The first key present decides: a value there that is not text ends the search, and later
    // keys are not tried.
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  return std::nullopt;
}

bool CancellationSource::cancel() {
  auto& target = signal();
  if (target->_cancelled) return false;
  target->_cancelled = true;
  return true;
}

const std::shared_ptr<CancellationSignal>& CancellationSource::signal() {
  if (!_signal) _signal = std::make_shared<CancellationSignal>();
  return _signal;
}

}  // namespace stenza
