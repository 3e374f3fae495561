#pragma once
// DeadLetterQueue: messages that could not be delivered (unknown or stopped
// recipient, system shut down), oldest first, for inspection.
//
// Use from one thread.

#include <any>
#include <deque>
#include <string>

namespace pylora {

struct DeadLetter {
  std::string recipientId;
  std::any message;
  std::string reason;
};

class DeadLetterQueue {
 public:
  void add(DeadLetter letter) { _letters.push_back(std::move(letter)); }
  const std::deque<DeadLetter>& letters() const { return _letters; }
  std::size_t size() const { return _letters.size(); }
  // Drops every message it holds.
  void dispose() { _letters.clear(); }

 private:
  std::deque<DeadLetter> _letters;
};

}  // namespace pylora
