// The entry operations of SQLiteStorage: storing, leasing the next due entry
// (with the take-back of lapsed leases and the expiry pass), and status
// changes.

#include <algorithm>
#include <set>
#include <string>

#include <sqlite3.h>

#include "base/log.h"
#include "holdra/errors.h"
#include "holdra/sqlite_storage.h"
#include "storage/entry_sql.h"
#include "storage/key_conflict.h"
#include "storage/payload_json.h"
#include "storage/statement_cache.h"
#include "storage/sweep_hints.h"
#include "storage/time_codec.h"

namespace holdra {
namespace {

using namespace detail::entry_sql;

constexpr const char* kInsertEntry =
    "INSERT INTO queue_entries (id, queue_name, data, created_at, updated_at, expires_at,"
    " scheduled_for, next_retry_at, attempts, priority, status, error_message)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A replaced entry keeps its lease: a holder that still works on it must not
// lose it to another taker before the lease runs out.
constexpr const char* kOnConflictReplace =
    " ON CONFLICT(queue_name, id) DO UPDATE SET data = excluded.data,"
    " created_at = excluded.created_at, updated_at = excluded.updated_at,"
    " expires_at = excluded.expires_at, scheduled_for = excluded.scheduled_for,"
    " next_retry_at = excluded.next_retry_at, attempts = excluded.attempts,"
    " priority = excluded.priority, status = excluded.status,"
    " error_message = excluded.error_message";

constexpr const char* kOnConflictIgnore = " ON CONFLICT(queue_name, id) DO NOTHING";

struct StoredRow {
  std::string id;
  std::string data;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  std::optional<std::int64_t> expiresAt;
  std::optional<std::int64_t> scheduledFor;
  std::optional<std::int64_t> nextRetryAt;
  int attempts = 0;
  int priority = 0;
  std::optional<std::string> errorMessage;
  std::int64_t rowid = 0;
};

StoredRow readRow(const base::Statement& select) {
  StoredRow row;
  row.id = select.getText(0);
  row.data = select.getText(1);
  row.createdAt = select.getInt(2);
  row.updatedAt = select.getInt(3);
  row.expiresAt = select.getOptionalInt(4);
  row.scheduledFor = select.getOptionalInt(5);
  row.nextRetryAt = select.getOptionalInt(6);
  row.attempts = static_cast<int>(select.getInt(7));
  row.priority = static_cast<int>(select.getInt(8));
  row.errorMessage = select.getOptionalText(9);
  row.rowid = select.getInt(10);
  return row;
}

QueueEntry rowToEntry(StoredRow&& row, base::Json data, const std::string& lockId) {
  QueueEntry entry;
  entry.id = std::move(row.id);
  entry.data = std::move(data);
  entry.createdAt = detail::fromMillis(row.createdAt);
  entry.updatedAt = detail::fromMillis(row.updatedAt);
  entry.expiresAt = detail::fromMillis(row.expiresAt);
  entry.scheduledFor = detail::fromMillis(row.scheduledFor);
  entry.nextRetryAt = detail::fromMillis(row.nextRetryAt);
  entry.attempts = row.attempts;
  entry.priority = row.priority;
  entry.status = EntryStatus::processing;
  entry.errorMessage = std::move(row.errorMessage);
  entry.lockId = lockId;
  return entry;
}

std::optional<StoredRow> readFirstDue(detail::StatementCache& statements,
                                      const std::string& queueName, std::int64_t nowMillis,
                                      std::int64_t skip) {
  auto select = statements.get(kSelectDue);
  select->bind(1, queueName).bind(2, nowMillis).bind(3, skip);
  if (!select->step()) return std::nullopt;
  return readRow(*select);
}

}  // namespace

void SQLiteStorage::store(const std::string& queueName, const QueueEntry& entry,
                          std::optional<StoreConflict> conflict) {
  checkDisposed();
  inWriteTransaction([&] { storeInternal(queueName, entry, conflict); });
}

void SQLiteStorage::addQueueRow(const std::string& queueName) {
  if (_knownQueues.contains(queueName)) return;
  auto addQueue = _statements->get("INSERT OR IGNORE INTO queues (name) VALUES (?)");
  addQueue->bind(1, queueName);
  addQueue->exec();
  _knownQueues.insert(queueName);
}

void SQLiteStorage::storeInternal(const std::string& queueName, const QueueEntry& entry,
                                  std::optional<StoreConflict> conflict) {
  const std::string data = detail::encodePayload(entry.data);
  _sweepHints->sync(_db->totalChanges());
  addQueueRow(queueName);

  const EntryStatus status = entry.isExpired(_clock.now()) ? EntryStatus::expired : entry.status;
  std::string sql = kInsertEntry;
  if (conflict == StoreConflict::replace) sql += kOnConflictReplace;
  if (conflict == StoreConflict::ignore) sql += kOnConflictIgnore;
  auto insert = _statements->get(sql);
  insert->bind(1, entry.id).bind(2, queueName).bind(3, data);
  insert->bind(4, detail::toMillis(entry.createdAt)).bind(5, detail::toMillis(entry.updatedAt));
  insert->bind(6, detail::toMillis(entry.expiresAt)).bind(7, detail::toMillis(entry.scheduledFor));
  insert->bind(8, detail::toMillis(entry.nextRetryAt));
  insert->bind(9, entry.attempts).bind(10, entry.priority);
  insert->bind(11, statusName(status)).bind(12, entry.errorMessage);
  const auto insertEntry = [&] {
    try {
      insert->exec();
    } catch (const base::SqliteError& error) {
      if (detail::isKeyConflict(error)) {
        throw DuplicateEntryException(queueName, entry.id);
      }
      throw;
    }
  };
  try {
    insertEntry();
  } catch (const base::SqliteError& error) {
    // The queue's row, which this connection had seen, was deleted by
    // another writer since: add it again.
    if (error.code() != SQLITE_CONSTRAINT_FOREIGNKEY || _knownQueues.erase(queueName) == 0) throw;
    addQueueRow(queueName);
    insertEntry();
  }
  // A replaced row keeps its lease, so a processing one may come back
  // without a live lease.
  if (status == EntryStatus::processing) {
    _sweepHints->lower(queueName, detail::SweepHints::kAtOnce);
  } else if (status == EntryStatus::pending && entry.expiresAt) {
    _sweepHints->lower(queueName, detail::toMillis(*entry.expiresAt));
  }
  _sweepHints->accept(_db->totalChanges());
}

std::optional<QueueEntry> SQLiteStorage::retrieve(const std::string& queueName) {
  checkDisposed();
  return inWriteTransaction([&] { return retrieveInternal(queueName); });
}

std::optional<QueueEntry> SQLiteStorage::retrieveInternal(const std::string& queueName) {
  const base::WallTime now = _clock.now();
  const std::int64_t nowMillis = detail::toMillis(now);
  _sweepHints->sync(_db->totalChanges());
  sweepIfDue(queueName, nowMillis);
  std::optional<QueueEntry> entry = leaseFirstFree(queueName, now);
  _sweepHints->accept(_db->totalChanges());
  return entry;
}

void SQLiteStorage::sweepIfDue(const std::string& queueName, std::int64_t nowMillis) {
  // Inside the write transaction no other connection can commit, so the
  // version read here is the one the passes see.
  const std::int64_t version = dataVersion();
  if (!_sweepHints->due(queueName, version, nowMillis)) return;
  // Reading the next due time is a third statement; it pays only when the
  // file stays quiet, so right after another connection wrote the hint
  // says "due at once" and the next retrieval reads it.
  const bool quiet = _sweepHints->knows(queueName, version);
  reclaimStaleInternal(queueName, nowMillis);
  markExpiredInternal(queueName, nowMillis);
  _sweepHints->learnt(queueName, version,
                      quiet ? nextDueInternal(queueName) : detail::SweepHints::kAtOnce);
}

std::int64_t SQLiteStorage::nextDueInternal(const std::string& queueName) {
  auto select = _statements->get(kNextDue);
  select->bind(1, queueName);
  std::int64_t nextDue = detail::SweepHints::kNever;
  if (!select->step()) return nextDue;
  for (int column = 0; column < 2; ++column) {
    if (!select->isNull(column)) nextDue = std::min(nextDue, select->getInt(column));
  }
  return nextDue;
}

std::int64_t SQLiteStorage::dataVersion() {
  auto pragma = _statements->get(kDataVersion);
  pragma->step();
  return pragma->getInt(0);
}

std::optional<QueueEntry> SQLiteStorage::leaseFirstFree(const std::string& queueName,
                                                        base::WallTime now) {
  const std::int64_t nowMillis = detail::toMillis(now);
  std::int64_t skip = 0;
  while (true) {
    std::optional<StoredRow> row = readFirstDue(*_statements, queueName, nowMillis, skip);
    if (!row) return std::nullopt;
    base::Json data;
    try {
      data = base::parseJson(row->data);
    } catch (const base::JsonError& error) {
      // The row leaves the due ones, so the next one takes its place.
      deadLetterUnreadable(queueName, row->id, error.what(), nowMillis);
      continue;
    }
    QueueLock::Lease lease = _lock->newLease(queueName, row->id, now);
    auto claim = _statements->get(kClaim);
    claim->bind(1, nowMillis).bind(2, lease.lockId).bind(3, lease.expiresAt).bind(4, row->rowid);
    claim->exec();
    if (_db->changes() == 0) {
      ++skip;
      continue;
    }
    _lock->taken(queueName, row->id, lease.lockId);
    _sweepHints->lower(queueName, lease.expiresAt);
    return rowToEntry(std::move(*row), std::move(data), lease.lockId);
  }
}

std::set<std::string> SQLiteStorage::liveEntryIds(const std::string& queueName) {
  checkDisposed();
  // A single read: it sees a committed state (or the open transaction's)
  // and may run at any time, even while another call holds the line.
  auto select = _statements->get(kLiveIds);
  select->bind(1, queueName);
  std::set<std::string> ids;
  while (select->step()) ids.insert(select->getText(0));
  return ids;
}

void SQLiteStorage::deadLetterUnreadable(const std::string& queueName, const std::string& id,
                                         const std::string& error, std::int64_t nowMillis) {
  const std::string reason = "Stored data is not valid JSON: " + error;
  base::logger("holdra.SQLiteStorage")
      ->warn("queue {}: entry {} moved to the dead letters: {}", queueName, id, reason);
  auto deadLetter = _statements->get(
      "UPDATE queue_entries SET status = 'deadLetter', updated_at = ?, error_message = ?,"
      " locked_by = NULL, lock_expires_at = NULL WHERE queue_name = ? AND id = ?");
  deadLetter->bind(1, nowMillis).bind(2, reason).bind(3, queueName).bind(4, id);
  deadLetter->exec();
}

int SQLiteStorage::reclaimStaleInternal(const std::string& queueName, std::int64_t nowMillis) {
  auto reclaim = _statements->get(kReclaim);
  reclaim->bind(1, nowMillis).bind(2, queueName).bind(3, _options.maxDeliveries);
  reclaim->bind(4, "Lease expired without acknowledgement after " +
                       std::to_string(_options.maxDeliveries) + " deliveries");
  reclaim->exec();
  return _db->changes();
}

int SQLiteStorage::takeBackAllLeases() {
  checkDisposed();
  return inWriteTransaction([&] {
    const std::int64_t nowMillis = detail::toMillis(_clock.now());
    auto reclaim = _statements->get(kReclaimAll);
    reclaim->bind(1, nowMillis).bind(2, _options.maxDeliveries);
    reclaim->bind(3, "Lease expired without acknowledgement after " +
                         std::to_string(_options.maxDeliveries) + " deliveries");
    reclaim->exec();
    const int takenBack = _db->changes();
    _statements->get(kUnlockPending)->exec();
    // The entries are free now, and some may have expired meanwhile.
    _sweepHints->forgetAll();
    return takenBack;
  });
}

int SQLiteStorage::markExpiredInternal(const std::string& queueName, std::int64_t nowMillis) {
  auto expire = _statements->get(kMarkExpired);
  expire->bind(1, nowMillis).bind(2, queueName).bind(3, nowMillis);
  expire->exec();
  return _db->changes();
}

void SQLiteStorage::updateEntryStatus(const std::string& queueName, const std::string& id,
                                      EntryStatus status, const StatusChange& change) {
  checkDisposed();
  // One write transaction, like store and retrieve: the lease check, the
  // release and the update commit together, and a write lock held by another
  // process is waited for with the busy retry instead of failing a finished
  // job after SQLite's short wait.
  inWriteTransaction([&] {
    _sweepHints->sync(_db->totalChanges());
    updateStatusInternal(queueName, id, status, change);
    // Back in the line or processing, the entry may expire or carry no
    // live lease.
    if (status == EntryStatus::pending || status == EntryStatus::processing) {
      _sweepHints->lower(queueName, detail::SweepHints::kAtOnce);
    }
    _sweepHints->accept(_db->totalChanges());
  });
}

void SQLiteStorage::updateStatusInternal(const std::string& queueName, const std::string& id,
                                         EntryStatus status, const StatusChange& change) {
  // One statement: with a lock id it changes the entry only while that
  // lease is live, and any status but processing ends the lease.
  const bool endsLease = status != EntryStatus::processing;
  std::string sql = "UPDATE queue_entries SET status = ?, updated_at = ?";
  if (change.errorMessage) sql += ", error_message = ?";
  if (status == EntryStatus::pending) sql += ", next_retry_at = NULL";
  if (change.attempts) sql += ", attempts = ?";
  if (endsLease) sql += ", locked_by = NULL, lock_expires_at = NULL";
  sql += " WHERE queue_name = ? AND id = ?";
  if (change.lockId) sql += " AND locked_by = ? AND lock_expires_at > ?";
  auto update = _statements->get(sql);
  const std::int64_t nowMillis = detail::toMillis(_clock.now());
  int index = 1;
  update->bind(index++, statusName(status));
  update->bind(index++, nowMillis);
  if (change.errorMessage) update->bind(index++, *change.errorMessage);
  if (change.attempts) update->bind(index++, *change.attempts);
  update->bind(index++, queueName);
  update->bind(index++, id);
  if (change.lockId) {
    update->bind(index++, *change.lockId);
    update->bind(index++, nowMillis);
  }
  update->exec();
  if (_db->changes() == 0) {
    // A lease lost meanwhile is no error: the entry keeps its later state.
    if (change.lockId) return;
    throw EntryNotFoundException(queueName, id);
  }
  if (endsLease) _lock->forget(queueName, id, change.lockId);
}

}  // namespace holdra
