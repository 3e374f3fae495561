// The chat log with the agent and the outbox of mail copies.

#include <algorithm>

#include "corvanta_core/engine/corvanta_app.h"
#include "corvanta_core/messaging/messaging.h"
#include "engine/app_access.h"
#include "messaging/message_row.h"
#include "messaging/statement_lease.h"

namespace corvanta {
namespace {

// Caps what chatHistory returns; older chat messages stay in the table.
constexpr std::int64_t kChatHistoryLength = 60;

std::optional<base::WallTime> outboxTime(const base::Statement& row, int column) {
  if (row.isNull(column)) return std::nullopt;
  return base::parseIsoUtc(row.getTextView(column));
}

// readOutboxRow reads these columns by position, 0 to 7, so both must change together. The
// trailing space lets callers append their WHERE clause directly.
constexpr const char* kOutboxColumns =
    "SELECT message, connector, address, state, tries, error, next_at, sent_at FROM _cv_outbox ";

OutboxItem readOutboxRow(const base::Statement& row) {
  return OutboxItem{row.getText(0), row.getText(1),         row.getText(2),     row.getText(3),
                    row.getInt(4),  row.getOptionalText(5), outboxTime(row, 6), outboxTime(row, 7)};
}

}  // namespace

// The key makes a turn's text post once: a second call with the same turn gets the stored message
// back, even if its text differs.
Message Messaging::chatSaid(std::string_view turn, std::string_view text) {
  PostOptions options;
  options.data = base::Json{{"turn", turn}};
  options.key = "chat:" + std::string(turn);
  // An empty list means no deliveries, so chat stays out of the inbox and the unread count.
  // Leaving `to` unset would make store deliver to me().
  options.to = std::vector<std::string>{};
  return post(text, enumText(MessageKind::Chat), me(), options);
}

// Turn "7" is looked up as "chat:7" and the answer is stored as "chat:7:agent". When the question
// is not found, the answer is still posted, without a reply link.
Message Messaging::chatReplied(std::string_view turn, std::string_view text,
                               const base::Json& parts, std::string_view stop) {
  const std::string said = "chat:" + std::string(turn);
  PostOptions options;
  if (std::optional<Message> asked = messageByKey(said)) options.replyTo = asked->id;
  options.data = base::Json{{"turn", turn}};
  if (parts.is_array() && !parts.empty()) options.data["parts"] = parts;
  // The ordinary ending is left out of the data, so a missing "stop" stands for "end_turn".
  if (stop != "end_turn") options.data["stop"] = stop;
  options.key = said + ":agent";
  options.to = std::vector<std::string>{};
  return post(text, enumText(MessageKind::Chat), "agent", options);
}

// The thread is looked up without creating it, so reading the history of a database with no
// application thread writes nothing.
std::vector<Message> Messaging::chatHistory() {
  const std::optional<std::string> app = thread(std::nullopt, std::nullopt);
  if (!app) return {};
  Lease query = statement(std::string("SELECT ") + detail::kMessageColumns +
                          " FROM _cv_messages m WHERE thread = ? AND kind = 'chat' "
                          "ORDER BY hlc DESC LIMIT ?");
  query->bind(1, *app).bind(2, kChatHistoryLength);
  std::vector<Message> out;
  while (query->step()) out.push_back(detail::readMessageRow(*query));
  // The query sorts newest first so that LIMIT drops the oldest messages; reversing puts the
  // result back in the order of the conversation.
  std::reverse(out.begin(), out.end());
  return out;
}

// The message id is the primary key of the outbox, so queueing it again is ignored and the first
// address and its state stay.
void Messaging::queueOut(std::string_view id, std::string_view address) {
  Lease insert = statement(
      "INSERT OR IGNORE INTO _cv_outbox (message, connector, address, state, next_at) "
      "VALUES (?, ?, ?, ?, ?)");
  insert->bind(1, id).bind(2, "email").bind(3, address).bind(4, "queued").bind(5, _app.ts());
  insert->exec();
}

std::optional<OutboxItem> Messaging::outOf(std::string_view id) {
  Lease query = statement(std::string(kOutboxColumns) + "WHERE message = ?");
  query->bind(1, id);
  if (!query->step()) return std::nullopt;
  return readOutboxRow(*query);
}

std::unordered_map<std::string, OutboxItem> Messaging::outOfThread(std::string_view thread) {
  Lease query = statement(std::string(kOutboxColumns) +
                          "WHERE message IN (SELECT id FROM _cv_messages WHERE thread = ?)");
  query->bind(1, thread);
  std::unordered_map<std::string, OutboxItem> out;
  while (query->step()) {
    OutboxItem item = readOutboxRow(*query);
    // The id is copied out before the item is moved, because both are arguments of the same
    // emplace call.
    std::string id = item.message;
    out.emplace(std::move(id), std::move(item));
  }
  return out;
}

std::vector<OutboxItem> Messaging::failedOut() {
  Lease query =
      statement(std::string(kOutboxColumns) + "WHERE state = 'failed' ORDER BY rowid DESC");
  std::vector<OutboxItem> out;
  while (query->step()) out.push_back(readOutboxRow(*query));
  return out;
}

// The state test leaves rows that are not failed untouched, and an unknown id changes nothing. The
// count in `tries` is kept.
void Messaging::retryOut(std::string_view id) {
  Lease update = statement(
      "UPDATE _cv_outbox SET state = 'queued', next_at = ?, error = NULL WHERE message = ? AND "
      "state = 'failed'");
  update->bind(1, _app.ts()).bind(2, id);
  update->exec();
}

}  // namespace corvanta
