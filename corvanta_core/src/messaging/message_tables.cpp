// The messaging tables of app.db and the database's own `me` and `origin`.

#include "messaging/message_tables.h"

#include "base/sqlite.h"
#include "corvanta_core/messaging/messaging.h"

namespace corvanta {
namespace {

constexpr const char* kMessagingTables[] = {
    "CREATE TABLE IF NOT EXISTS _cv_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS _cv_threads (id TEXT PRIMARY KEY, subject_kind TEXT NOT NULL, "
    "entity TEXT, record_uid TEXT, created_at TEXT NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS _cv_threads_subject ON _cv_threads (subject_kind, "
    "coalesce(entity, ''), coalesce(record_uid, ''))",
    "CREATE TABLE IF NOT EXISTS _cv_messages (id TEXT PRIMARY KEY, thread TEXT NOT NULL "
    "REFERENCES _cv_threads(id), hlc TEXT NOT NULL, ts TEXT NOT NULL, origin TEXT NOT NULL, "
    "sender TEXT NOT NULL, kind TEXT NOT NULL, reply_to TEXT, body TEXT NOT NULL, data TEXT, "
    "key TEXT UNIQUE)",
    "CREATE INDEX IF NOT EXISTS _cv_messages_thread ON _cv_messages (thread, hlc)",
    "CREATE TABLE IF NOT EXISTS _cv_deliveries (message TEXT NOT NULL REFERENCES "
    "_cv_messages(id), recipient TEXT NOT NULL, state TEXT NOT NULL, hlc TEXT NOT NULL, "
    "PRIMARY KEY (message, recipient))",
    "CREATE INDEX IF NOT EXISTS _cv_deliveries_open ON _cv_deliveries (recipient, state)",
    "CREATE TABLE IF NOT EXISTS _cv_outbox (message TEXT PRIMARY KEY REFERENCES "
    "_cv_messages(id), connector TEXT NOT NULL, address TEXT NOT NULL, state TEXT NOT NULL, "
    "tries INTEGER NOT NULL DEFAULT 0, next_at TEXT, error TEXT, sent_at TEXT)",
    "CREATE INDEX IF NOT EXISTS _cv_outbox_state ON _cv_outbox (connector, state)",
    "CREATE TABLE IF NOT EXISTS _cv_inbound (connector TEXT NOT NULL, external_id TEXT NOT NULL, "
    "message TEXT, at TEXT NOT NULL, PRIMARY KEY (connector, external_id))",
    // The clock reads the greatest stamp of both tables before every write:
    // with these it is two index look-ups, not two scans.
    "CREATE INDEX IF NOT EXISTS _cv_messages_hlc ON _cv_messages (hlc)",
    "CREATE INDEX IF NOT EXISTS _cv_deliveries_hlc ON _cv_deliveries (hlc)",
};

}  // namespace

void createMessageTables(base::Database& db, const base::Clock& clock) {
  for (const char* sql : kMessagingTables) db.exec(sql);
  // Written only when missing: a folder opened again writes nothing here,
  // so opening it never waits for another writer's lock.
  base::Statement has = db.prepare("SELECT 1 FROM _cv_meta WHERE key = ?");
  base::Statement meta = db.prepare("INSERT OR IGNORE INTO _cv_meta (key, value) VALUES (?, ?)");
  const auto add = [&](const char* key, const std::string& value) {
    has.bind(1, key);
    const bool known = has.step();
    has.reset();
    if (!known) meta.bind(1, key).bind(2, value).exec();
  };
  add("me", "user:" + newId(clock));
  add("origin", newId(clock));
}

}  // namespace corvanta
