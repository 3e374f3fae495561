// Posting a message and reading the inbox with 100,000 messages stored,
// beside the same rows written and read by hand-prepared statements in the
// same run. Each post is its own write transaction in both. The messaging
// store should reach at least half the hand-written speed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/sqlite.h"
#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/messaging.h"
#include "corvanta_core/testing/app_internals.h"
#include "scratch_dir.h"

namespace {

using namespace corvanta;

// RawPost also numbers its own rows from this count, so its stamps carry on where the seeded ones
// stop.
constexpr int kStoredMessages = 100'000;
constexpr int kInboxPage = 40;

// An application whose app thread holds kStoredMessages notices, each with
// an unread delivery to the person, stamped in order.
struct StoredMessages {
  // Declared before app because members are destroyed in reverse order: the application goes
  // first, while its folder still stands.
  bench::ScratchDir dir{"vemilota-messaging"};
  std::unique_ptr<CorvantaApp> app;

  StoredMessages() {
    app = CorvantaApp::open((dir / "Bench.vemilota").string());
    Messaging& messaging = corvanta::internals::appMessaging(*app);
    const std::string thread = messaging.threadFor(std::nullopt, std::nullopt);
    base::Database& db = corvanta::internals::appDatabase(*app);
    // Both bulk inserts share one transaction, so the 100,000 messages and their deliveries become
    // visible together and are committed once.
    base::Transaction transaction(db);
    // The recursive query counts i from 1 to the first bound value and makes one message per
    // number. Zero padding makes text order equal number order: i = 42 gives id m42 and a stamp
    // starting 000000000000042-00000-. The origin is bound twice, once inside the stamp and once
    // for its own column, as each plain ? is a separate parameter.
    db.prepare(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
          "INSERT INTO _cv_messages (id, thread, hlc, ts, origin, sender, kind, body) "
          "SELECT 'm' || i, ?, printf('%015d-00000-%s', i, ?), '2026-01-01T00:00:00.000Z', ?, "
          "'agent', 'notice', 'notice ' || i FROM n")
        .bind(1, kStoredMessages)
        .bind(2, thread)
        .bind(3, messaging.origin())
        .bind(4, messaging.origin())
        .exec();
    // Has to run after the messages are in, since it takes each delivery's id and stamp from the
    // message rows.
    db.prepare(
          "INSERT INTO _cv_deliveries (message, recipient, state, hlc) "
          "SELECT id, ?, 'unread', hlc FROM _cv_messages")
        .bind(1, messaging.me())
        .exec();
    transaction.commit();
  }
};

void MessagingPost(benchmark::State& state) {
  StoredMessages stored;
  Messaging& messaging = corvanta::internals::appMessaging(*stored.app);
  // Seeding happened above, outside the timed loop. Each post is kept, so the store grows slowly
  // past its starting size as the loop runs.
  for (auto _ : state) {
    benchmark::DoNotOptimize(messaging.post("Invoice INV-0042 is overdue", "notice",
                                            "automation:invoice.remind_customer"));
  }
  state.SetItemsProcessed(state.iterations());
}

void RawPost(benchmark::State& state) {
  StoredMessages stored;
  Messaging& messaging = corvanta::internals::appMessaging(*stored.app);
  const std::string thread = messaging.threadFor(std::nullopt, std::nullopt);
  const std::string origin = messaging.origin();
  const std::string me = messaging.me();
  base::Database& db = corvanta::internals::appDatabase(*stored.app);
  base::Statement message = db.prepare(
      "INSERT INTO _cv_messages (id, thread, hlc, ts, origin, sender, kind, reply_to, body, data, "
      "key) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, NULL, NULL)");
  base::Statement delivery = db.prepare(
      "INSERT INTO _cv_deliveries (message, recipient, state, hlc) VALUES (?, ?, 'unread', ?)");
  // Raised before use, so the first row is raw100001 with clock value 100001, one above the last
  // seeded message.
  std::int64_t i = kStoredMessages;
  for (auto _ : state) {
    const std::string id = "raw" + std::to_string(++i);
    const std::string hlc = hlcStamp(i, 0, origin);
    // Opened inside the loop so that the message and its delivery commit together, once per post.
    // Around the loop, one commit would be spread over all posts and the baseline would look far
    // cheaper.
    base::Transaction transaction(db);
    // The numbers follow the question marks, not the columns: reply_to is a literal NULL and takes
    // none, so body, the ninth column, is parameter 8.
    message.bind(1, id).bind(2, thread).bind(3, hlc).bind(4, "2026-01-01T00:00:00.000Z");
    message.bind(5, origin).bind(6, "automation:invoice.remind_customer").bind(7, "notice");
    message.bind(8, "Invoice INV-0042 is overdue").exec();
    delivery.bind(1, id).bind(2, me).bind(3, hlc).exec();
    transaction.commit();
  }
  state.SetItemsProcessed(state.iterations());
}

void MessagingInbox(benchmark::State& state) {
  StoredMessages stored;
  Messaging& messaging = corvanta::internals::appMessaging(*stored.app);
  for (auto _ : state) benchmark::DoNotOptimize(messaging.inbox(kInboxPage));
  state.SetItemsProcessed(state.iterations() * kInboxPage);
}

void RawInbox(benchmark::State& state) {
  StoredMessages stored;
  const std::string me = corvanta::internals::appMessaging(*stored.app).me();
  // Prepared once before the loop, so the timing covers binding, stepping and reading but not
  // parsing the SQL.
  base::Statement query =
      corvanta::internals::appDatabase(*stored.app)
          .prepare(
              "SELECT m.id, m.thread, m.hlc, m.ts, m.origin, m.sender, m.kind, m.reply_to, m.body, "
              "m.data, m.key, d.state, t.entity, t.record_uid FROM _cv_deliveries d JOIN "
              "_cv_messages m "
              "ON m.id = d.message JOIN _cv_threads t ON t.id = m.thread WHERE d.recipient = ? AND "
              "d.state != 'done' ORDER BY m.hlc DESC LIMIT ?");
  for (auto _ : state) {
    query.bind(1, me).bind(2, kInboxPage);
    std::size_t bytes = 0;
    while (query.step()) {
      // Fetches all 14 selected columns, 0 to 13, so the baseline pays for reading the values and
      // not just for finding rows. The bound must change along with the select list.
      for (int column = 0; column < 14; ++column) bytes += query.getTextView(column).size();
    }
    // SQLite refuses new bindings on a statement that was stepped and not reset, so the next
    // round's bind depends on this.
    query.reset();
    benchmark::DoNotOptimize(bytes);
  }
  // Counts messages rather than queries: 10 iterations give 400 items. The limit is always filled,
  // as 100,000 unread deliveries are stored.
  state.SetItemsProcessed(state.iterations() * kInboxPage);
}

BENCHMARK(MessagingPost)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawPost)->Unit(benchmark::kMicrosecond);
BENCHMARK(MessagingInbox)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawInbox)->Unit(benchmark::kMicrosecond);

}  // namespace
