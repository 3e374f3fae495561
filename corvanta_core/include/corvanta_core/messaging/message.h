#pragma once
// The values the messaging store answers: one stored message, one open
// delivery of the person's inbox, one row of the mail outbox; and the clock
// stamps and ids that messages and deliveries carry.
//
// Threading: plain values and pure functions (newId reads the clock and the
// system's random source).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "corvanta_core/word.h"

namespace corvanta {

// What a message is: a notice, a question and its answer, a note of a
// discussion, mail sent and received, a chat line.
enum class MessageKind : std::uint8_t { Notice, Ask, Answer, Note, Out, In, Chat, Unknown };

template <>
struct WordsOf<MessageKind> {
  static constexpr std::array<std::string_view, 7> kWords = {"notice", "ask", "answer", "note",
                                                             "out",    "in",  "chat"};
};

// Where a delivery stands; it only moves forward, in this order.
enum class DeliveryState : std::uint8_t { Unread, Read, Done, Unknown };

template <>
struct WordsOf<DeliveryState> {
  static constexpr std::array<std::string_view, 3> kWords = {"unread", "read", "done"};
};

// Where a row of the mail outbox stands: queued until a mail connection
// carries it out, then sent or failed.
enum class OutboxState : std::uint8_t { Queued, Sent, Failed, Unknown };

template <>
struct WordsOf<OutboxState> {
  static constexpr std::array<std::string_view, 3> kWords = {"queued", "sent", "failed"};
};

// One row of _cv_messages. `data` is the stored JSON object; an empty
// object when the column is NULL or does not hold a JSON object.
struct Message {
  std::string id;
  std::string thread;
  std::string hlc;
  std::string ts;
  std::string origin;
  std::string sender;
  std::string kind;
  std::optional<std::string> replyTo;
  std::string body;
  base::Json data = base::Json::object();
  std::optional<std::string> key;

  // "<kind> from <sender>: <body>".
  std::string text() const;
  // The stored kind read as a kind; Unknown for a word this version does
  // not know.
  MessageKind messageKind() const { return enumFromText<MessageKind>(kind); }
  bool operator==(const Message&) const = default;
};

// One delivery of the person's that is not done yet, with its message and
// the record its thread is about (both empty for the application thread or
// a record that no longer exists).
struct InboxItem {
  Message message;
  std::string state;
  std::optional<std::string> entity;
  std::optional<std::int64_t> record;

  DeliveryState deliveryState() const { return enumFromText<DeliveryState>(state); }
};

// One row of _cv_outbox.
struct OutboxItem {
  std::string message;
  std::string connector;
  std::string address;
  std::string state;
  std::int64_t tries = 0;
  std::optional<std::string> error;
  std::optional<base::WallTime> nextAt;
  std::optional<base::WallTime> sentAt;

  OutboxState outboxState() const { return enumFromText<OutboxState>(state); }
};

// A new UUID version 7: the clock's Unix milliseconds, then random bits.
std::string newId(const base::Clock& clock);
// "<millis, 15 digits>-<counter, 5 digits>-<origin>": compared as text,
// stamps order by milliseconds, then counter, then origin.
std::string hlcStamp(std::int64_t millis, std::int64_t counter, std::string_view origin);
// The stamp after `last` (none: nothing stored yet) at wall-clock `millis`:
// the wall clock with counter 0 once it has passed the last stamp, else the
// last stamp's milliseconds with its counter plus one.
std::string nextHlc(const std::optional<std::string>& last, std::int64_t millis,
                    std::string_view origin);

}  // namespace corvanta
