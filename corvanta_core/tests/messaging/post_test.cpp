/*
 * Drives posting from the call down to the stored rows: a post gets a stamp and a thread, becomes
 * one message, and creates a delivery for each recipient other than its sender. The tests check
 * the returned Message and then count or read the tables directly, because a refused or repeated
 * post must also leave no extra rows. The app, its database and the settable clock come from the
 * fixture, so stamps and timestamps can be compared as exact text.
 */
#include <gtest/gtest.h>

#include "corvanta_core/errors.h"
#include "corvanta_core/testing/app_internals.h"
#include "messaging/messaging_fixture.h"

namespace corvanta::testing {
namespace {

using Texts = std::vector<std::string>;

TEST_F(MessagingTest, TheFirstBootFixesMeAndOriginForGood) {
  const std::string me = messaging().me();
  const std::string origin = messaging().origin();
  // The 41 characters of me are the 5 of "user:" plus 36 more, the same length as origin.
  EXPECT_EQ(me.substr(0, 5), "user:");
  EXPECT_EQ(me.size(), 41u);
  EXPECT_EQ(origin.size(), 36u);
  _records.reset();
  // The right side runs before the assignment, so the folder is opened a second time while the
  // first app still exists.
  _app = CorvantaApp::open(_folder, EngineOptions{&_clock});
  EXPECT_EQ(internals::appMessaging(*_app).me(), me);
  EXPECT_EQ(internals::appMessaging(*_app).origin(), origin);
  // Two rows after the second boot show that reopening reads the stored values and adds none.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_meta"), 2);
  for (const char* name :
       {"_cv_threads", "_cv_threads_subject", "_cv_messages", "_cv_messages_thread",
        "_cv_deliveries", "_cv_deliveries_open", "_cv_outbox", "_cv_outbox_state", "_cv_inbound"}) {
    EXPECT_EQ(internals::appDatabase(*_app).scalarInt(
                  "SELECT count(*) FROM sqlite_master WHERE name = ?", {name}),
              1)
        << name;
  }
}

TEST_F(MessagingTest, TheClockReadsItsLastStampThroughIndexes) {
  base::Statement plan = internals::appDatabase(*_app).prepare(
      "EXPLAIN QUERY PLAN SELECT max(h) AS h FROM (SELECT max(hlc) AS h FROM _cv_messages UNION "
      "ALL SELECT max(hlc) FROM _cv_deliveries)");
  while (plan.step()) {
    // Column 3 of EXPLAIN QUERY PLAN is the detail text. SQLite writes SCAN there for a walk over
    // a table and SEARCH for a lookup. The "_cv_" in the pattern lets a scan of the subquery's two
    // rows pass.
    const std::string detail = plan.getText(3);
    EXPECT_EQ(detail.find("SCAN _cv_"), std::string::npos) << detail;
  }
}

TEST_F(MessagingTest, APostGoesToMeUnlessToSaysOtherwise) {
  const Message notice = messaging().post("Invoice overdue", "notice", "automation:invoice.remind");
  EXPECT_EQ(deliveries(notice.id), (Texts{messaging().me() + " unread"}));
  EXPECT_EQ(notice.origin, messaging().origin());
  EXPECT_EQ(notice.ts, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(notice.text(), "notice from automation:invoice.remind: Invoice overdue");
  EXPECT_EQ(*messaging().message(notice.id), notice);

  // With no recipients given the default is me, and here me is also the sender, so no delivery is
  // made.
  const Message own = messaging().post("a note", "note", messaging().me());
  EXPECT_EQ(deliveries(own.id), Texts{});
  PostOptions none;
  // An empty list is not the same as an unset one: it means no recipients, while an unset list
  // falls back to me.
  none.to = std::vector<std::string>{};
  EXPECT_EQ(deliveries(messaging().post("quiet", "notice", "agent", none).id), Texts{});
  PostOptions two;
  // The repeated "agent" is delivered once and the sender "user:x" is skipped, so three entries
  // make one delivery.
  two.to = std::vector<std::string>{"agent", "user:x", "agent"};
  EXPECT_EQ(deliveries(messaging().post("to two", "note", "user:x", two).id),
            (Texts{"agent unread"}));
}

TEST_F(MessagingTest, StampsGrowAlsoWithinOneMillisecond) {
  std::string last;
  for (int i = 0; i < 3; ++i) {
    const Message message = messaging().post("m", "note", "agent");
    // Stamps are compared as text, which works because their numbers are padded with zeros. The
    // empty start value sorts before every stamp.
    EXPECT_GT(message.hlc, last);
    last = message.hlc;
  }
  // The 22 characters are 15 digits of milliseconds, a dash, a 5-digit counter and a dash. The
  // clock stands still, so the third post has counter 2; once the clock moves on by 5 ms the
  // counter starts again at 0.
  EXPECT_EQ(last.substr(0, 22), "001767225600000-00002-");
  _clock.advance(std::chrono::milliseconds(5));
  EXPECT_EQ(messaging().post("m", "note", "agent").hlc.substr(0, 22), "001767225600005-00000-");
}

TEST_F(MessagingTest, AKeyMakesThePostIdempotent) {
  PostOptions options;
  options.key = "step-1";
  const Message first = messaging().post("once", "notice", "agent", options);
  const Message second = messaging().post("twice", "notice", "agent", options);
  // The second call returns the stored message, and its own body "twice" is dropped.
  EXPECT_EQ(second, first);
  EXPECT_EQ(count("SELECT count(*) FROM _cv_messages"), 1);
  EXPECT_EQ(messaging().messageByKey("step-1")->body, "once");
}

TEST_F(MessagingTest, BadInputIsRefusedBeforeAnythingIsStored) {
  // Returns the error text, or "posted" when nothing is thrown. No expected message equals
  // "posted", so a post that goes through shows up as a failed comparison.
  auto failure = [&](const char* kind, const PostOptions& options) -> std::string {
    try {
      messaging().post("x", kind, "agent", options);
      return "posted";
    } catch (const CorvantaError& error) {
      return error.what();
    }
  };
  PostOptions reply;
  reply.replyTo = "nope";
  PostOptions ghost;
  ghost.entity = "customer";
  ghost.record = 99;
  PostOptions unknown;
  unknown.entity = "ghost";
  unknown.record = 1;
  EXPECT_EQ(failure("shout", {}),
            "Invalid argument (kind): one of {notice, ask, answer, note, out, in, chat}: "
            "\"shout\"");
  EXPECT_EQ(failure("note", reply), "Invalid argument (replyTo): no message: \"nope\"");
  EXPECT_EQ(failure("note", ghost), "Customer #99 is gone");
  EXPECT_EQ(failure("note", unknown), "no entity \"ghost\"");
  EXPECT_EQ(count("SELECT count(*) FROM _cv_messages"), 0);
  // A thread created before the arguments were checked would be left behind and counted here.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_threads"), 0);
}

TEST_F(MessagingTest, RecordThreadsAreMadeOnceAndRepliesStayInTheirThread) {
  PostOptions ann;
  ann.entity = "customer";
  ann.record = 1;
  const Message first = messaging().post("call Ann", "note", "agent", ann);
  const Message second = messaging().post("called", "note", "agent", ann);
  EXPECT_EQ(first.thread, second.thread);
  // An entity without a record has a thread of its own, separate from the threads of that entity's
  // records.
  PostOptions onlyEntity;
  onlyEntity.entity = "customer";
  const Message general = messaging().post("all", "note", "agent", onlyEntity);
  EXPECT_NE(general.thread, first.thread);
  PostOptions reply;
  reply.replyTo = first.id;
  // The reply names customer 2, but the thread of the message it answers wins, so it lands in
  // Ann's discussion and not in Bob's.
  reply.entity = "customer";
  reply.record = 2;
  const Message answer = messaging().post("re", "answer", "agent", reply);
  EXPECT_EQ(answer.thread, first.thread);
  EXPECT_EQ(answer.replyTo, first.id);
  EXPECT_EQ(bodies(messaging().replies(first.id)), (Texts{"re"}));
  EXPECT_EQ(bodies(messaging().discussion("customer", 1)), (Texts{"call Ann", "called", "re"}));
  EXPECT_EQ(count("SELECT count(*) FROM _cv_threads"), 2);

  EXPECT_EQ(messaging().discussion("customer", 2), std::vector<Message>{});
  // Reading a discussion that has no posts must not create its thread, so the count stays at 2.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_threads"), 2);
  EXPECT_EQ(messaging().recordOf(answer.id),
            std::make_pair(std::string("customer"), std::int64_t{1}));
  EXPECT_EQ(messaging().recordOf(general.id), std::nullopt);
  exec("DELETE FROM customer WHERE id = 1");
  // Deleting the customer takes away the record link but not the conversation, which can still be
  // read by its thread.
  EXPECT_EQ(messaging().recordOf(first.id), std::nullopt);
  EXPECT_EQ(bodies(messaging().threadMessages(first.thread)), (Texts{"call Ann", "called", "re"}));
}

TEST_F(MessagingTest, SenderNamesReadAsPeople) {
  // An automation reads as the part after the dot in title case, so "order.remind_customer" gives
  // "Remind Customer". A user other than me has no name to show and comes back unchanged.
  const std::pair<std::string, const char*> cases[] = {
      {messaging().me(), "You"},
      {"agent", "Agent"},
      {"automation:order.remind_customer", "Remind Customer"},
      {"system:Backup", "Backup"},
      {"user:someone-else", "user:someone-else"},
  };
  for (const auto& [sender, name] : cases) EXPECT_EQ(messaging().senderName(sender), name);
}

TEST_F(MessagingTest, MalformedStoredDataReadsAsNoData) {
  PostOptions options;
  options.data = base::Json{{"instance", "i1"}};
  const Message ask = messaging().post("Approve?", "ask", "agent", options);
  EXPECT_EQ(ask.data, options.data);
  const Message broken = messaging().post("broken", "ask", "agent");
  // The update goes around post() so that the reading side meets text that does not parse. The
  // '[1]' below does parse but is an array, and it reads as an empty object too.
  exec("UPDATE _cv_messages SET data = '{not json' WHERE id = '" + broken.id + "'");
  const Message list = messaging().post("list", "ask", "agent");
  exec("UPDATE _cv_messages SET data = '[1]' WHERE id = '" + list.id + "'");
  const std::vector<InboxItem> inbox = messaging().inbox(10);
  ASSERT_EQ(inbox.size(), 3u);
  // The newest message comes first: list, then broken, then the intact ask. One damaged row does
  // not stop the others from being read.
  EXPECT_EQ(inbox[0].message.data, base::Json::object());
  EXPECT_EQ(inbox[1].message.data, base::Json::object());
  EXPECT_EQ(inbox[2].message.data, options.data);
}

}  // namespace
}  // namespace corvanta::testing
