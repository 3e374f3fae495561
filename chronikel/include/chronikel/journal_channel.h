#pragma once
// The journal-entry channel: the store announces each appended event here
// after its batch has committed. Listeners are optional; nothing in the
// runtime relies on them.
//
// Use from one thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace chronikel {

struct JournalEntry {
  std::string persistenceId;
  std::int64_t sequenceNumber = 0;
  // The row's position over the whole journal.
  std::int64_t position = 0;
  std::string eventId;
  std::string eventType;
};

class JournalChannel {
 public:
  using Listener = std::function<void(const JournalEntry&)>;

  // Ignored once the channel is closed.
  void subscribe(Listener listener);
  // Hands the entry to every listener in subscription order; a closed
  // channel drops it. A listener that throws is logged as a warning under
  // "chronikel.SqliteEventStore" and the others still get the entry.
  void publish(const JournalEntry& entry) const;
  // Drops the listeners; later publications go nowhere.
  void close();
  bool isClosed() const { return _closed; }

 private:
  std::vector<Listener> _listeners;
  bool _closed = false;
};

}  // namespace chronikel
