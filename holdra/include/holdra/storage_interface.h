#pragma once
// The storage a Queue keeps its entries in. Entries live in named queues
// inside one storage; a retrieval leases the next due entry, and the status
// calls finish or give up a lease. SQLiteStorage is the implementation.
//
// Threading: as the implementation states (SQLiteStorage: one thread).

#include <optional>
#include <string>

#include "holdra/queue_entry.h"
#include "holdra/types.h"

namespace holdra {

// Optional parts of a status change.
struct StatusChange {
  // Set only when the lease with this id is still held; else nothing happens.
  std::optional<std::string> lockId;
  std::optional<int> attempts;
  std::optional<std::string> errorMessage;
};

class StorageInterface {
 public:
  virtual ~StorageInterface() = default;

  // Stores one entry; `conflict` decides what a taken id does (nullopt: a
  // plain insert that raises DuplicateEntryException).
  virtual void store(const std::string& queueName, const QueueEntry& entry,
                     std::optional<StoreConflict> conflict) = 0;
  // Leases the next due entry of the queue; nullopt when none is due.
  virtual std::optional<QueueEntry> retrieve(const std::string& queueName) = 0;
  // Changes an entry's status; raises EntryNotFoundException for an unknown
  // id unless the given lease was already lost.
  virtual void updateEntryStatus(const std::string& queueName, const std::string& id,
                                 EntryStatus status, const StatusChange& change = {}) = 0;

  virtual void beginTransaction() = 0;
  virtual void commitTransaction() = 0;
  virtual void rollbackTransaction() = 0;
  virtual void close() = 0;
};

}  // namespace holdra
