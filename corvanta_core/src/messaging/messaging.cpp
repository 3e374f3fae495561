// The messaging store: identities, the clock, threads, posting and reading.

#include "corvanta_core/messaging/messaging.h"

#include <algorithm>
#include <array>

#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/errors.h"
#include "corvanta_core/naming.h"
#include "corvanta_core/records/records.h"
#include "engine/app_access.h"
#include "messaging/message_row.h"
#include "messaging/statement_lease.h"

namespace corvanta {
namespace {

void checkMessageKind(std::string_view kind) {
  if (enumFromText<MessageKind>(kind) != MessageKind::Unknown) return;
  throw ArgumentError("kind", "one of {notice, ask, answer, note, out, in, chat}",
                      std::string(kind));
}

// Taking the maximum per table first lets each index answer its half. max skips NULL, so one empty
// table does no harm, and two empty tables give a single NULL row.
constexpr const char* kGreatestStamp =
    "SELECT max(h) AS h FROM (SELECT max(hlc) AS h FROM _cv_messages UNION ALL "
    "SELECT max(hlc) FROM _cv_deliveries)";

// The coalesce terms repeat those of the unique index on _cv_threads. They also let the
// application thread be found, since its entity and uid are NULL and NULL never equals a bound
// value.
constexpr const char* kThreadOfSubject =
    "SELECT id FROM _cv_threads WHERE subject_kind = ? AND coalesce(entity, '') = ? AND "
    "coalesce(record_uid, '') = ?";

}  // namespace

Messaging::Messaging(CorvantaApp& app)
    : _app(app), _records(std::make_unique<Records>(app, RecordsOptions{"human", true, nullptr})) {}

// Defined here, where Records is a complete type, as unique_ptr needs to destroy it.
Messaging::~Messaging() = default;

// Statements are prepared once and cached by their SQL text. Two leases on the same text share one
// statement, so the first must be finished before the text is asked for again. Values belong in
// bindings: spliced into the text, each would add another cache entry.
Messaging::Lease Messaging::statement(std::string_view sql) {
  auto found = _statements.find(std::string(sql));
  if (found == _statements.end()) {
    found =
        _statements
            .emplace(std::string(sql),
                     std::make_unique<base::Statement>(detail::AppAccess::db(_app).prepare(sql)))
            .first;
  }
  // SQLite keeps bindings across a reset, so both calls are needed. Inserts that leave a parameter
  // unbound to store NULL would otherwise write the previous caller's value.
  found->second->reset();
  found->second->clearBindings();
  return Lease(*found->second);
}

// The value is read from the database once and then served from the cache. The reference points
// into that cache, and createMessageTables must have written the key beforehand.
const std::string& Messaging::meta(const char* key, std::optional<std::string>& cache) {
  if (cache) return *cache;
  Lease query = statement("SELECT value FROM _cv_meta WHERE key = ?");
  query->bind(1, key);
  if (!query->step()) throw CorvantaError(std::string("the database has no ") + key);
  cache = query->getText(0);
  return *cache;
}

const std::string& Messaging::me() { return meta("me", _me); }

const std::string& Messaging::origin() { return meta("origin", _origin); }

// The stamp follows the greatest one stored in either table and is not remembered here. Two calls
// with no write between them can return the same stamp, so take it in the same locked section as
// the write that uses it.
std::string Messaging::hlc() {
  std::optional<std::string> last;
  {
    Lease query = statement(kGreatestStamp);
    if (query->step()) last = query->getOptionalText(0);
  }
  return nextHlc(last, base::toUnixMillis(_app.clock().now()), origin());
}

// Returns nullopt only when the thread does not exist and `create` is false. An unknown entity or
// a record that is gone throws RecordError in both modes. Entity and record must both be given to
// mean a record; otherwise the application thread is used.
std::optional<std::string> Messaging::thread(const std::optional<std::string>& entity,
                                             const std::optional<std::int64_t>& record,
                                             bool create) {
  // The thread of the application as a whole, or of one record.
  const bool ofRecord = entity && record;
  const std::string_view kind = ofRecord ? "record" : "app";
  std::string entityId;
  std::string uid;
  if (ofRecord) {
    _app.refresh();
    const Entity* owner = _app.model().entity(*entity);
    if (owner == nullptr) throw RecordError("no entity \"" + *entity + "\"");
    // Threads are stored under the entity's id and the record's uid, not under the name and number
    // the caller passes. recordOfThread translates them back.
    entityId = owner->id;
    const std::string label = owner->displayLabel();
    std::optional<std::string> found = _records->uidOf(*entity, *record);
    if (!found) throw RecordError(label + " #" + std::to_string(*record) + " is gone");
    uid = std::move(*found);
  }
  {
    Lease query = statement(kThreadOfSubject);
    query->bind(1, kind).bind(2, entityId).bind(3, uid);
    if (query->step()) return query->getText(0);
  }
  if (!create) return std::nullopt;
  std::string id = newId(_app.clock());
  Lease insert = statement(
      "INSERT INTO _cv_threads (id, subject_kind, entity, record_uid, created_at) "
      "VALUES (?, ?, ?, ?, ?)");
  insert->bind(1, id).bind(2, kind).bind(5, _app.ts());
  // For the application thread parameters 3 and 4 stay unbound, which SQLite stores as NULL.
  if (ofRecord) insert->bind(3, entityId).bind(4, uid);
  insert->exec();
  return id;
}

// With `create` set, thread() returns an id or throws, so the dereference is valid.
std::string Messaging::threadFor(const std::optional<std::string>& entity,
                                 const std::optional<std::int64_t>& record) {
  return *thread(entity, record, true);
}

std::optional<std::string> Messaging::threadOfMessage(std::string_view id) {
  Lease query = statement("SELECT thread FROM _cv_messages WHERE id = ?");
  query->bind(1, id);
  if (!query->step()) return std::nullopt;
  return query->getText(0);
}

// A key makes posting repeatable: if it is already stored, that message comes back and the new
// body, sender and options are ignored. The kind is checked even then.
Message Messaging::post(std::string_view body, std::string_view kind, std::string_view sender,
                        const PostOptions& options) {
  checkMessageKind(kind);
  if (options.key) {
    // This look-up spares a repeated post the lock.
    if (std::optional<Message> stored = messageByKey(*options.key)) return std::move(*stored);
  }
  return _app.locked([&] {
    if (options.key) {
      // The key is looked up again because another writer may have stored it before the lock was
      // taken; the insert would then break the UNIQUE rule on key.
      if (std::optional<Message> stored = messageByKey(*options.key)) return std::move(*stored);
    }
    // Inside a caller's transaction, a failure half-way must still take the
    // message back with its deliveries.
    base::Savepoint savepoint(detail::AppAccess::db(_app), "cv_post");
    Message message = store(body, kind, sender, options);
    savepoint.release();
    return message;
  });
}

// Writes the message and its deliveries as separate statements, so it relies on post for the lock
// and the savepoint around them.
Message Messaging::store(std::string_view body, std::string_view kind, std::string_view sender,
                         const PostOptions& options) {
  Message message;
  // A reply joins the thread of the message it answers, and options.entity and options.record are
  // not looked at.
  if (options.replyTo) {
    std::optional<std::string> thread = threadOfMessage(*options.replyTo);
    if (!thread) throw ArgumentError("replyTo", "no message", *options.replyTo);
    message.thread = std::move(*thread);
  } else {
    message.thread = threadFor(options.entity, options.record);
  }
  message.id = newId(_app.clock());
  message.hlc = hlc();
  message.ts = _app.ts();
  message.origin = origin();
  message.sender = sender;
  message.kind = kind;
  message.replyTo = options.replyTo;
  message.body = body;
  if (options.data.is_object()) message.data = options.data;
  message.key = options.key;
  {
    Lease insert = statement(
        "INSERT INTO _cv_messages (id, thread, hlc, ts, origin, sender, kind, reply_to, body, "
        "data, key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert->bind(1, message.id).bind(2, message.thread).bind(3, message.hlc).bind(4, message.ts);
    insert->bind(5, message.origin).bind(6, message.sender).bind(7, message.kind);
    insert->bind(8, message.replyTo).bind(9, message.body).bind(11, message.key);
    // Null data leaves parameter 10 unbound, so the column is NULL and reads back as an empty
    // object.
    if (!options.data.is_null()) insert->bind(10, base::dumpCompact(options.data));
    insert->exec();
  }
  const std::vector<std::string> toMe = {me()};
  Lease deliver = statement(
      "INSERT OR IGNORE INTO _cv_deliveries (message, recipient, state, hlc) VALUES (?, ?, ?, ?)");
  // An unset `to` means me(), while an empty list means nobody. A recipient named twice gets one
  // delivery, since (message, recipient) is the primary key and the second insert is ignored.
  for (const std::string& recipient : options.to ? *options.to : toMe) {
    // Senders get no delivery of their own message, so what a person posts does not count as
    // unread for them.
    if (recipient == sender) continue;
    deliver->bind(1, message.id)
        .bind(2, recipient)
        .bind(3, enumText(DeliveryState::Unread))
        .bind(4, message.hlc);
    deliver->exec();
  }
  return message;
}

// The SQL must select kMessageColumns first, because rows are read by position, and must take
// exactly one parameter.
std::vector<Message> Messaging::messages(std::string_view sql, std::string_view bind) {
  Lease query = statement(sql);
  query->bind(1, bind);
  std::vector<Message> out;
  while (query->step()) out.push_back(detail::readMessageRow(*query));
  return out;
}

std::optional<Message> Messaging::message(std::string_view id) {
  std::vector<Message> found = messages(
      std::string("SELECT ") + detail::kMessageColumns + " FROM _cv_messages m WHERE id = ?", id);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// The key column is UNIQUE, so at most one message is found.
std::optional<Message> Messaging::messageByKey(std::string_view key) {
  std::vector<Message> found = messages(
      std::string("SELECT ") + detail::kMessageColumns + " FROM _cv_messages m WHERE key = ?", key);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// Ordering by hlc gives oldest first, and keeps messages of the same millisecond apart by their
// counter.
std::vector<Message> Messaging::replies(std::string_view id) {
  return messages(std::string("SELECT ") + detail::kMessageColumns +
                      " FROM _cv_messages m WHERE reply_to = ? ORDER BY hlc",
                  id);
}

std::vector<Message> Messaging::threadMessages(std::string_view thread) {
  return messages(std::string("SELECT ") + detail::kMessageColumns +
                      " FROM _cv_messages m WHERE thread = ? ORDER BY hlc",
                  thread);
}

// A record nobody has written about gives an empty list and no new thread, but a record that is
// gone throws from thread().
std::vector<Message> Messaging::discussion(std::string_view entity, std::int64_t record) {
  std::optional<std::string> id = thread(std::string(entity), record);
  if (!id) return {};
  return threadMessages(*id);
}

// The reverse of the look-up in thread(), giving the entity's current name and the record's
// number. Unlike there, an entity missing from the model or a record that is gone gives nullopt,
// so old messages can still be listed.
std::optional<std::pair<std::string, std::int64_t>> Messaging::recordOfThread(
    const std::optional<std::string>& entityId, const std::optional<std::string>& uid) {
  if (!entityId || !uid) return std::nullopt;
  _app.refresh();
  const Entity* owner = _app.model().entityById(*entityId);
  if (owner == nullptr) return std::nullopt;
  const std::string name = owner->name;
  std::optional<std::int64_t> id = _records->idOfUid(name, *uid);
  if (!id) return std::nullopt;
  return std::make_pair(name, *id);
}

// Returns nullopt for an unknown message as well as for one in the application thread. The ids are
// copied out in a block so that the lease ends before the model is refreshed.
std::optional<std::pair<std::string, std::int64_t>> Messaging::recordOf(std::string_view id) {
  std::optional<std::string> entityId;
  std::optional<std::string> uid;
  {
    Lease query = statement(
        "SELECT t.entity, t.record_uid FROM _cv_messages m JOIN _cv_threads t ON t.id = m.thread "
        "WHERE m.id = ?");
    query->bind(1, id);
    if (!query->step()) return std::nullopt;
    entityId = query->getOptionalText(0);
    uid = query->getOptionalText(1);
  }
  return recordOfThread(entityId, uid);
}

std::string Messaging::senderName(std::string_view sender) {
  if (sender == me()) return "You";
  if (sender == "agent") return "Agent";
  constexpr std::string_view kAutomation = "automation:";
  constexpr std::string_view kSystem = "system:";
  if (sender.starts_with(kAutomation)) {
    // Only the part after the last dot is shown: "automation:orders.send_mail" passes "send_mail"
    // to titleCase. Without a dot, everything after the prefix is used.
    const std::size_t dot = sender.rfind('.');
    const std::size_t from = dot == std::string_view::npos ? kAutomation.size() : dot + 1;
    return titleCase(sender.substr(from));
  }
  // A system sender loses its prefix but keeps its spelling: "system:import" gives "import".
  if (sender.starts_with(kSystem)) return std::string(sender.substr(kSystem.size()));
  return std::string(sender);
}

}  // namespace corvanta
