#pragma once
// EventBus: publish-subscribe between actors. Actors subscribe to event
// types by name; a published event is told to every subscriber of its type
// and handed to every listener of the bus's broadcast channel. Disposing
// forgets all subscriptions and closes the channel.
//
// Use from one thread.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pylora/actor_ref.h"

namespace pylora {

struct EventBusEvent {
  std::string eventType;
  std::any payload;
};

class EventBus {
 public:
  using Listener = std::function<void(const EventBusEvent&)>;

  void subscribe(const std::shared_ptr<ActorRef>& subscriber, const std::string& eventType);
  void unsubscribe(const std::shared_ptr<ActorRef>& subscriber, const std::string& eventType);
  // Drops every subscription of the actor.
  void unsubscribeAll(const std::shared_ptr<ActorRef>& subscriber);
  // Tells the payload to each subscriber of the type and hands the event to
  // the listeners. Does nothing once disposed.
  void publish(const std::string& eventType, const std::any& payload);
  // Ignored once disposed.
  void listen(Listener listener);

  std::size_t subscriberCount(const std::string& eventType) const;
  bool isClosed() const { return _closed; }
  void dispose();

 private:
  std::map<std::string, std::set<std::shared_ptr<ActorRef>>> _subscribers;
  std::map<std::shared_ptr<ActorRef>, std::set<std::string>> _subscriptions;
  std::vector<Listener> _listeners;
  bool _closed = false;
};

}  // namespace pylora
