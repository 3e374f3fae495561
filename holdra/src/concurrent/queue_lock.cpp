/*
 * Takes, checks and frees leases by conditional SQL updates on the entry's row, and keeps a
 * matching in-memory list of what this instance took. The row decides who holds a lease; the list
 * only tells releaseAllLocks() which rows to try. A caller that writes or clears the lease columns
 * itself must pair newLease() with taken(), and its own clearing with forget(), or the list drifts
 * from the rows.
 */
#include "holdra/queue_lock.h"

#include <utility>

#include "storage/statement_cache.h"
#include "storage/time_codec.h"

namespace holdra {
namespace {

// The WHERE clause makes the check and the take one step: a live lease leaves zero rows changed. A
// lease ending at 301000 is free to take at 301000, the same moment at which isHeldBy() stops
// accepting it.
constexpr const char* kTakeLease =
    "UPDATE queue_entries SET locked_by = ?, lock_expires_at = ?"
    " WHERE queue_name = ? AND id = ? AND (lock_expires_at IS NULL OR lock_expires_at <= ?)";

constexpr const char* kClearLease =
    "UPDATE queue_entries SET locked_by = NULL, lock_expires_at = NULL"
    " WHERE queue_name = ? AND id = ? AND locked_by IS NOT NULL";

// Matching on the lock id keeps a late holder from clearing a lease that someone else has taken
// since.
constexpr const char* kClearLeaseOf =
    "UPDATE queue_entries SET locked_by = NULL, lock_expires_at = NULL"
    " WHERE queue_name = ? AND id = ? AND locked_by = ?";

}  // namespace

QueueLock::QueueLock(base::Database& db, base::Clock& clock, base::Duration leaseDuration)
    : _db(db),
      _clock(clock),
      _leaseDuration(leaseDuration),
      _statements(std::make_unique<detail::StatementCache>(_db)) {}

QueueLock::~QueueLock() = default;

QueueLock::Lease QueueLock::newLease(const std::string& queueName, const std::string& entryId,
                                     base::WallTime now) {
  Lease lease;
  lease.lockId = queueName + "_" + entryId + "_" + std::to_string(detail::toMillis(now)) + "_" +
                 _lockIdRandom.next();
  // With a lease of 300000 ms, one taken at 1000 runs out at 301000.
  lease.expiresAt = detail::toMillis(now + _leaseDuration);
  return lease;
}

void QueueLock::taken(const std::string& queueName, const std::string& entryId,
                      const std::string& lockId) {
  _held.push_back(Held{queueName, entryId, lockId});
}

std::optional<std::string> QueueLock::tryAcquire(const std::string& queueName,
                                                 const std::string& entryId) {
  const base::WallTime now = _clock.now();
  Lease lease = newLease(queueName, entryId, now);
  auto update = _statements->get(kTakeLease);
  update->bind(1, lease.lockId).bind(2, lease.expiresAt).bind(3, queueName).bind(4, entryId);
  update->bind(5, detail::toMillis(now));
  update->exec();
  // Zero changed rows means either an unknown entry or a live lease; the two are not told apart.
  // Nothing is recorded then, so the unused lock id is simply dropped.
  if (_db.changes() == 0) return std::nullopt;
  taken(queueName, entryId, lease.lockId);
  return std::move(lease.lockId);
}

bool QueueLock::release(const std::string& queueName, const std::string& entryId,
                        const std::optional<std::string>& lockId) {
  auto update = _statements->get(lockId ? kClearLeaseOf : kClearLease);
  update->bind(1, queueName).bind(2, entryId);
  if (lockId) update->bind(3, *lockId);
  update->exec();
  const int cleared = _db.changes();
  // Runs even when no row was cleared: a lease whose row no longer carries it has nothing left to
  // free.
  forget(queueName, entryId, lockId);
  return cleared > 0;
}

void QueueLock::forget(const std::string& queueName, const std::string& entryId,
                       const std::optional<std::string>& lockId) {
  std::erase_if(_held, [&](const Held& held) {
    return held.queueName == queueName && held.entryId == entryId &&
           (!lockId || held.lockId == *lockId);
  });
}

bool QueueLock::isHeldBy(const std::string& queueName, const std::string& entryId,
                         const std::string& lockId) {
  // A row without an expiry time never matches, since comparing NULL with > is not true in SQL.
  auto select = _statements->get(
      "SELECT locked_by FROM queue_entries"
      " WHERE queue_name = ? AND id = ? AND lock_expires_at > ?");
  select->bind(1, queueName).bind(2, entryId).bind(3, detail::toMillis(_clock.now()));
  if (!select->step()) return false;
  return !select->isNull(0) && select->getText(0) == lockId;
}

int QueueLock::releaseAllLocks() {
  if (_held.empty()) return 0;
  int cleared = 0;
  for (const Held& held : _held) {
    auto update = _statements->get(kClearLeaseOf);
    update->bind(1, held.queueName).bind(2, held.entryId).bind(3, held.lockId);
    update->exec();
    cleared += _db.changes();
  }
  // Reached only after every update ran; if one throws, the list stays whole and a repeated call
  // merely finds the already cleared rows unchanged.
  _held.clear();
  return cleared;
}

}  // namespace holdra
