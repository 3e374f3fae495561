#include "holdra/queue_lock.h"

#include <algorithm>

#include "base/uuid.h"
#include "storage/key_conflict.h"
#include "storage/statement_cache.h"
#include "storage/time_codec.h"

namespace holdra {

QueueLock::QueueLock(base::Database& db, base::Clock& clock, base::Duration leaseDuration)
    : _db(db), _clock(clock), _leaseDuration(leaseDuration) {
  const std::string table = base::quoteIdentifier(_tableName);
  _db.exec("CREATE TABLE IF NOT EXISTS " + table +
           " (queue_name TEXT NOT NULL, entry_id TEXT NOT NULL, lock_id TEXT NOT NULL,"
           " acquired_at INTEGER NOT NULL, expires_at INTEGER NOT NULL,"
           " PRIMARY KEY (queue_name, entry_id))");
  _db.exec("CREATE INDEX IF NOT EXISTS " +
           base::quoteIdentifier("idx_" + _tableName + "_expiration") + " ON " + table +
           " (expires_at)");
  _statements = std::make_unique<detail::StatementCache>(_db);
}

QueueLock::~QueueLock() = default;

std::string QueueLock::ownerKey(const std::string& queueName, const std::string& entryId) {
  std::string key = queueName;
  key.push_back('\0');
  key += entryId;
  return key;
}

std::optional<std::string> QueueLock::tryAcquire(const std::string& queueName,
                                                 const std::string& entryId) {
  const base::WallTime now = _clock.now();
  const std::int64_t nowMillis = detail::toMillis(now);
  std::string lockId =
      queueName + "_" + entryId + "_" + std::to_string(nowMillis) + "_" + base::uuidV4();
  const std::int64_t expiresAt = detail::toMillis(now + _leaseDuration);
  cleanupExpiredLocks();
  try {
    auto insert = _statements->get("INSERT INTO " + base::quoteIdentifier(_tableName) +
                                   " (queue_name, entry_id, lock_id, acquired_at, expires_at)"
                                   " VALUES (?, ?, ?, ?, ?)");
    insert->bind(1, queueName)
        .bind(2, entryId)
        .bind(3, lockId)
        .bind(4, nowMillis)
        .bind(5, expiresAt);
    insert->exec();
  } catch (const base::SqliteError& error) {
    if (detail::isKeyConflict(error)) return std::nullopt;
    throw;
  }
  _held.emplace_back(ownerKey(queueName, entryId), lockId);
  return lockId;
}

bool QueueLock::release(const std::string& queueName, const std::string& entryId,
                        const std::optional<std::string>& lockId) {
  const std::string table = base::quoteIdentifier(_tableName);
  std::string sql = "DELETE FROM " + table + " WHERE queue_name = ? AND entry_id = ?";
  if (lockId) sql += " AND lock_id = ?";
  auto remove = _statements->get(sql);
  remove->bind(1, queueName).bind(2, entryId);
  if (lockId) remove->bind(3, *lockId);
  remove->exec();
  const int deleted = _db.changes();
  forget(ownerKey(queueName, entryId), lockId);
  return deleted > 0;
}

void QueueLock::forget(const std::string& key, const std::optional<std::string>& lockId) {
  auto it =
      std::find_if(_held.begin(), _held.end(), [&](const auto& item) { return item.first == key; });
  if (it == _held.end()) return;
  if (lockId && it->second != *lockId) return;
  _held.erase(it);
}

bool QueueLock::releaseIfHeld(const std::string& queueName, const std::string& entryId,
                              const std::string& lockId) {
  auto remove = _statements->get("DELETE FROM " + base::quoteIdentifier(_tableName) +
                                 " WHERE queue_name = ? AND entry_id = ? AND lock_id = ?"
                                 " AND expires_at > ?");
  remove->bind(1, queueName).bind(2, entryId).bind(3, lockId);
  remove->bind(4, detail::toMillis(_clock.now()));
  remove->exec();
  if (_db.changes() == 0) return false;
  forget(ownerKey(queueName, entryId), lockId);
  return true;
}

bool QueueLock::isHeldBy(const std::string& queueName, const std::string& entryId,
                         const std::string& lockId) {
  auto select = _statements->get("SELECT lock_id FROM " + base::quoteIdentifier(_tableName) +
                                 " WHERE queue_name = ? AND entry_id = ? AND expires_at > ?");
  select->bind(1, queueName).bind(2, entryId).bind(3, detail::toMillis(_clock.now()));
  if (!select->step()) return false;
  return select->getText(0) == lockId;
}

int QueueLock::releaseAllLocks() {
  if (_held.empty()) return 0;
  auto remove =
      _statements->get("DELETE FROM " + base::quoteIdentifier(_tableName) + " WHERE lock_id = ?");
  int deleted = 0;
  for (const auto& [key, lockId] : _held) {
    remove->reset();
    remove->bind(1, lockId);
    remove->exec();
    deleted += _db.changes();
  }
  _held.clear();
  return deleted;
}

void QueueLock::cleanupExpiredLocks() {
  auto remove = _statements->get("DELETE FROM " + base::quoteIdentifier(_tableName) +
                                 " WHERE expires_at <= ?");
  remove->bind(1, detail::toMillis(_clock.now()));
  remove->exec();
}

}  // namespace holdra
