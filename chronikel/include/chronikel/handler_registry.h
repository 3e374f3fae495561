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

// One registry for both kinds: Message is Event or Command, Handler the
// matching handler interface.
template <typename Message, typename Handler>
class HandlerRegistry {
 public:
  // Sets the handler for messages of exactly type T.
  template <typename T = Message>
  void registerHandler(std::shared_ptr<Handler> handler) {
    const std::type_index type(typeid(T));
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

template <typename S>
using EventHandlerRegistry = HandlerRegistry<Event, EventHandler<S>>;

template <typename S>
using CommandHandlerRegistry = HandlerRegistry<Command, CommandHandler<S>>;

}  // namespace chronikel
