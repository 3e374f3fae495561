#pragma once
// Mailbox: the queue of messages waiting for one actor, oldest first.
//
// Use from one thread.

#include <any>
#include <deque>
#include <string>

#include "pylora/actor.h"

namespace pylora {

struct Envelope {
  std::any message;
  // Answers an ask; a no-op for a tell.
  Reply reply;
};

class Mailbox {
 public:
  explicit Mailbox(std::string actorId) : _actorId(std::move(actorId)) {}

  const std::string& actorId() const { return _actorId; }
  void enqueue(Envelope envelope) { _queue.push_back(std::move(envelope)); }
  bool hasWork() const { return !_queue.empty(); }
  std::size_t size() const { return _queue.size(); }
  // Precondition: hasWork().
  Envelope take() {
    Envelope envelope = std::move(_queue.front());
    _queue.pop_front();
    return envelope;
  }
  std::deque<Envelope> drain() { return std::exchange(_queue, {}); }

 private:
  std::string _actorId;
  std::deque<Envelope> _queue;
};

}  // namespace pylora
