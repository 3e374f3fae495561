#pragma once
// QueueLock keeps one row per leased entry in the table "queue_locks" of the
// queue database. A lock runs out by itself after the lease: a processor that
// dies leaves a row that stops counting at `expires_at`, and the entry is
// then taken back by the next retrieval. Across processes the table's primary
// key decides which of two takers wins.
//
// The instance remembers the locks it took, in the order of taking, so that
// releaseAllLocks() can free them when the storage closes.
//
// Threading: use from one thread, inside the storage's calls; the database
// connection and the clock are borrowed and must outlive the lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/sqlite.h"

namespace holdra {

namespace detail {
class StatementCache;
}

class QueueLock {
 public:
  // Creates the lock table and its expiry index when missing.
  QueueLock(base::Database& db, base::Clock& clock, base::Duration leaseDuration);
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
  ~QueueLock();

  const std::string& tableName() const { return _tableName; }

  // The new lock id, or nullopt when the entry has a live lock. Expired locks
  // of every queue are deleted first. SQLite errors other than the key
  // conflict propagate.
  std::optional<std::string> tryAcquire(const std::string& queueName, const std::string& entryId);
  // Deletes the entry's lock (only the one with `lockId` when given); true
  // when a row was deleted.
  bool release(const std::string& queueName, const std::string& entryId,
               const std::optional<std::string>& lockId);
  // Deletes the entry's lock when it is live and carries `lockId`, in one
  // statement; true when it was (isHeldBy followed by release).
  bool releaseIfHeld(const std::string& queueName, const std::string& entryId,
                     const std::string& lockId);
  // True when the entry's live lock carries `lockId`.
  bool isHeldBy(const std::string& queueName, const std::string& entryId,
                const std::string& lockId);
  // Deletes every lock taken through this instance; answers the rows deleted.
  int releaseAllLocks();
  // Deletes every expired lock row of every queue.
  void cleanupExpiredLocks();

 private:
  static std::string ownerKey(const std::string& queueName, const std::string& entryId);
  void forget(const std::string& key, const std::optional<std::string>& lockId);

  base::Database& _db;
  base::Clock& _clock;
  base::Duration _leaseDuration;
  std::string _tableName = "queue_locks";
  std::unique_ptr<detail::StatementCache> _statements;
  // Owner key (queue, NUL, entry id) to lock id, in the order of taking.
  std::vector<std::pair<std::string, std::string>> _held;
};

}  // namespace holdra
