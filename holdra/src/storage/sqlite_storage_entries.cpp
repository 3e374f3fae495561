// The entry operations of SQLiteStorage: storing, leasing the next due entry
// (with the take-back of lapsed leases and the expiry pass), and status
// changes.

#include <vector>

#include "base/log.h"
#include "holdra/errors.h"
#include "holdra/sqlite_storage.h"
#include "storage/key_conflict.h"
#include "storage/payload_json.h"
#include "storage/statement_cache.h"
#include "storage/time_codec.h"

namespace holdra {
namespace {

constexpr int kPageSize = 16;

constexpr const char* kInsertEntry =
    "INSERT INTO queue_entries (id, queue_name, data, created_at, updated_at, expires_at,"
    " scheduled_for, next_retry_at, attempts, priority, status, error_message)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr const char* kOnConflictReplace =
    " ON CONFLICT(queue_name, id) DO UPDATE SET data = excluded.data,"
    " created_at = excluded.created_at, updated_at = excluded.updated_at,"
    " expires_at = excluded.expires_at, scheduled_for = excluded.scheduled_for,"
    " next_retry_at = excluded.next_retry_at, attempts = excluded.attempts,"
    " priority = excluded.priority, status = excluded.status,"
    " error_message = excluded.error_message";

constexpr const char* kOnConflictIgnore = " ON CONFLICT(queue_name, id) DO NOTHING";

constexpr const char* kSelectDue =
    "SELECT id, data, created_at, updated_at, expires_at, scheduled_for, next_retry_at,"
    " attempts, priority, error_message FROM queue_entries"
    " WHERE queue_name = ? AND status = 'pending'"
    " AND (expires_at IS NULL OR expires_at > ?)"
    " AND (scheduled_for IS NULL OR scheduled_for <= ?)"
    " AND (next_retry_at IS NULL OR next_retry_at <= ?)"
    " ORDER BY priority ASC, created_at ASC LIMIT 16 OFFSET ?";

// An entry counts as unleased when no live lock row names it.
constexpr const char* kUnleased =
    " AND NOT EXISTS (SELECT 1 FROM queue_locks WHERE queue_locks.queue_name ="
    " queue_entries.queue_name AND queue_locks.entry_id = queue_entries.id"
    " AND queue_locks.expires_at > ?)";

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

std::vector<StoredRow> readDuePage(detail::StatementCache& statements, const std::string& queueName,
                                   std::int64_t nowMillis, std::int64_t offset) {
  auto select = statements.get(kSelectDue);
  select->bind(1, queueName).bind(2, nowMillis).bind(3, nowMillis).bind(4, nowMillis);
  select->bind(5, offset);
  std::vector<StoredRow> rows;
  while (select->step()) rows.push_back(readRow(*select));
  return rows;
}

}  // namespace

void SQLiteStorage::store(const std::string& queueName, const QueueEntry& entry,
                          std::optional<StoreConflict> conflict) {
  checkDisposed();
  inWriteTransaction([&] { storeInternal(queueName, entry, conflict); });
}

void SQLiteStorage::storeInternal(const std::string& queueName, const QueueEntry& entry,
                                  std::optional<StoreConflict> conflict) {
  const std::string data = detail::encodePayload(entry.data);
  auto addQueue = _statements->get("INSERT OR IGNORE INTO queues (name) VALUES (?)");
  addQueue->bind(1, queueName);
  addQueue->exec();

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
  try {
    insert->exec();
  } catch (const base::SqliteError& error) {
    if (detail::isKeyConflict(error)) {
      throw DuplicateEntryException(queueName, entry.id);
    }
    throw;
  }
}

std::optional<QueueEntry> SQLiteStorage::retrieve(const std::string& queueName) {
  checkDisposed();
  return inWriteTransaction([&] { return retrieveInternal(queueName); });
}

std::optional<QueueEntry> SQLiteStorage::retrieveInternal(const std::string& queueName) {
  const std::int64_t nowMillis = detail::toMillis(_clock.now());
  reclaimStaleInternal(queueName, nowMillis);
  markExpiredInternal(queueName, nowMillis);
  return leaseFirstFree(queueName, nowMillis);
}

std::optional<QueueEntry> SQLiteStorage::leaseFirstFree(const std::string& queueName,
                                                        std::int64_t nowMillis) {
  for (std::int64_t offset = 0;; offset += kPageSize) {
    std::vector<StoredRow> page = readDuePage(*_statements, queueName, nowMillis, offset);
    for (StoredRow& row : page) {
      base::Json data;
      try {
        data = base::parseJson(row.data);
      } catch (const base::JsonError& error) {
        deadLetterUnreadable(queueName, row.id, error.what(), nowMillis);
        // The row left the pending ones, so the next page starts one earlier.
        --offset;
        continue;
      }
      const auto lockId = _lock->tryAcquire(queueName, row.id);
      if (!lockId) continue;
      auto mark = _statements->get(
          "UPDATE queue_entries SET status = 'processing', updated_at = ?"
          " WHERE queue_name = ? AND id = ?");
      mark->bind(1, nowMillis).bind(2, queueName).bind(3, row.id);
      mark->exec();
      return rowToEntry(std::move(row), std::move(data), *lockId);
    }
    if (page.size() < static_cast<std::size_t>(kPageSize)) return std::nullopt;
  }
}

void SQLiteStorage::deadLetterUnreadable(const std::string& queueName, const std::string& id,
                                         const std::string& error, std::int64_t nowMillis) {
  const std::string reason = "Stored data is not valid JSON: " + error;
  base::logger("holdra.SQLiteStorage")
      ->warn("queue {}: entry {} moved to the dead letters: {}", queueName, id, reason);
  auto deadLetter = _statements->get(
      "UPDATE queue_entries SET status = 'deadLetter', updated_at = ?, error_message = ?"
      " WHERE queue_name = ? AND id = ?");
  deadLetter->bind(1, nowMillis).bind(2, reason).bind(3, queueName).bind(4, id);
  deadLetter->exec();
}

int SQLiteStorage::reclaimStaleInternal(const std::string& queueName, std::int64_t nowMillis) {
  auto deadLetter = _statements->get(
      std::string("UPDATE queue_entries SET status = 'deadLetter', attempts = attempts + 1,"
                  " updated_at = ?, error_message = ?"
                  " WHERE queue_name = ? AND status = 'processing' AND attempts + 1 >= ?") +
      kUnleased);
  deadLetter->bind(1, nowMillis);
  deadLetter->bind(2, "Lease expired without acknowledgement after " +
                          std::to_string(_options.maxDeliveries) + " deliveries");
  deadLetter->bind(3, queueName).bind(4, _options.maxDeliveries).bind(5, nowMillis);
  deadLetter->exec();

  auto putBack = _statements->get(
      std::string("UPDATE queue_entries SET status = 'pending', attempts = attempts + 1,"
                  " updated_at = ?, next_retry_at = NULL"
                  " WHERE queue_name = ? AND status = 'processing'") +
      kUnleased);
  putBack->bind(1, nowMillis).bind(2, queueName).bind(3, nowMillis);
  putBack->exec();
  return _db->changes();
}

int SQLiteStorage::markExpiredInternal(const std::string& queueName, std::int64_t nowMillis) {
  auto expire = _statements->get(
      "UPDATE queue_entries SET status = 'expired', updated_at = ?"
      " WHERE queue_name = ? AND status = 'pending'"
      " AND expires_at IS NOT NULL AND expires_at <= ?");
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
  inWriteTransaction([&] { updateStatusInternal(queueName, id, status, change); });
}

void SQLiteStorage::updateStatusInternal(const std::string& queueName, const std::string& id,
                                         EntryStatus status, const StatusChange& change) {
  if (status == EntryStatus::processing) {
    if (change.lockId && !_lock->isHeldBy(queueName, id, *change.lockId)) return;
  } else if (change.lockId) {
    if (!_lock->releaseIfHeld(queueName, id, *change.lockId)) return;
  } else {
    _lock->release(queueName, id, std::nullopt);
  }

  std::string sql = "UPDATE queue_entries SET status = ?, updated_at = ?";
  if (change.errorMessage) sql += ", error_message = ?";
  if (status == EntryStatus::pending) sql += ", next_retry_at = NULL";
  if (change.attempts) sql += ", attempts = ?";
  sql += " WHERE queue_name = ? AND id = ?";
  auto update = _statements->get(sql);
  int index = 1;
  update->bind(index++, statusName(status));
  update->bind(index++, detail::toMillis(_clock.now()));
  if (change.errorMessage) update->bind(index++, *change.errorMessage);
  if (change.attempts) update->bind(index++, *change.attempts);
  update->bind(index++, queueName);
  update->bind(index++, id);
  update->exec();
  if (_db->changes() == 0) throw EntryNotFoundException(queueName, id);
}

}  // namespace holdra
