// Message values, ids and hybrid clock stamps.

#include "corvanta_core/messaging/message.h"

#include <charconv>

#include <fmt/format.h>

#include "base/uuid.h"
#include "messaging/message_row.h"

namespace corvanta {
namespace {

// The leading decimal integer of the text; 0 when it has none.
std::int64_t hlcNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text must be a number to its end: "12x" gives 0, and so do an empty text and a number too
  // large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// A null column, text that does not parse and JSON of another type all become an empty object, so
// message.data is an object for every row read.
base::Json messageData(const base::Statement& row, int column) {
  if (row.isNull(column)) return base::Json::object();
  std::optional<base::Json> data = base::tryParseJson(row.getTextView(column));
  if (!data || !data->is_object()) return base::Json::object();
  return std::move(*data);
}

}  // namespace

std::string Message::text() const { return kind + " from " + sender + ": " + body; }

std::string newId(const base::Clock& clock) { return base::uuidV7(clock); }

// Zero padding makes text order equal number order, which max(hlc) and ORDER BY hlc rely on as
// long as the numbers fit 15 and 5 digits. Millis 1700000000000 with counter 3 begins
// "001700000000000-00003-".
std::string hlcStamp(std::int64_t millis, std::int64_t counter, std::string_view origin) {
  return fmt::format("{:015}-{:05}-{}", millis, counter, origin);
}

// The result sorts after `last` even if the clock stands still or runs back. With 100 millis and
// counter 2 stored, a clock at 100 or 90 gives 100 and 3, while a clock at 101 gives 101 and 0.
std::string nextHlc(const std::optional<std::string>& last, std::int64_t millis,
                    std::string_view origin) {
  if (!last) return hlcStamp(millis, 0, origin);
  const std::string_view text = *last;
  const std::size_t first = text.find('-');
  const std::int64_t storedMillis = hlcNumber(text.substr(0, first));
  std::int64_t storedCounter = 0;
  if (first != std::string_view::npos) {
    const std::string_view rest = text.substr(first + 1);
    // Only the part up to the second dash is the counter; the origin behind it may contain dashes
    // of its own.
    storedCounter = hlcNumber(rest.substr(0, rest.find('-')));
  }
  if (storedMillis < millis) return hlcStamp(millis, 0, origin);
  return hlcStamp(storedMillis, storedCounter + 1, origin);
}

namespace detail {

Message readMessageRow(const base::Statement& row) {
  Message message;
  message.id = row.getText(0);
  message.thread = row.getText(1);
  message.hlc = row.getText(2);
  message.ts = row.getText(3);
  message.origin = row.getText(4);
  message.sender = row.getText(5);
  message.kind = row.getText(6);
  message.replyTo = row.getOptionalText(7);
  message.body = row.getText(8);
  message.data = messageData(row, 9);
  message.key = row.getOptionalText(10);
  return message;
}

}  // namespace detail
}  // namespace corvanta
