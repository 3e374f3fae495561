#pragma once
// Actor: the base of every actor. It holds no state of its own; a subclass
// keeps its state and reacts to messages one at a time. The actor system (or
// whoever owns the actor) calls preStart once before the first message and
// postStop once after the last.
//
// Use from the thread that owns the actor; an actor never runs two
// callbacks at once.

#include <any>
#include <functional>

namespace pylora {

// Answers an ask; a no-op for a plain tell.
using Reply = std::function<void(std::any)>;

class Actor {
 public:
  virtual ~Actor() = default;

  virtual void preStart() {}
  virtual void postStop() {}
  // Handles one message. The default ignores it.
  virtual void receive(const std::any& message, const Reply& reply);
};

}  // namespace pylora
