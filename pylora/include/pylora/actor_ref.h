#pragma once
// ActorRef: the address of an actor. A tell queues a message; an ask queues
// one and calls back with the answer, or with a failure when no answer
// comes in time. Messages to an actor that is gone become dead letters.
//
// Use from the actor system's thread; a reference must not be used after its
// system is destroyed.

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace pylora {

using AskCallback = std::function<void(base::Result<std::any>)>;

class ActorRef {
 public:
  virtual ~ActorRef() = default;
  virtual const std::string& id() const = 0;
  virtual void tell(std::any message) = 0;
  // The callback runs once, on the system's run loop (never after the
  // system is destroyed). Failure codes: "timeout", "no_actor", "shut_down".
  virtual void ask(std::any message, AskCallback callback,
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt) = 0;
};

}  // namespace pylora
