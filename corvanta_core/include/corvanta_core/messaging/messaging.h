#pragma once
// Messaging: the messages an application keeps in its app.db. Notices and
// questions that automations leave for the person, the person's answers,
// notes in the discussion of a record, mail copies and the chat log with the
// agent are all rows of _cv_messages, each in a thread (one per record that
// is talked about, one for the application as a whole). A delivery per
// reader tracks unread, read and done; the person's open deliveries make the
// inbox. Mail copies wait in _cv_outbox for a mail connection.
//
// Every message and every delivery change carries a hybrid clock stamp that
// is greater than every stamp stored before it; stamps are read and used
// inside the same write lock. The reader is always `me`, the sender id of
// the person at this database, fixed with `origin` by the first boot.
//
// Writes run under the engine's write lock (CorvantaApp::locked): in a
// transaction of their own or inside the caller's. Failures: ArgumentError
// for a bad kind, state or reply, RecordError for an unknown entity or a
// missing record, base::SqliteError from the database; nothing is written
// then.
//
// Threading: use from the GUI thread. Made over an open engine (the
// store keeps one for the screens); it must not outlive the engine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "corvanta_core/messaging/message.h"

namespace base {
class Statement;
}

namespace corvanta {

class CorvantaApp;
class Records;

// What a post is about and to whom it goes.
struct PostOptions {
  // A JSON object for programs, or null for none.
  base::Json data;
  // The record the message is about; the application thread unless both
  // are given.
  std::optional<std::string> entity;
  std::optional<std::int64_t> record;
  // Makes the post idempotent: a second post with the key answers the first
  // message.
  std::optional<std::string> key;
  // The message answered; the reply goes into its thread.
  std::optional<std::string> replyTo;
  // Recipients: nullopt for `me` alone, an empty list for none.
  std::optional<std::vector<std::string>> to;
};

class Messaging {
 public:
  // `app` must outlive this object.
  explicit Messaging(CorvantaApp& app);
  ~Messaging();
  Messaging(const Messaging&) = delete;
  Messaging& operator=(const Messaging&) = delete;

  // "user:<id>", the person at this database's screens.
  const std::string& me();
  // The id naming this database as the writer of messages.
  const std::string& origin();
  // A new stamp, after every stamp stored so far; take it under the lock.
  std::string hlc();

  // The thread about the record (the application thread when either is
  // missing), created when `create` is set; nothing when it does not exist.
  // RecordError `no entity "<name>"` or "<label> #<id> is gone".
  std::optional<std::string> thread(const std::optional<std::string>& entity,
                                    const std::optional<std::int64_t>& record, bool create = false);
  std::string threadFor(const std::optional<std::string>& entity,
                        const std::optional<std::int64_t>& record);

  // Stores one message and its deliveries (the sender gets none) and answers
  // it. ArgumentError for a kind outside notice, ask, answer, note, out, in,
  // chat, or a reply to no message.
  Message post(std::string_view body, std::string_view kind, std::string_view sender,
               const PostOptions& options = {});

  std::optional<Message> message(std::string_view id);
  std::optional<Message> messageByKey(std::string_view key);
  // In clock order.
  std::vector<Message> replies(std::string_view id);
  std::vector<Message> threadMessages(std::string_view thread);
  // The record's thread in clock order; empty (and no thread made) when it
  // was never discussed.
  std::vector<Message> discussion(std::string_view entity, std::int64_t record);
  // The entity name and record id the message is about, when that record
  // still exists.
  std::optional<std::pair<std::string, std::int64_t>> recordOf(std::string_view id);
  // "You", "Agent", an automation's name in title case, a system sender's
  // display name, or the id as it is.
  std::string senderName(std::string_view sender);

  // Moves `me`'s delivery of the message forward to the state ("unread",
  // "read", "done"); true when it changed. ArgumentError for another state.
  bool markDelivery(std::string_view id, std::string_view state);
  bool markRead(std::string_view id) { return markDelivery(id, enumText(DeliveryState::Read)); }
  bool markDone(std::string_view id) { return markDelivery(id, enumText(DeliveryState::Done)); }
  // Marks `me`'s unread deliveries in the record's thread read; how many.
  std::int64_t markRecordRead(std::string_view entity, std::int64_t record);
  void markAllRead();
  std::int64_t unreadCount();
  // `me`'s deliveries that are not done, newest first, at most `limit`,
  // only messages of `kind` when given. Without `withRecords` the items'
  // entity and record are left empty, which saves a look-up per item.
  std::vector<InboxItem> inbox(std::int64_t limit,
                               const std::optional<std::string>& kind = std::nullopt,
                               bool withRecords = true);

  // A notice for `me`, about the record when both are given.
  Message addNotice(std::string_view sender, std::string_view body,
                    const std::optional<std::string>& entity = std::nullopt,
                    const std::optional<std::int64_t>& record = std::nullopt,
                    const std::optional<std::string>& key = std::nullopt);
  // Moves the rows of the older _cv_notices table into notice messages and
  // drops it, all or nothing; nothing to do without that table.
  void moveNotices();

  // The chat log: the person's message of a turn and the agent's reply
  // (once per turn each; `parts` a JSON array, `stop` the stop reason).
  Message chatSaid(std::string_view turn, std::string_view text);
  Message chatReplied(std::string_view turn, std::string_view text, const base::Json& parts,
                      std::string_view stop);
  // The latest 60 chat messages, oldest first.
  std::vector<Message> chatHistory();

  // Queues a mail copy of the message to the address, due now; a message
  // already queued keeps its row.
  void queueOut(std::string_view id, std::string_view address);
  std::optional<OutboxItem> outOf(std::string_view id);
  // The mail copies of the thread's messages, by message id: one read for
  // a whole discussion.
  std::unordered_map<std::string, OutboxItem> outOfThread(std::string_view thread);
  // Failed rows, most recently queued first.
  std::vector<OutboxItem> failedOut();
  // Makes a failed row due again now; other rows stay as they are.
  void retryOut(std::string_view id);

 private:
  // A cached statement lent for one use (messaging/statement_lease.h).
  class Lease;
  Lease statement(std::string_view sql);
  const std::string& meta(const char* key, std::optional<std::string>& cache);
  std::optional<std::string> threadOfMessage(std::string_view id);
  std::vector<Message> messages(std::string_view sql, std::string_view bind);
  Message store(std::string_view body, std::string_view kind, std::string_view sender,
                const PostOptions& options);
  std::optional<std::pair<std::string, std::int64_t>> recordOfThread(
      const std::optional<std::string>& entityId, const std::optional<std::string>& uid);

  CorvantaApp& _app;
  std::unique_ptr<Records> _records;
  std::optional<std::string> _me;
  std::optional<std::string> _origin;
  std::unordered_map<std::string, std::unique_ptr<base::Statement>> _statements;
};

}  // namespace corvanta
