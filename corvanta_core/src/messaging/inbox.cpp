// Deliveries, the person's inbox, notices and the move of notices out of the
// older _cv_notices table.

#include <array>

#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/errors.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/records/records.h"
#include "engine/app_access.h"
#include "messaging/message_row.h"
#include "messaging/statement_lease.h"

namespace corvanta {
namespace {

// The state's place in unread, read, done; -1 for any other text.
int deliveryRank(std::string_view state) {
  // The cast takes the enumerator's own value, so the order in which DeliveryState is declared
  // decides which moves markDelivery accepts.
  const DeliveryState known = enumFromText<DeliveryState>(state);
  return known == DeliveryState::Unknown ? -1 : static_cast<int>(known);
}

}  // namespace

// A delivery only moves forward through unread, read, done. Asking for read (1) on a done delivery
// (2) changes nothing and returns false, as does a message that has no delivery to me(). A state
// outside the three throws before the database is touched.
bool Messaging::markDelivery(std::string_view id, std::string_view state) {
  const int wanted = deliveryRank(state);
  if (wanted < 0) throw ArgumentError("state", "[unread, read, done]", std::string(state));
  // The comparison and the update run in one locked call, so the decision rests on the state that
  // is about to be replaced.
  return _app.locked([&] {
    int stored = 0;
    {
      Lease query =
          statement("SELECT state FROM _cv_deliveries WHERE message = ? AND recipient = ?");
      query->bind(1, id).bind(2, me());
      if (!query->step()) return false;
      stored = deliveryRank(query->getTextView(0));
    }
    // Stored text that is not a known state ranks -1, so a wanted state replaces it.
    if (stored >= wanted) return false;
    const std::string stamp = hlc();
    Lease update = statement(
        "UPDATE _cv_deliveries SET state = ?, hlc = ? WHERE message = ? AND recipient = ?");
    update->bind(1, state).bind(2, stamp).bind(3, id).bind(4, me());
    update->exec();
    return true;
  });
}

// Returns how many deliveries went from unread to read. A record without a thread gives 0 and no
// thread is made, but an unknown entity or a record that is gone throws from thread().
std::int64_t Messaging::markRecordRead(std::string_view entity, std::int64_t record) {
  const std::optional<std::string> id = thread(std::string(entity), record);
  if (!id) return 0;
  return _app.locked([&] {
    // One stamp serves the whole update, so the deliveries marked together share the same hlc.
    const std::string stamp = hlc();
    Lease update = statement(
        "UPDATE _cv_deliveries SET state = 'read', hlc = ? WHERE recipient = ? AND state = "
        "'unread' AND message IN (SELECT id FROM _cv_messages WHERE thread = ?)");
    update->bind(1, stamp).bind(2, me()).bind(3, *id);
    update->exec();
    // The change count belongs to the latest write on the connection, so it must be read before
    // another statement writes.
    return static_cast<std::int64_t>(detail::AppAccess::db(_app).changes());
  });
}

void Messaging::markAllRead() {
  _app.locked([&] {
    const std::string stamp = hlc();
    // Only unread rows match, so deliveries already done are not brought back into the inbox.
    Lease update = statement(
        "UPDATE _cv_deliveries SET state = 'read', hlc = ? WHERE recipient = ? AND state = "
        "'unread'");
    update->bind(1, stamp).bind(2, me());
    update->exec();
  });
}

std::int64_t Messaging::unreadCount() {
  Lease query = statement(
      "SELECT count(*) AS n FROM _cv_deliveries WHERE recipient = ? AND state = 'unread'");
  query->bind(1, me());
  // An aggregate without GROUP BY yields one row even when nothing matches, so the result of the
  // step needs no test.
  query->step();
  return query->getInt(0);
}

// Works in two passes: the rows are read in full first, and records are resolved only after the
// query's lease has ended, since recordOfThread refreshes the model and does look-ups of its own.
std::vector<InboxItem> Messaging::inbox(std::int64_t limit, const std::optional<std::string>& kind,
                                        bool withRecords) {
  struct Row {
    InboxItem item;
    std::optional<std::string> entityId;
    std::optional<std::string> uid;
  };
  std::vector<Row> rows;
  {
    std::string sql = std::string("SELECT ") + detail::kMessageColumns +
                      ", d.state AS d_state, t.entity AS t_entity, t.record_uid AS t_uid "
                      "FROM _cv_deliveries d JOIN _cv_messages m ON m.id = d.message "
                      "JOIN _cv_threads t ON t.id = m.thread WHERE d.recipient = ? "
                      "AND d.state != 'done' ";
    if (kind) sql += "AND m.kind = ? ";
    sql += "ORDER BY m.hlc DESC LIMIT ?";
    Lease query = statement(sql);
    // The position of the limit depends on the optional kind: it is parameter 3 with a kind and 2
    // without one.
    int index = 1;
    query->bind(index++, me());
    if (kind) query->bind(index++, *kind);
    query->bind(index, limit);
    // The joined columns follow the message's eleven, so the state is column 11, the thread's
    // entity 12 and the record uid 13.
    constexpr int kState = detail::kMessageColumnCount;
    while (query->step()) {
      Row row{InboxItem{detail::readMessageRow(*query), query->getText(kState), {}, {}},
              query->getOptionalText(kState + 1), query->getOptionalText(kState + 2)};
      rows.push_back(std::move(row));
    }
  }
  std::vector<InboxItem> out;
  out.reserve(rows.size());
  for (Row& row : rows) {
    if (!withRecords) {
      out.push_back(std::move(row.item));
      continue;
    }
    // Items of the application thread, or of a record that can no longer be found, stay in the
    // list with entity and record unset.
    if (auto record = recordOfThread(row.entityId, row.uid)) {
      row.item.entity = std::move(record->first);
      row.item.record = record->second;
    }
    out.push_back(std::move(row.item));
  }
  return out;
}

Message Messaging::addNotice(std::string_view sender, std::string_view body,
                             const std::optional<std::string>& entity,
                             const std::optional<std::int64_t>& record,
                             const std::optional<std::string>& key) {
  PostOptions options;
  // Entity and record count only as a pair. With just one of them the notice goes to the
  // application thread.
  if (entity && record) {
    options.entity = entity;
    options.record = record;
  }
  options.key = key;
  return post(body, enumText(MessageKind::Notice), sender, options);
}

// Posts each old notice as a message and then drops the old table, so later calls return at the
// first test.
void Messaging::moveNotices() {
  if (!detail::AppAccess::db(_app).tableExists("_cv_notices")) return;
  _app.locked([&] {
    // The old table may lack this column. NULL is then selected in its place, which keeps column 6
    // present and makes the notices count as not dismissed.
    bool hasDismissed = false;
    {
      base::Statement columns = detail::AppAccess::db(_app).prepare(
          "SELECT 1 FROM pragma_table_info('_cv_notices') WHERE name = ?");
      columns.bind(1, "dismissed_at");
      hasDismissed = columns.step();
    }
    struct Notice {
      std::int64_t id;
      std::string ts;
      std::optional<std::string> entity;
      std::optional<std::int64_t> record;
      std::string sender;
      std::string text;
      bool dismissed;
    };
    // The rows are collected before anything is posted, and the statement is gone at the end of
    // the block. SQLite refuses to drop a table while a read on it is still open.
    std::vector<Notice> notices;
    {
      base::Statement query = detail::AppAccess::db(_app).prepare(
          std::string("SELECT id, ts, entity, record, automation, text, ") +
          (hasDismissed ? "dismissed_at" : "NULL") + " FROM _cv_notices ORDER BY id");
      while (query.step()) {
        notices.push_back(Notice{query.getInt(0), query.getText(1), query.getOptionalText(2),
                                 query.getOptionalInt(3), query.getText(4), query.getText(5),
                                 !query.isNull(6)});
      }
    }
    for (const Notice& notice : notices) {
      PostOptions options;
      // Notice 7 gets the key "notice-7", so post returns the stored message if that notice was
      // already moved.
      options.key = "notice-" + std::to_string(notice.id);
      if (notice.entity && notice.record) {
        _app.refresh();
        // thread() throws for an unknown entity or a record that is gone. Testing both here sends
        // such a notice to the application thread instead of stopping the whole move.
        if (_app.model().entity(*notice.entity) != nullptr &&
            _records->uidOf(*notice.entity, *notice.record)) {
          options.entity = notice.entity;
          options.record = notice.record;
        }
      }
      const Message message =
          post(notice.text, enumText(MessageKind::Notice), notice.sender, options);
      // post stamps the current time, so the notice's own time is put back. The hlc stays as
      // issued, and since notices are posted in id order, the inbox keeps that order among them.
      Lease stamp = statement("UPDATE _cv_messages SET ts = ? WHERE id = ?");
      stamp->bind(1, notice.ts).bind(2, message.id);
      stamp->exec();
      // post leaves the delivery unread; moving it on keeps old notices from raising the unread
      // count, and dismissed ones from showing in the inbox.
      markDelivery(message.id,
                   enumText(notice.dismissed ? DeliveryState::Done : DeliveryState::Read));
    }
    detail::AppAccess::db(_app).exec("DROP TABLE _cv_notices");
  });
}

}  // namespace corvanta
