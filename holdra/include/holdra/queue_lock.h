#pragma once
// QueueLock manages the leases on queue entries. A lease lives in the entry's
// own row of `queue_entries`: `locked_by` holds the holder's lock id and
// `lock_expires_at` the time it runs out. A lease counts only until then: a
// processor that dies leaves a lease that stops counting by itself, and the
// entry is then taken back by the next retrieval. Across processes a lease
// is taken by one conditional UPDATE of the row inside a write transaction,
// so of two takers only one finds the row free.
//
// The instance remembers the leases it took, in the order of taking, so that
// releaseAllLocks() can free them when the storage closes.
//
// Threading: use from one thread, inside the storage's calls; the database
// connection and the clock are borrowed and must outlive the lock. The
// connection's file must have the current queue layout.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sqlite.h"
#include "base/uuid.h"

namespace holdra {

namespace detail {
class StatementCache;
}

class QueueLock {
 public:
  // A lease not yet written: its lock id and when it runs out (milliseconds
  // since the Unix epoch).
  struct Lease {
    std::string lockId;
    std::int64_t expiresAt = 0;
  };

  QueueLock(base::Database& db, base::Clock& clock, base::Duration leaseDuration);
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
  ~QueueLock();

  // A fresh lease on the entry taken at `now`. The lock id is the queue
  // name, the entry id, the time in milliseconds and a random UUID, joined
  // with "_", so lock ids never repeat. Writes nothing: the caller stores it
  // in the entry's row and then reports it with taken().
  Lease newLease(const std::string& queueName, const std::string& entryId, base::WallTime now);
  // Records a lease that the caller wrote, so that releaseAllLocks() frees it.
  void taken(const std::string& queueName, const std::string& entryId, const std::string& lockId);

  // Leases the entry when it exists and has no live lease; answers the new
  // lock id, or nullopt. SQLite errors propagate.
  std::optional<std::string> tryAcquire(const std::string& queueName, const std::string& entryId);
  // Clears the entry's lease (only the one with `lockId` when given); true
  // when one was cleared.
  bool release(const std::string& queueName, const std::string& entryId,
               const std::optional<std::string>& lockId);
  // True when the entry's live lease carries `lockId`.
  bool isHeldBy(const std::string& queueName, const std::string& entryId,
                const std::string& lockId);
  // Forgets a lease that the caller cleared in the entry's row (only the one
  // with `lockId` when given).
  void forget(const std::string& queueName, const std::string& entryId,
              const std::optional<std::string>& lockId);
  // Clears every lease taken through this instance that its row still
  // carries; answers the number cleared.
  int releaseAllLocks();

 private:
  struct Held {
    std::string queueName;
    std::string entryId;
    std::string lockId;
  };

  base::Database& _db;
  base::Clock& _clock;
  base::Duration _leaseDuration;
  std::unique_ptr<detail::StatementCache> _statements;
  base::UuidV4Pool _lockIdRandom;
  // The leases taken and not yet released, in the order of taking.
  std::vector<Held> _held;
};

}  // namespace holdra
