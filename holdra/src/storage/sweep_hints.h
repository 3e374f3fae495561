#pragma once
// What a retrieval knows about the two passes that run before it picks an
// entry: the take-back of processing entries whose lease is missing or ran
// out, and the expiry of pending entries. For each queue it keeps the
// earliest time at which either pass can find a row, as read after the last
// full run of the passes and lowered by every write of this storage since;
// until that time both passes would change nothing and are skipped.
//
// That knowledge holds only while no one else writes. Writes of other
// connections (other processes included) change the file's data version,
// which each hint remembers; writes on this connection that did not go
// through the storage (its QueueLock, SQL run through database()) change
// the connection's change count, which must match the count accepted after
// the storage's own writes. Either mismatch forgets the hints, and so does
// every rollback (a run of the passes may be undone by it).
//
// Threading: belongs to the storage's thread.

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

namespace holdra::detail {

class SweepHints {
 public:
  // No row will come due.
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  // The passes must run at the next retrieval.
  static constexpr std::int64_t kAtOnce = std::numeric_limits<std::int64_t>::min();

  // Forgets every hint when the connection's change count is not the one
  // last accepted: someone wrote on it past the storage's accounting. Call
  // before the storage's own writes.
  void sync(std::int64_t totalChanges) {
    if (totalChanges == _acceptedChanges) return;
    _queues.clear();
    _acceptedChanges = totalChanges;
  }
  // Takes the change count after the storage's own writes, whose effect on
  // the hints has been noted with lower().
  void accept(std::int64_t totalChanges) { _acceptedChanges = totalChanges; }

  // True when the passes must run for the queue: no hint, the file changed
  // under another connection since, or the hinted time has come.
  bool due(const std::string& queue, std::int64_t dataVersion, std::int64_t nowMillis) const {
    const auto hint = _queues.find(queue);
    if (hint == _queues.end()) return true;
    return hint->second.dataVersion != dataVersion || hint->second.nextDue <= nowMillis;
  }
  // True when the queue has a hint and no other connection wrote since.
  bool knows(const std::string& queue, std::int64_t dataVersion) const {
    const auto hint = _queues.find(queue);
    return hint != _queues.end() && hint->second.dataVersion == dataVersion;
  }
  // Records what the passes, run just now, left: nothing of the queue comes
  // due before `nextDue`.
  void learnt(const std::string& queue, std::int64_t dataVersion, std::int64_t nextDue) {
    _queues[queue] = Hint{dataVersion, nextDue};
  }
  // A write of this storage made a row of the queue come due at `atMillis`
  // (a lease that runs out, an entry that expires).
  void lower(const std::string& queue, std::int64_t atMillis) {
    const auto hint = _queues.find(queue);
    if (hint != _queues.end() && atMillis < hint->second.nextDue) hint->second.nextDue = atMillis;
  }
  void forgetAll() { _queues.clear(); }

 private:
  struct Hint {
    std::int64_t dataVersion = 0;
    std::int64_t nextDue = kNever;
  };
  std::unordered_map<std::string, Hint> _queues;
  std::int64_t _acceptedChanges = 0;
};

}  // namespace holdra::detail
