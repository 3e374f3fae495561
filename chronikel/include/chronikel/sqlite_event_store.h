#pragma once
// SqliteEventStore: the event journal on one SQLite file with one
// connection (WAL, synchronous NORMAL, 5000 ms busy time-out). The file
// holds the tables events, snapshots and projection_checkpoints at schema
// version 2 (PRAGMA user_version); a version-1 file is converted when it is
// opened, a newer file is refused. Every change runs
// in one BEGIN IMMEDIATE transaction, so a batch is stored whole or not at
// all and another writer on the same file either waits or loses the version
// check. Events are encoded and size-checked before the write lock is taken.
//
// Use from one thread. The registry and the clock must outlive the store.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "chronikel/event_registry.h"
#include "chronikel/event_store.h"
#include "chronikel/journal_channel.h"

namespace base {
class Database;
}

namespace chronikel {

// The journal's file name; the runtime keeps it directly in its own folder.
inline constexpr const char* kJournalFileName = "journal.sqlite";

class SqliteEventStore final : public EventStore {
 public:
  // Creates missing folders of the path, opens or creates the file and
  // brings its schema to version 2. Throws EventStoreException for a journal
  // of a newer schema, and the underlying failure for anything else; no
  // connection stays open after a failure.
  static std::unique_ptr<SqliteEventStore> open(const std::filesystem::path& file,
                                                const EventRegistry& registry,
                                                const base::Clock& clock);
  ~SqliteEventStore() override;
  SqliteEventStore(const SqliteEventStore&) = delete;
  SqliteEventStore& operator=(const SqliteEventStore&) = delete;

  void persistEvents(const std::string& persistenceId, const std::vector<EventPtr>& events,
                     std::int64_t expectedVersion) override;
  std::vector<EventPtr> getEvents(const std::string& persistenceId,
                                  std::int64_t fromSequenceNumber) override;
  std::int64_t getHighestSequenceNumber(const std::string& persistenceId) override;
  void saveSnapshot(const std::string& persistenceId, const State& state,
                    std::int64_t sequenceNumber) override;
  void saveSnapshot(const std::string& persistenceId, const Value& state,
                    std::int64_t sequenceNumber) override;
  std::optional<SnapshotData> loadSnapshot(const std::string& persistenceId) override;
  void close() override;

  bool isClosed() const { return _closed; }
  // Announces every appended event after its batch commits.
  JournalChannel& journalEntries() { return _channel; }

 private:
  struct Encoded;
  struct Statements;

  SqliteEventStore(std::unique_ptr<base::Database> db, const EventRegistry& registry,
                   const base::Clock& clock);

  void checkOpen() const;
  template <typename Body>
  auto write(Body&& body);
  std::vector<Encoded> encode(const std::vector<EventPtr>& events) const;
  std::vector<JournalEntry> append(const std::string& persistenceId,
                                   const std::vector<EventPtr>& events,
                                   std::int64_t expectedVersion);
  std::int64_t head(const std::string& persistenceId);
  EventPtr decodeRow(std::span<const std::uint8_t> payload, const std::string& eventType,
                     std::string_view eventId) const;
  // Encodes a State or a plain Value and replaces the id's snapshot row.
  template <typename S>
  void storeSnapshot(const std::string& persistenceId, const S& state, std::int64_t sequenceNumber);

  std::unique_ptr<base::Database> _db;
  std::unique_ptr<Statements> _statements;
  const EventRegistry& _registry;
  const base::Clock& _clock;
  JournalChannel _channel;
  bool _closed = false;
};

}  // namespace chronikel
