#include "chronikel/journal_channel.h"

namespace chronikel {

void JournalChannel::subscribe(Listener listener) {
  if (_closed) return;
  _listeners.push_back(std::move(listener));
}

void JournalChannel::publish(const JournalEntry& entry) const {
  if (_closed) return;
  for (const Listener& listener : _listeners) listener(entry);
}

void JournalChannel::close() {
  _closed = true;
  _listeners.clear();
}

}  // namespace chronikel
