#pragma once
// Registries from event or command types to their handlers. Lookup is by the
// exact dynamic type first; a type without a handler of its own goes to the
// handler of the first type registered, and only an empty registry answers
// none. The lookup never walks a type hierarchy. Registering a type again
// replaces its handler and keeps its place in the order.
//
// Use from one thread.

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "chronikel/command.h"
#include "chronikel/event.h"
#include "chronikel/handlers.h"

namespace chronikel {
namespace detail {

template <typename Message, typename Handler>
class TypeRegistry {
 public:
  void put(std::type_index type, std::shared_ptr<Handler> handler) {
    for (auto& entry : _entries) {
      if (entry.first == type) {
        entry.second = std::move(handler);
        return;
      }
    }
    _entries.emplace_back(type, std::move(handler));
  }

  // nullptr when nothing is registered.
  std::shared_ptr<Handler> getHandler(const Message& message) const {
    const std::type_index type(typeid(message));
    for (const auto& entry : _entries) {
      if (entry.first == type) return entry.second;
    }
    return _entries.empty() ? nullptr : _entries.front().second;
  }

  std::vector<std::shared_ptr<Handler>> getAllHandlers() const {
    std::vector<std::shared_ptr<Handler>> handlers;
    handlers.reserve(_entries.size());
    for (const auto& entry : _entries) handlers.push_back(entry.second);
    return handlers;
  }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<Handler>>> _entries;
};

}  // namespace detail

template <typename S>
class EventHandlerRegistry {
 public:
  using Handler = EventHandler<S>;

  // Sets the handler for events of exactly type T.
  template <typename T = Event>
  void registerHandler(std::shared_ptr<Handler> handler) {
    _registry.put(std::type_index(typeid(T)), std::move(handler));
  }
  std::shared_ptr<Handler> getHandler(const Event& event) const {
    return _registry.getHandler(event);
  }
  std::vector<std::shared_ptr<Handler>> getAllHandlers() const { return _registry.getAllHandlers(); }

 private:
  detail::TypeRegistry<Event, Handler> _registry;
};

template <typename S>
class CommandHandlerRegistry {
 public:
  using Handler = CommandHandler<S>;

  // Sets the handler for commands of exactly type T.
  template <typename T = Command>
  void registerHandler(std::shared_ptr<Handler> handler) {
    _registry.put(std::type_index(typeid(T)), std::move(handler));
  }
  std::shared_ptr<Handler> getHandler(const Command& command) const {
    return _registry.getHandler(command);
  }
  std::vector<std::shared_ptr<Handler>> getAllHandlers() const { return _registry.getAllHandlers(); }

 private:
  detail::TypeRegistry<Command, Handler> _registry;
};

}  // namespace chronikel
