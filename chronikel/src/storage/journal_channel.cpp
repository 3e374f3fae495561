#include "chronikel/journal_channel.h"

#include "base/exception_text.h"
#include "base/log.h"

namespace chronikel {

void JournalChannel::subscribe(Listener listener) {
  if (_closed) return;
  _listeners.push_back(std::move(listener));
}

void JournalChannel::publish(const JournalEntry& entry) const {
  if (_closed) return;
  for (const Listener& listener : _listeners) {
    // Entries are published after the commit: a listener's failure must not
    // make the append look failed, nor keep the entry from the others.
    try {
      listener(entry);
    } catch (...) {
      base::logger("chronikel.SqliteEventStore")
          ->warn("Journal entry listener failed for {} at seq {}: {}", entry.persistenceId,
                 entry.sequenceNumber, base::exceptionText(std::current_exception()));
    }
  }
}

void JournalChannel::close() {
  _closed = true;
  _listeners.clear();
}

}  // namespace chronikel
