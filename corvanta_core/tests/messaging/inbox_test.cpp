/*
 * Runs the messaging of an opened app through deliveries, the inbox, chat, the outbox and the move
 * of old notices, and checks the outcome with its own calls and with SQL on its tables. A delivery
 * goes from unread to read to done and not back, and the inbox shows those not yet done. Chat
 * turns, notices and outbox rows are written once, so repeating a call gives back or keeps what is
 * there. The last two tests reopen the app, because old notices are moved while it opens.
 */
#include <gtest/gtest.h>

#include "corvanta_core/errors.h"
#include "corvanta_core/testing/app_internals.h"
#include "messaging/messaging_fixture.h"

namespace corvanta::testing {
namespace {

using Texts = std::vector<std::string>;

class InboxTest : public MessagingTest {
 protected:
  // Posts as "agent" rather than as the user, because a sender gets no delivery of their own
  // message and the inbox would stay empty.
  Message about(const char* body, std::int64_t customer, const char* kind = "notice") {
    PostOptions options;
    options.entity = "customer";
    options.record = customer;
    return messaging().post(body, kind, "agent", options);
  }
  // "<body> <state> <entity>#<record>" of each inbox item.
  Texts inbox(std::int64_t limit, const std::optional<std::string>& kind = std::nullopt) {
    Texts out;
    for (const InboxItem& item : messaging().inbox(limit, kind)) {
      std::string where = "-";
      // The record is read only when an entity is set; an item without one shows as "-".
      if (item.entity) where = *item.entity + "#" + std::to_string(*item.record);
      out.push_back(item.message.body + " " + item.state + " " + where);
    }
    return out;
  }
};

TEST_F(InboxTest, DeliveriesOnlyMoveForward) {
  const Message notice = messaging().post("n", "notice", "agent");
  // The result tells whether the state changed, so asking for the state it already has gives
  // false, just as a step back does.
  EXPECT_FALSE(messaging().markDelivery(notice.id, "unread"));
  EXPECT_TRUE(messaging().markRead(notice.id));
  EXPECT_FALSE(messaging().markRead(notice.id));
  const std::string stamp = messaging().hlc();
  EXPECT_TRUE(messaging().markDone(notice.id));
  // The table holds a single delivery so far, so the query needs no WHERE. Its stamp must not be
  // older than the one taken just before markDone; stamps are padded, so comparing them as text
  // compares their times.
  EXPECT_GE(std::get<std::string>(
                *internals::appDatabase(*_app).scalar("SELECT hlc FROM _cv_deliveries")),
            stamp);
  EXPECT_FALSE(messaging().markDelivery(notice.id, "read"));
  const Message direct = messaging().post("d", "notice", "agent");
  // Done may be reached straight from unread, without read in between.
  EXPECT_TRUE(messaging().markDone(direct.id));
  const Message mine = messaging().post("mine", "note", messaging().me());
  EXPECT_FALSE(messaging().markRead(mine.id));
  try {
    messaging().markDelivery(notice.id, "gone");
    FAIL() << "no error";
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(), "Invalid argument (state): [unread, read, done]: \"gone\"");
  }
}

TEST_F(InboxTest, ReadingARecordMarksOnlyItsUnreadDeliveries) {
  // A record without messages gives 0, while one that does not exist throws, as the last line of
  // this test shows.
  EXPECT_EQ(messaging().markRecordRead("customer", 1), 0);
  about("a", 1);
  const Message b = about("b", 1);
  const Message c = about("c", 1);
  about("other", 2);
  messaging().markRead(b.id);
  messaging().markDone(c.id);
  EXPECT_EQ(messaging().unreadCount(), 2);
  // Of the three messages about customer 1 only "a" is still unread. b is read and c is done, and
  // c must not fall back to read.
  EXPECT_EQ(messaging().markRecordRead("customer", 1), 1);
  EXPECT_EQ(messaging().unreadCount(), 1);
  EXPECT_EQ(deliveries(c.id), (Texts{messaging().me() + " done"}));
  messaging().markAllRead();
  EXPECT_EQ(messaging().unreadCount(), 0);
  EXPECT_THROW(messaging().markRecordRead("customer", 9), RecordError);
}

TEST_F(InboxTest, TheInboxListsOpenDeliveriesNewestFirst) {
  about("one", 1);
  const Message two = about("two", 2, "ask");
  const Message three = messaging().post("three", "notice", "agent");
  about("four", 1, "ask");
  messaging().markRead(two.id);
  messaging().markDone(three.id);
  // The record disappears but its message does not: "two" stays in the inbox and merely loses its
  // link, so it is listed with "-".
  exec("DELETE FROM customer WHERE id = 2");
  EXPECT_EQ(inbox(40), (Texts{"four unread customer#1", "two read -", "one unread customer#1"}));
  EXPECT_EQ(inbox(1), (Texts{"four unread customer#1"}));
  EXPECT_EQ(inbox(200, "ask"), (Texts{"four unread customer#1", "two read -"}));
}

TEST_F(InboxTest, AddNoticeIsAboutTheRecordAndIdempotentByKey) {
  const Message first =
      messaging().addNotice("automation:customer.greet", "Hello", "customer", 1, "step-7");
  // The key "step-7" finds the first message, so no second message or delivery is written and a
  // repeated step does not notify twice.
  const Message again =
      messaging().addNotice("automation:customer.greet", "Hello", "customer", 1, "step-7");
  EXPECT_EQ(again, first);
  EXPECT_EQ(first.kind, "notice");
  EXPECT_EQ(inbox(10), (Texts{"Hello unread customer#1"}));
}

TEST_F(InboxTest, TheChatLogKeepsOneMessageAndOneReplyPerTurn) {
  const Message said = messaging().chatSaid("t1", "add a product");
  EXPECT_EQ(said.data, (base::Json{{"turn", "t1"}}));
  EXPECT_EQ(deliveries(said.id), Texts{});
  const Message reply = messaging().chatReplied("t1", "done", base::Json::array(), "end_turn");
  EXPECT_EQ(reply.replyTo, said.id);
  EXPECT_EQ(reply.sender, "agent");
  EXPECT_EQ(reply.data, (base::Json{{"turn", "t1"}}));
  // The turn already has its reply, so the new text is dropped and the stored message comes back
  // unchanged.
  EXPECT_EQ(messaging().chatReplied("t1", "again", base::Json::array(), "end_turn"), reply);
  const base::Json parts = base::Json::array({base::Json{{"text", "half"}}});
  // Nothing was said in turn t2, so the reply has no message to answer but still lands in the chat
  // thread. Its parts and stop reason are stored, whereas empty parts and "end_turn" left no trace
  // in the first reply.
  const Message cut = messaging().chatReplied("t2", "half", parts, "cancelled");
  EXPECT_EQ(cut.replyTo, std::nullopt);
  EXPECT_EQ(cut.data, (base::Json{{"turn", "t2"}, {"parts", parts}, {"stop", "cancelled"}}));
  EXPECT_EQ(cut.thread, said.thread);
  EXPECT_EQ(messaging().unreadCount(), 0);
}

TEST_F(InboxTest, ChatHistoryIsTheLastSixtyOldestFirst) {
  EXPECT_EQ(messaging().chatHistory(), std::vector<Message>{});
  // Reading an empty history must not create the chat thread as a side effect.
  EXPECT_EQ(count("SELECT count(*) FROM _cv_threads"), 0);
  for (int i = 1; i <= 75; ++i) {
    messaging().chatSaid("t" + std::to_string(i), "m" + std::to_string(i));
    if (i == 40) messaging().post("not chat", "notice", "agent");
  }
  // Of 75 messages the last 60 are m16 to m75. The notice posted after m40 falls inside that span;
  // if it were counted, the list would start at m17.
  const Texts got = bodies(messaging().chatHistory());
  ASSERT_EQ(got.size(), 60u);
  EXPECT_EQ(got.front(), "m16");
  EXPECT_EQ(got.back(), "m75");
}

TEST_F(InboxTest, TheOutboxQueuesOnceAndRetriesOnlyFailedRows) {
  const Message copy = messaging().post("mail", "out", "agent");
  messaging().queueOut(copy.id, "ann@x.org");
  // The message already has its outbox row, so this second address is ignored and ann's stays.
  messaging().queueOut(copy.id, "bob@x.org");
  std::optional<OutboxItem> row = messaging().outOf(copy.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->address, "ann@x.org");
  EXPECT_EQ(row->connector, "email");
  EXPECT_EQ(row->state, "queued");
  EXPECT_EQ(row->nextAt, _clock.now());
  EXPECT_EQ(row->sentAt, std::nullopt);
  EXPECT_EQ(messaging().outOf("none"), std::nullopt);

  const Message other = messaging().post("mail 2", "out", "agent");
  messaging().queueOut(other.id, "cy@x.org");
  // Without a WHERE this fails both rows, and failedOut then lists the later message first.
  exec(
      "UPDATE _cv_outbox SET state = 'failed', error = 'refused', tries = 3, "
      "next_at = '2030-01-01T00:00:00.000Z'");
  const std::vector<OutboxItem> failed = messaging().failedOut();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].message, other.id);
  EXPECT_EQ(failed[0].error, "refused");
  // The clock moves so that the retry time differs from the time of queueing. A retry makes the
  // row due now and clears the error but keeps the count of tries.
  _clock.advance(std::chrono::seconds(1));
  messaging().retryOut(copy.id);
  row = messaging().outOf(copy.id);
  EXPECT_EQ(row->state, "queued");
  EXPECT_EQ(row->error, std::nullopt);
  EXPECT_EQ(row->tries, 3);
  EXPECT_EQ(row->nextAt, _clock.now());
  // A row that was sent must not be queued again, or the mail would go out twice.
  exec("UPDATE _cv_outbox SET state = 'sent', next_at = NULL WHERE message = '" + other.id + "'");
  messaging().retryOut(other.id);
  EXPECT_EQ(messaging().outOf(other.id)->state, "sent");
}

TEST_F(InboxTest, TheOutboxOfAThreadHoldsTheCopiesOfItsMessagesAlone) {
  const Message copy = messaging().post("mail", "out", "agent");
  const Message plain = messaging().post("note", "note", "agent");
  const Message second = messaging().post("mail 2", "out", "agent");
  ASSERT_EQ(copy.thread, second.thread);
  PostOptions onAnn;
  onAnn.entity = "customer";
  onAnn.record = 1;
  const Message elsewhere = messaging().post("mail 3", "out", "agent", onAnn);
  // Needed for the checks below: if all copies shared one thread, a lookup that ignored the thread
  // would go unnoticed.
  ASSERT_NE(elsewhere.thread, copy.thread);
  EXPECT_TRUE(messaging().outOfThread(copy.thread).empty());
  messaging().queueOut(copy.id, "ann@x.org");
  messaging().queueOut(second.id, "bob@x.org");
  messaging().queueOut(elsewhere.id, "cy@x.org");
  exec("UPDATE _cv_outbox SET state = 'sent' WHERE message = '" + second.id + "'");

  const auto out = messaging().outOfThread(copy.thread);
  ASSERT_EQ(out.size(), 2u);
  // A message that was never queued has no entry, so callers must look before using at().
  EXPECT_FALSE(out.contains(plain.id));
  EXPECT_EQ(out.at(copy.id).address, "ann@x.org");
  EXPECT_EQ(out.at(copy.id).state, "queued");
  EXPECT_EQ(out.at(second.id).address, "bob@x.org");
  EXPECT_EQ(out.at(second.id).state, "sent");
  EXPECT_EQ(out.at(second.id).nextAt, messaging().outOf(second.id)->nextAt);
  EXPECT_EQ(messaging().outOfThread(elsewhere.thread).at(elsewhere.id).address, "cy@x.org");
  EXPECT_TRUE(messaging().outOfThread("no thread").empty());
}

TEST_F(InboxTest, OldNoticesMoveIntoMessagesAtBootOnce) {
  // Three sorts of old notice: open and about a living record, dismissed and about nothing, and
  // open but about a record that is gone by the time the app starts.
  exec(
      "INSERT INTO customer (id, name) VALUES (3, 'Cy');"
      "CREATE TABLE _cv_notices (id INTEGER PRIMARY KEY, ts TEXT NOT NULL, entity TEXT, "
      "record INTEGER, automation TEXT NOT NULL, text TEXT NOT NULL, dismissed_at TEXT);"
      "INSERT INTO _cv_notices VALUES (1, '2025-01-02T03:04:05.000Z', 'customer', 1, "
      "'automation:customer.greet', 'Hello Ann', NULL);"
      "INSERT INTO _cv_notices VALUES (2, '2025-01-03T00:00:00.000Z', NULL, NULL, "
      "'system:Backup', 'Backed up', '2025-01-04T00:00:00.000Z');"
      "INSERT INTO _cv_notices VALUES (3, '2025-01-05T00:00:00.000Z', 'customer', 3, "
      "'automation:customer.greet', 'Hello Cy', NULL);"
      "DELETE FROM customer WHERE id = 3");
  _records.reset();
  _app = CorvantaApp::open(_folder, EngineOptions{&_clock});
  EXPECT_FALSE(internals::appDatabase(*_app).tableExists("_cv_notices"));
  const Message ann = *messaging().messageByKey("notice-1");
  EXPECT_EQ(ann.ts, "2025-01-02T03:04:05.000Z");
  EXPECT_EQ(ann.sender, "automation:customer.greet");
  EXPECT_EQ(messaging().recordOf(ann.id), std::make_pair(std::string("customer"), std::int64_t{1}));
  // An old notice that was still open arrives as read, not unread, so the move does not raise the
  // unread count; a dismissed one arrives as done.
  EXPECT_EQ(deliveries(ann.id), (Texts{messaging().me() + " read"}));
  EXPECT_EQ(deliveries(messaging().messageByKey("notice-2")->id),
            (Texts{messaging().me() + " done"}));
  const Message cy = *messaging().messageByKey("notice-3");
  EXPECT_EQ(deliveries(cy.id), (Texts{messaging().me() + " read"}));
  // Without its record the notice joins the thread of notice-2, which never had one.
  EXPECT_EQ(cy.thread, messaging().messageByKey("notice-2")->thread);

  const std::int64_t messages = count("SELECT count(*) FROM _cv_messages");
  _app = CorvantaApp::open(_folder, EngineOptions{&_clock});
  EXPECT_EQ(count("SELECT count(*) FROM _cv_messages"), messages);
}

TEST_F(InboxTest, AFailedNoticeMoveLeavesTheOldTableForTheNextBoot) {
  // The trigger lets the first row through and fails on the second, so the move breaks off
  // halfway. The first message must then be undone as well, or the next start would meet it again.
  exec(
      "CREATE TABLE _cv_notices (id INTEGER PRIMARY KEY, ts TEXT, entity TEXT, record INTEGER, "
      "automation TEXT, text TEXT);"
      "INSERT INTO _cv_notices VALUES (1, '2025-01-02T03:04:05.000Z', NULL, NULL, 'x', 'ok');"
      "INSERT INTO _cv_notices VALUES (2, '2025-01-02T03:04:05.000Z', NULL, NULL, 'x', 'boom');"
      "CREATE TRIGGER boom BEFORE INSERT ON _cv_messages WHEN NEW.body = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END");
  _records.reset();
  _app.reset();
  EXPECT_ANY_THROW(CorvantaApp::open(_folder, EngineOptions{&_clock}));
  // No app is open after the failure, so the database file is read directly.
  base::Database db(_folder + "/app.db");
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM _cv_notices"), 2);
  EXPECT_EQ(db.scalarInt("SELECT count(*) FROM _cv_messages"), 0);
}

}  // namespace
}  // namespace corvanta::testing
