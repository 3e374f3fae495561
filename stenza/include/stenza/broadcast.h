#pragma once
// Broadcast<Event>: an in-process event stream. publish() hands the event to
// the listeners subscribed at that moment, asynchronously: delivery runs as a
// task on the RunLoop after the publishing call has returned, in publishing
// order. Nothing is buffered for later listeners. A Subscription ends its
// listener when destroyed; a closed stream publishes nothing.
//
// Threading: use from the RunLoop's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/run_loop.h"

namespace stenza {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      _cancel = std::exchange(other._cancel, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (_cancel) std::exchange(_cancel, nullptr)();
  }

 private:
  std::function<void()> _cancel;
};

template <typename Event>
class Broadcast {
 public:
  using Listener = std::function<void(const Event&)>;

  // The loop must outlive every delivery task; the stream may go first.
  explicit Broadcast(base::RunLoop& loop) : _loop(loop), _state(std::make_shared<State>()) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  Subscription subscribe(Listener listener) {
    auto id = _state->nextId++;
    _state->listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
    std::weak_ptr<State> weak = _state;
    return Subscription([weak, id] {
      if (auto state = weak.lock()) state->listeners.erase(id);
    });
  }

  void publish(Event event) {
    if (_state->closed || _state->listeners.empty()) return;
    std::vector<std::uint64_t> audience;
    for (const auto& [id, listener] : _state->listeners) audience.push_back(id);
    std::weak_ptr<State> weak = _state;
    _loop.post([weak, audience = std::move(audience), event = std::move(event)] {
      for (auto id : audience) {
        auto state = weak.lock();
        if (!state) return;
        auto it = state->listeners.find(id);
        if (it == state->listeners.end()) continue;
        auto listener = it->second;
        (*listener)(event);
      }
    });
  }

  void close() {
    _state->closed = true;
    _state->listeners.clear();
  }
  bool isClosed() const { return _state->closed; }

 private:
  struct State {
    std::map<std::uint64_t, std::shared_ptr<Listener>> listeners;
    std::uint64_t nextId = 1;
    bool closed = false;
  };

  base::RunLoop& _loop;
  std::shared_ptr<State> _state;
};

}  // namespace stenza
