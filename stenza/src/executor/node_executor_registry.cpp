/*
 * Keeps one executor per type in a list ordered by first registration, which lookups scan from the
 * front. Registering a type again replaces its executor in place, so its position stays the same.
 * Listeners are told the type in both cases, after the list has been updated.
 */
#include "stenza/node_executor_registry.h"

#include "base/check.h"

namespace stenza {

void NodeExecutorRegistry::registerExecutor(NodeExecutorPtr executor) {
  CHECK(executor != nullptr, "registering a null executor");
  std::string type = executor->nodeType();
  bool replaced = false;
  for (auto& [stored, current] : _executors) {
    if (stored == type) {
      current = executor;
      replaced = true;
      break;
    }
  }
  if (!replaced) _executors.emplace_back(type, std::move(executor));
  // Iterates over a copy, so a listener that changes the listener list does not invalidate this
  // loop.
  auto listeners = _listeners;
  for (const auto& listener : listeners) listener(type);
}

void NodeExecutorRegistry::registerAll(const std::vector<NodeExecutorPtr>& executors) {
  for (const auto& executor : executors) registerExecutor(executor);
}

NodeExecutorPtr NodeExecutorRegistry::get(std::string_view nodeType) const {
  for (const auto& [stored, executor] : _executors) {
    if (stored == nodeType) return executor;
  }
  return nullptr;
}

std::vector<std::string> NodeExecutorRegistry::types() const {
  std::vector<std::string> out;
  out.reserve(_executors.size());
  for (const auto& entry : _executors) out.push_back(entry.first);
  return out;
}

std::vector<NodeTypeRulesPtr> NodeExecutorRegistry::nodeRules() const {
  std::vector<NodeTypeRulesPtr> out;
  for (const auto& entry : _executors) {
    // Executors that do not derive from ValidatingNodeExecutor, such as the one for SET,
    // contribute no rules.
    if (auto* validating = dynamic_cast<const ValidatingNodeExecutor*>(entry.second.get())) {
      out.push_back(validating->rules());
    }
  }
  return out;
}

}  // namespace stenza
