#pragma once
// The statements that find and lease entries. Each reads through an index:
// the live entries of a queue sit in idx_queue_entries_live, whose
// condition is `status IN ('pending', 'processing')`; SQLite uses a partial
// index only when the query repeats its condition, so every statement here
// that goes by that index repeats it, even next to a narrower status test.

namespace holdra::detail::entry_sql {

// The first due entry without a live lease, in delivery order, after
// skipping ?3 of them (?1 the queue, ?2 now).
inline constexpr const char* kSelectDue =
    "SELECT id, data, created_at, updated_at, expires_at, scheduled_for, next_retry_at,"
    " attempts, priority, error_message, rowid FROM queue_entries"
    " WHERE queue_name = ?1 AND status = 'pending' AND status IN ('pending', 'processing')"
    " AND (expires_at IS NULL OR expires_at > ?2)"
    " AND (scheduled_for IS NULL OR scheduled_for <= ?2)"
    " AND (next_retry_at IS NULL OR next_retry_at <= ?2)"
    " AND (lock_expires_at IS NULL OR lock_expires_at <= ?2)"
    " ORDER BY priority ASC, created_at ASC LIMIT 1 OFFSET ?3";

// Leases a due entry and marks it processing in one statement (?1 now, ?2
// the lock id, ?3 its expiry, ?4 the row found by kSelectDue); it changes
// nothing when the entry is no longer free.
inline constexpr const char* kClaim =
    "UPDATE queue_entries SET status = 'processing', updated_at = ?1, locked_by = ?2,"
    " lock_expires_at = ?3 WHERE rowid = ?4 AND status = 'pending'"
    " AND (lock_expires_at IS NULL OR lock_expires_at <= ?1)";

// Takes back the processing entries whose lease is missing or ran out: on
// their last allowed delivery to the dead letters with the message, else
// back to the line (?1 now, ?2 the queue, ?3 the delivery limit, ?4 the
// message).
inline constexpr const char* kReclaim =
    "UPDATE queue_entries SET attempts = attempts + 1, updated_at = ?1,"
    " status = CASE WHEN attempts + 1 >= ?3 THEN 'deadLetter' ELSE 'pending' END,"
    " error_message = CASE WHEN attempts + 1 >= ?3 THEN ?4 ELSE error_message END,"
    " next_retry_at = CASE WHEN attempts + 1 >= ?3 THEN next_retry_at END,"
    " locked_by = NULL, lock_expires_at = NULL"
    " WHERE queue_name = ?2 AND status = 'processing' AND status IN ('pending', 'processing')"
    " AND (lock_expires_at IS NULL OR lock_expires_at <= ?1)";

// Takes back the processing entries of every queue whatever their lease, as
// kReclaim does lapsed ones (?1 now, ?2 the delivery limit, ?3 the message).
inline constexpr const char* kReclaimAll =
    "UPDATE queue_entries SET attempts = attempts + 1, updated_at = ?1,"
    " status = CASE WHEN attempts + 1 >= ?2 THEN 'deadLetter' ELSE 'pending' END,"
    " error_message = CASE WHEN attempts + 1 >= ?2 THEN ?3 ELSE error_message END,"
    " next_retry_at = CASE WHEN attempts + 1 >= ?2 THEN next_retry_at END,"
    " locked_by = NULL, lock_expires_at = NULL"
    " WHERE status = 'processing'";

// Clears the leases that replaced pending entries kept.
inline constexpr const char* kUnlockPending =
    "UPDATE queue_entries SET locked_by = NULL, lock_expires_at = NULL"
    " WHERE status = 'pending' AND locked_by IS NOT NULL";

// Pending entries whose time ran out (?1 now, ?2 the queue, ?3 now); goes by
// idx_queue_entries_queue_expiration.
inline constexpr const char* kMarkExpired =
    "UPDATE queue_entries SET status = 'expired', updated_at = ?"
    " WHERE queue_name = ? AND status = 'pending'"
    " AND expires_at IS NOT NULL AND expires_at <= ?";

// The earliest times at which the take-back or the expiry pass can find a
// row of the queue (?1): the first lease of a processing entry to run out
// (none at all counts as run out long ago) and the first expiry of a
// pending entry; each NULL when there is none.
inline constexpr const char* kNextDue =
    "SELECT (SELECT min(ifnull(lock_expires_at, 0)) FROM queue_entries"
    " WHERE queue_name = ?1 AND status = 'processing' AND status IN ('pending', 'processing')),"
    " (SELECT expires_at FROM queue_entries WHERE queue_name = ?1 AND status = 'pending'"
    " AND expires_at IS NOT NULL ORDER BY expires_at LIMIT 1)";

// The count of commits by other connections, as this connection knows it.
inline constexpr const char* kDataVersion = "PRAGMA data_version";

// The ids of a queue's pending and processing entries.
inline constexpr const char* kLiveIds =
    "SELECT id FROM queue_entries WHERE queue_name = ? AND status IN ('pending', 'processing')";

}  // namespace holdra::detail::entry_sql
