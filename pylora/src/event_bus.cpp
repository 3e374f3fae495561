/*
 * Routes events by type name through two maps that mirror each other: type to subscribers for
 * publishing, subscriber to types for dropping an actor in one go. Subscribing and unsubscribing
 * change both, and neither keeps an empty set. Subscribers are told apart by pointer, not by id.
 * Disposal is final: later subscriptions, listeners and events are ignored.
 */
#include "pylora/event_bus.h"

namespace pylora {

void EventBus::subscribe(const std::shared_ptr<ActorRef>& subscriber,
                         const std::string& eventType) {
  if (_closed) return;
  // Sets make a repeated subscription harmless: the event is still told once.
  _subscribers[eventType].insert(subscriber);
  _subscriptions[subscriber].insert(eventType);
}

void EventBus::unsubscribe(const std::shared_ptr<ActorRef>& subscriber,
                           const std::string& eventType) {
  auto it = _subscribers.find(eventType);
  if (it != _subscribers.end()) {
    it->second.erase(subscriber);
    if (it->second.empty()) _subscribers.erase(it);
  }
  auto sub = _subscriptions.find(subscriber);
  if (sub == _subscriptions.end()) return;
  sub->second.erase(eventType);
  if (sub->second.empty()) _subscriptions.erase(sub);
}

void EventBus::unsubscribeAll(const std::shared_ptr<ActorRef>& subscriber) {
  auto sub = _subscriptions.find(subscriber);
  if (sub == _subscriptions.end()) return;
  // A copy, because unsubscribe erases from this very set and removes it with the last type.
  const std::set<std::string> types = sub->second;
  for (const std::string& type : types) unsubscribe(subscriber, type);
}

void EventBus::publish(const std::string& eventType, const std::any& payload) {
  if (_closed) return;
  auto it = _subscribers.find(eventType);
  if (it != _subscribers.end()) {
    // A copy: a subscriber may change the subscriptions while receiving.
    const std::set<std::shared_ptr<ActorRef>> targets = it->second;
    for (const auto& target : targets) target->tell(payload);
  }
  // Listeners get the event even when the type has no subscribers.
  const EventBusEvent event{eventType, payload};
  for (const Listener& listener : _listeners) listener(event);
}

void EventBus::listen(Listener listener) {
  if (_closed) return;
  _listeners.push_back(std::move(listener));
}

std::size_t EventBus::subscriberCount(const std::string& eventType) const {
  auto it = _subscribers.find(eventType);
  return it == _subscribers.end() ? 0 : it->second.size();
}

void EventBus::dispose() {
  _subscribers.clear();
  _subscriptions.clear();
  _listeners.clear();
  _closed = true;
}

}  // namespace pylora
