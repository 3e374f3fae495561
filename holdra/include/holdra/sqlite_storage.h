#pragma once
// SQLiteStorage keeps the entries of any number of named queues in one SQLite
// file (WAL journal) so that jobs survive restarts and crashes. Opening
// creates or migrates the schema; a file of a newer schema is refused.
//
// Transactions: the outer level is "BEGIN IMMEDIATE TRANSACTION", so a write
// transaction holds the file's write lock from its start; while another
// process holds it the start is retried with waits of 2, 4, 8, ... at most
// 50 ms until `busyTimeout` has passed, then StorageBusyException. Nested
// levels are the savepoints "transaction_1", "transaction_2", ...
//
// Every call runs alone through the storage's SerialLock; calls made from
// inside a running call (a transaction action, or while a transaction opened
// with beginTransaction() is open on this thread) run at once and nest.
//
// Waits (the busy retry, SQLite's own busy wait, the journal-mode retry) go
// through the Clock, so tests drive them with a ManualClock.
//
// A retrieval takes back lapsed leases and marks expired entries first; it
// skips both passes while they cannot find anything, as known from the last
// run and this storage's writes since. Writes of other connections, and
// writes made on this connection outside the storage, are noticed and undo
// that knowledge; transaction control through database() is not supported.
//
// Threading: use from one thread; the connection is not shared. The clock,
// when given, must outlive the storage.

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/sqlite.h"
#include "holdra/queue_lock.h"
#include "holdra/serial_lock.h"
#include "holdra/storage_interface.h"
#include "holdra/types.h"

namespace holdra {

namespace detail {
class BusyWait;
class StatementCache;
class SweepHints;
}  // namespace detail

struct StorageOptions {
  // SQLite's busy wait while opening, and how long a transaction start keeps
  // retrying a busy write lock.
  base::Duration busyTimeout{5000};
  // Life of the lock taken on a retrieved entry.
  base::Duration leaseDuration{300'000};
  // Deliveries after which an entry whose lease ran out goes to dead letter.
  int maxDeliveries = 5;
  SqliteSynchronous synchronous = SqliteSynchronous::normal;
  // May be null: the system clock.
  base::Clock* clock = nullptr;
};

class SQLiteStorage final : public StorageInterface {
 public:
  // Opens (creating the parent folder and the file when missing) and brings
  // the schema to the current version. Throws base::SqliteError,
  // SchemaVersionException or HoldraException.
  explicit SQLiteStorage(const std::string& path, const StorageOptions& options = {});
  SQLiteStorage(const SQLiteStorage&) = delete;
  SQLiteStorage& operator=(const SQLiteStorage&) = delete;
  ~SQLiteStorage() override;

  void store(const std::string& queueName, const QueueEntry& entry,
             std::optional<StoreConflict> conflict) override;
  // Leases the next due entry, after taking back the processing entries of
  // the queue whose lease ran out and marking its expired entries. A
  // pending entry whose stored data is not valid JSON is moved to the dead
  // letters on the way (with the reading error as its reason, and a warning
  // in the log), so it never holds up the entries behind it.
  std::optional<QueueEntry> retrieve(const std::string& queueName) override;
  // Runs in its own transaction when none is open, so that its steps commit
  // together and a busy write lock is retried like a transaction start.
  void updateEntryStatus(const std::string& queueName, const std::string& id, EntryStatus status,
                         const StatusChange& change = {}) override;

  // Takes back every lease in the file as if it had run out, whoever took
  // it: each processing entry returns to its line (or, on its last allowed
  // delivery, goes to the dead letters) and a replaced entry loses the lease
  // it kept. For a process that knows it is the file's only user (it holds
  // the lock of the folder) when it starts: any lease found then was taken
  // by a process that is gone. Answers how many entries were taken back.
  int takeBackAllLeases();

  // The ids of the queue's entries that are still pending or processing,
  // read through the live-entries index.
  std::set<std::string> liveEntryIds(const std::string& queueName);

  // Opens a transaction or, inside one, a savepoint. Outside any call it
  // keeps the storage's line held until the commit or rollback that closes
  // the outer level.
  void beginTransaction() override;
  // Closes the innermost level; std::logic_error "No transaction to commit"
  // (or "... to rollback") when none is open.
  void commitTransaction() override;
  void rollbackTransaction() override;

  // Runs the action inside a transaction (a savepoint when one is open) and
  // answers its result; a failing action rolls its level back and its error
  // propagates unchanged.
  template <typename Action>
  auto transaction(Action&& action) -> std::invoke_result_t<Action&>;

  // Rolls back an open transaction, releases this storage's entry locks and
  // closes the file; errors are swallowed. A second call does nothing.
  void close() override { dispose(); }
  void dispose();
  bool isDisposed() const { return _disposed; }

  // The open levels: 0 none, 1 a transaction, more for savepoints.
  int transactionDepth() const { return _outer ? 1 + static_cast<int>(_savepoints.size()) : 0; }
  const StorageOptions& options() const { return _options; }
  QueueLock& queueLock() { return *_lock; }
  // The connection, for inspection; valid until dispose().
  base::Database& database() { return *_db; }

 private:
  template <typename Action>
  auto exclusive(Action&& action) -> std::invoke_result_t<Action&>;
  // Runs the action alone through the SerialLock, inside the open
  // transaction or, when none is open, in a transaction of its own.
  template <typename Action>
  auto inWriteTransaction(Action&& action) -> std::invoke_result_t<Action&>;
  bool inTransactionContext() const { return _serial.isHeldByCurrentContext(); }
  void checkDisposed() const;
  void open(const std::string& path);
  void enableWalMode();
  std::string journalMode();
  void beginInternal();
  void rollbackQuietly();

  void storeInternal(const std::string& queueName, const QueueEntry& entry,
                     std::optional<StoreConflict> conflict);
  std::optional<QueueEntry> retrieveInternal(const std::string& queueName);
  std::optional<QueueEntry> leaseFirstFree(const std::string& queueName, base::WallTime now);
  // Runs the take-back of lapsed leases and the expiry pass unless the
  // hints show that neither can find a row.
  void sweepIfDue(const std::string& queueName, std::int64_t nowMillis);
  // The earliest time at which either pass can find a row of the queue.
  std::int64_t nextDueInternal(const std::string& queueName);
  std::int64_t dataVersion();
  // Adds the queue's row unless this connection has seen it already.
  void addQueueRow(const std::string& queueName);
  // Drops what a rollback may have made untrue: the sweep hints and the
  // queue rows seen.
  void forgetUndoneWrites();
  // Moves a pending entry whose stored data cannot be read to the dead
  // letters, with the reading error as its reason, and logs a warning.
  void deadLetterUnreadable(const std::string& queueName, const std::string& id,
                            const std::string& error, std::int64_t nowMillis);
  int reclaimStaleInternal(const std::string& queueName, std::int64_t nowMillis);
  int markExpiredInternal(const std::string& queueName, std::int64_t nowMillis);
  void updateStatusInternal(const std::string& queueName, const std::string& id, EntryStatus status,
                            const StatusChange& change);

  StorageOptions _options;
  std::unique_ptr<base::Clock> _systemClock;
  base::Clock& _clock;
  std::unique_ptr<detail::BusyWait> _busyWait;
  std::unique_ptr<base::Database> _db;
  std::unique_ptr<QueueLock> _lock;
  std::unique_ptr<detail::StatementCache> _statements;
  std::unique_ptr<detail::SweepHints> _sweepHints;
  // Queues whose row in `queues` this connection has seen. A rollback
  // forgets them; a row another writer deleted is added again when the
  // entry's insert fails on it.
  std::unordered_set<std::string> _knownQueues;
  SerialLock _serial;
  // The open levels: the outer transaction, then savepoints innermost last.
  std::optional<base::Transaction> _outer;
  std::vector<std::unique_ptr<base::Savepoint>> _savepoints;
  // Present while a transaction opened outside any call holds the line.
  SerialLock::Hold _manualHold;
  bool _disposed = false;
};

template <typename Action>
auto SQLiteStorage::exclusive(Action&& action) -> std::invoke_result_t<Action&> {
  if (inTransactionContext()) return action();
  return _serial.run(action);
}

template <typename Action>
auto SQLiteStorage::inWriteTransaction(Action&& action) -> std::invoke_result_t<Action&> {
  return exclusive([&]() -> std::invoke_result_t<Action&> {
    if (transactionDepth() > 0) return action();
    return transaction(action);
  });
}

template <typename Action>
auto SQLiteStorage::transaction(Action&& action) -> std::invoke_result_t<Action&> {
  checkDisposed();
  return exclusive([&]() -> std::invoke_result_t<Action&> {
    const int noted = transactionDepth();
    beginTransaction();
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Action&>>) {
        action();
        commitTransaction();
      } else {
        auto result = action();
        commitTransaction();
        return result;
      }
    } catch (...) {
      if (transactionDepth() > noted) rollbackQuietly();
      throw;
    }
  });
}

}  // namespace holdra
