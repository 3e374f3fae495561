/*
 * Stores events and snapshots per persistence id in one SQLite file. open() sets up the schema and
 * then builds the store, whose event statements are prepared once and reused. persistEvents()
 * encodes the events, checks the expected version and inserts them in one transaction, and
 * publishes the entries to the channel only after the commit. Reads turn rows back into objects
 * through CborSerializer, events with the registry's help. checkOpen() guards reads and
 * transactions against use after close().
 */
#include "chronikel/sqlite_event_store.h"

#include <limits>

#include "base/sqlite.h"
#include "chronikel/cbor_serializer.h"
#include "chronikel/exceptions.h"
#include "chronikel/limits.h"
#include "storage/journal_schema.h"

namespace chronikel {
namespace {

constexpr const char* kInsertEvent =
    "INSERT INTO events (persistence_id, sequence_number, event_type, event_id, timestamp, "
    "schema_version, payload, metadata) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// MAX over no rows still yields one row, holding NULL, which head() reads as 0.
constexpr const char* kHead =
    "SELECT MAX(sequence_number) AS head FROM events WHERE persistence_id = ?";
constexpr const char* kSelectEvents =
    "SELECT payload, event_type, event_id FROM events WHERE persistence_id = ? AND "
    "sequence_number > ? AND sequence_number <= ? ORDER BY sequence_number";
// persistence_id is the primary key, so OR REPLACE keeps one snapshot per id: the last one saved,
// even if its sequence number is lower.
constexpr const char* kSaveSnapshot =
    "INSERT OR REPLACE INTO snapshots (persistence_id, sequence_number, timestamp, state_type, "
    "schema_version, state, metadata) VALUES (?, ?, ?, ?, 1, ?, ?)";
constexpr const char* kLoadSnapshot =
    "SELECT sequence_number, timestamp, state_type, state FROM snapshots WHERE persistence_id = ?";

// Leaves a cached statement ready for its next use whatever happened.
class ResetOnExit {
 public:
  explicit ResetOnExit(base::Statement& statement) : _statement(statement) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  // SQLite refuses new bindings on a statement that was stepped and not reset, and a select left
  // halfway keeps its read transaction open.
  ~ResetOnExit() {
    try {
      _statement.reset();
      _statement.clearBindings();
    } catch (...) {
      // A failed step reports its error itself; the reset only repeats it.
    }
  }

 private:
  base::Statement& _statement;
};

}  // namespace

struct SqliteEventStore::Encoded {
  // Borrowed from the caller's event list, which must outlive this struct.
  const Event* event;
  Bytes payload;
  Bytes metadata;
};

// Statements of the hot path, prepared once per connection.
struct SqliteEventStore::Statements {
  // Preparing compiles against the events table, so configureJournal() must have run on this
  // connection's file first.
  explicit Statements(base::Database& db)
      : head(db, kHead), insert(db, kInsertEvent), select(db, kSelectEvents) {}
  base::Statement head;
  base::Statement insert;
  base::Statement select;
};

std::unique_ptr<SqliteEventStore> SqliteEventStore::open(const std::filesystem::path& file,
                                                         const EventRegistry& registry,
                                                         const base::Clock& clock) {
  // A bare file name has an empty parent path and so no directory to create.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  auto db = std::make_unique<base::Database>(file.string());
  detail::configureJournal(*db);
  return std::unique_ptr<SqliteEventStore>(new SqliteEventStore(std::move(db), registry, clock));
}

SqliteEventStore::SqliteEventStore(std::unique_ptr<base::Database> db,
                                   const EventRegistry& registry, const base::Clock& clock)
    : _db(std::move(db)),
      _statements(std::make_unique<Statements>(*_db)),
      _registry(registry),
      _clock(clock) {}

SqliteEventStore::~SqliteEventStore() { close(); }

// The order matters: the statements belong to the connection and go before it. The flag makes a
// second call, such as the destructor's after an explicit close, do nothing.
void SqliteEventStore::close() {
  if (_closed) return;
  _closed = true;
  _channel.close();
  _statements.reset();
  _db.reset();
}

void SqliteEventStore::checkOpen() const {
  if (_closed) throw EventStoreException("The event store is closed");
}

// Runs body in one transaction and hands back its result. If body throws, commit() is skipped and
// the transaction rolls back. The result is held in a variable across the commit, so body must
// return a value.
template <typename Body>
auto SqliteEventStore::write(Body&& body) {
  checkOpen();
  base::Transaction transaction(*_db);
  auto result = body();
  transaction.commit();
  return result;
}

// append() calls this before its transaction opens: encoding does not hold the write lock, and one
// oversized event fails the batch with nothing written. The limit applies to each event's payload
// and metadata together.
std::vector<SqliteEventStore::Encoded> SqliteEventStore::encode(
    const std::vector<EventPtr>& events) const {
  std::vector<Encoded> encoded;
  encoded.reserve(events.size());
  for (const EventPtr& event : events) {
    Bytes payload = CborSerializer::serializeEvent(*event);
    Bytes metadata = CborSerializer::serializeMetadata(event->persistableMetadata());
    const std::size_t total = payload.size() + metadata.size();
    if (total > kMaxEncodedBytes) throw EventTooLargeException(event->typeName(), total);
    encoded.push_back({event.get(), std::move(payload), std::move(metadata)});
  }
  return encoded;
}

// Answers 0 for an id without events. It does not check for a closed store, so callers do that
// first, append() by way of write().
std::int64_t SqliteEventStore::head(const std::string& persistenceId) {
  base::Statement& statement = _statements->head;
  ResetOnExit reset(statement);
  statement.bind(1, persistenceId);
  if (!statement.step() || statement.isNull(0)) return 0;
  return statement.getInt(0);
}

std::vector<JournalEntry> SqliteEventStore::append(const std::string& persistenceId,
                                                   const std::vector<EventPtr>& events,
                                                   std::int64_t expectedVersion) {
  std::vector<Encoded> encoded = encode(events);
  return write([&] {
    // Read inside the transaction that inserts, so that no other writer can add events between
    // this check and the inserts.
    const std::int64_t current = head(persistenceId);
    if (current != expectedVersion) {
      throw ConcurrencyException("Expected version " + std::to_string(expectedVersion) +
                                 ", but current version is " + std::to_string(current));
    }
    std::vector<JournalEntry> entries;
    entries.reserve(encoded.size());
    base::Statement& insert = _statements->insert;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      ResetOnExit reset(insert);
      const Event& event = *encoded[i].event;
      // With expectedVersion 3, two events get 4 and 5; a new id has version 0, so its first event
      // gets 1.
      const std::int64_t sequence = expectedVersion + static_cast<std::int64_t>(i) + 1;
      insert.bind(1, persistenceId)
          .bind(2, sequence)
          .bind(3, event.typeName())
          .bind(4, event.eventId())
          .bind(5, event.timestamp().microsSinceEpoch())
          .bind(6, 1)
          .bind(7, encoded[i].payload)
          .bind(8, encoded[i].metadata);
      insert.exec();
      // The row id is the event's position in the table. It has to be read before the next insert
      // replaces it.
      entries.push_back(
          {persistenceId, sequence, _db->lastInsertRowId(), event.eventId(), event.typeName()});
    }
    return entries;
  });
}

void SqliteEventStore::persistEvents(const std::string& persistenceId,
                                     const std::vector<EventPtr>& events,
                                     std::int64_t expectedVersion) {
  // An empty list opens no transaction and skips the version check.
  if (events.empty()) return;
  const std::vector<JournalEntry> entries = append(persistenceId, events, expectedVersion);
  // append() has returned, so the commit is done and listeners hear only of stored events.
  for (const JournalEntry& entry : entries) _channel.publish(entry);
}

std::int64_t SqliteEventStore::getHighestSequenceNumber(const std::string& persistenceId) {
  checkOpen();
  return head(persistenceId);
}

// Puts the event's id and type into the error and keeps the decoder's own failure as the cause.
EventPtr SqliteEventStore::decodeRow(std::span<const std::uint8_t> payload,
                                     const std::string& eventType, std::string_view eventId) const {
  try {
    return CborSerializer::deserializeEvent(payload, eventType, _registry);
  } catch (...) {
    throw EventStoreException(
        "Failed to deserialize event " + std::string(eventId) + " of type " + eventType,
        std::current_exception());
  }
}

// Returns the events after fromSequenceNumber in sequence order: 5 gives 6 onwards, 0 gives the
// whole stream. One row that cannot be decoded fails the whole call.
std::vector<EventPtr> SqliteEventStore::getEvents(const std::string& persistenceId,
                                                  std::int64_t fromSequenceNumber) {
  checkOpen();
  try {
    base::Statement& statement = _statements->select;
    ResetOnExit reset(statement);
    statement.bind(1, persistenceId)
        .bind(2, fromSequenceNumber)
        .bind(3, std::numeric_limits<std::int64_t>::max());
    std::vector<EventPtr> events;
    std::string eventType;
    while (statement.step()) {
      // Rows hold few types: the text is reused instead of built per row.
      eventType.assign(statement.getTextView(1));
      // The views point into the current row and hold only until the next step(), so the row is
      // decoded at once.
      events.push_back(decodeRow(statement.getBlobView(0), eventType, statement.getTextView(2)));
    }
    return events;
  } catch (const EventStoreException&) {
    // Passed on as it is: decodeRow() has already named the event, and another wrapping would hide
    // that message.
    throw;
  } catch (...) {
    throw EventStoreException("Failed to get events for " + persistenceId,
                              std::current_exception());
  }
}

// Serves both saveSnapshot() overloads, with S choosing how the state is encoded and named.
// Encoding and the size check come before the transaction. A failure inside, the size limit and a
// closed store included, reaches the caller as an EventStoreException with the first error as its
// cause.
template <typename S>
void SqliteEventStore::storeSnapshot(const std::string& persistenceId, const S& state,
                                     std::int64_t sequenceNumber) {
  try {
    const Bytes encoded = CborSerializer::serializeState(state);
    const std::string stateType = store_support::snapshotStateTypeName(state);
    if (encoded.size() > kMaxEncodedBytes) {
      throw EventStoreException("Snapshot of " + persistenceId + " is " +
                                std::to_string(encoded.size()) + " bytes encoded; at most " +
                                std::to_string(kMaxEncodedBytes) + " are stored");
    }
    // The metadata column is NOT NULL, so an encoded empty map fills it.
    const Bytes metadata = CborSerializer::serializeMetadata(ValueMap());
    write([&] {
      base::Statement statement(*_db, kSaveSnapshot);
      statement.bind(1, persistenceId)
          .bind(2, sequenceNumber)
          .bind(3, DateTime::nowLocal(_clock).microsSinceEpoch())
          .bind(4, stateType)
          .bind(5, encoded)
          .bind(6, metadata);
      statement.exec();
      // Only there because write() needs a result to hold.
      return true;
    });
  } catch (...) {
    throw EventStoreException("Failed to save snapshot for " + persistenceId,
                              std::current_exception());
  }
}

void SqliteEventStore::saveSnapshot(const std::string& persistenceId, const State& state,
                                    std::int64_t sequenceNumber) {
  storeSnapshot(persistenceId, state, sequenceNumber);
}

void SqliteEventStore::saveSnapshot(const std::string& persistenceId, const Value& state,
                                    std::int64_t sequenceNumber) {
  storeSnapshot(persistenceId, state, sequenceNumber);
}

// An empty result means that no snapshot is stored for the id; a snapshot that cannot be decoded
// throws instead.
std::optional<SnapshotData> SqliteEventStore::loadSnapshot(const std::string& persistenceId) {
  checkOpen();
  try {
    base::Statement statement(*_db, kLoadSnapshot);
    statement.bind(1, persistenceId);
    if (!statement.step()) return std::nullopt;
    SnapshotData data;
    // Column numbers follow the select list of kLoadSnapshot, so the two change together.
    data.state = CborSerializer::deserializeState(statement.getBlob(3), statement.getText(2));
    data.sequenceNumber = statement.getInt(0);
    data.timestamp = DateTime(statement.getInt(1), false);
    return data;
  } catch (...) {
    throw EventStoreException("Failed to load snapshot for " + persistenceId,
                              std::current_exception());
  }
}

}  // namespace chronikel
