#pragma once
// NodeExecutorRegistry: the executors by node type, in registration order.
// A later registration for a type replaces the earlier executor in its
// place; every registration is announced to the listeners, so that runs
// waiting for an executor of that type can resume. Executors are never
// removed.
//
// Threading: use from the engine's RunLoop thread; listeners run
// synchronously inside registerExecutor().

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "stenza/node_executor.h"
#include "stenza/node_type_rules.h"

namespace stenza {

class NodeExecutorRegistry {
 public:
  using Listener = std::function<void(const std::string& nodeType)>;

  // Stores the executor (not null) under its nodeType, then calls every
  // listener with the type, over a copy of the listener list.
  void registerExecutor(NodeExecutorPtr executor);
  void registerAll(const std::vector<NodeExecutorPtr>& executors);
  void addListener(Listener listener) { _listeners.push_back(std::move(listener)); }

  // The executor for the type, or null.
  NodeExecutorPtr get(std::string_view nodeType) const;
  bool has(std::string_view nodeType) const { return get(nodeType) != nullptr; }
  // Node types in registration order.
  std::vector<std::string> types() const;
  // The rules of every validating executor, in registration order.
  std::vector<NodeTypeRulesPtr> nodeRules() const;

 private:
  std::vector<std::pair<std::string, NodeExecutorPtr>> _executors;
  std::vector<Listener> _listeners;
};

}  // namespace stenza
