/*
 * Writes and reads the keys of workflow events in the journal's value maps. The writer turns typed
 * fields into plain values and leaves out optional ones that are unset; the reader looks each key
 * up, checks its kind and converts it back. Most mismatches go through fail, which throws
 * FormatError, while map and kind fall back to a default instead. The reader only borrows its map
 * and type name, so both must outlive it.
 */
#include "actor/event_map.h"

#include <cmath>

#include "chronikel/json_values.h"
#include "stenza/errors.h"

namespace stenza::detail {
namespace {

// A null pointer stands for a missing key, which error messages report as "null".
std::string kindOf(const chronikel::Value* value) {
  return value == nullptr ? "null" : std::string(chronikel::kindName(value->kind()));
}

std::optional<std::int64_t> numberAt(const chronikel::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->isInt()) return value->asInt();
  // NaN and the infinities count as no number, so integer rejects them. Other reals lose their
  // fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
  if (value->isDouble() && std::isfinite(value->asDouble())) {
    return static_cast<std::int64_t>(std::trunc(value->asDouble()));
  }
  return std::nullopt;
}

chronikel::DateTime parseTime(const std::string& text) {
  std::optional<chronikel::DateTime> time = chronikel::DateTime::parseIso(text);
  if (!time) throw FormatError("Invalid date format: " + text);
  return *time;
}

}  // namespace

void EventMapWriter::optionalText(const char* key, const std::optional<std::string>& value) {
  if (value) _map.set(key, *value);
}

// The pointer is dereferenced unchecked, so it must not be null; an empty object is the way to
// write no data. EventMapReader::map keeps to this by returning a non-null pointer in each case.
void EventMapWriter::map(const char* key, const JsonPtr& value) {
  _map.set(key, chronikel::jsonToValue(*value));
}

void EventMapWriter::texts(const char* key, const std::vector<std::string>& values) {
  chronikel::ValueList list;
  list.reserve(values.size());
  for (const std::string& value : values) list.emplace_back(value);
  _map.set(key, std::move(list));
}

void EventMapWriter::kind(const char* key, FailureKind value) {
  _map.set(key, std::string(toString(value)));
}

void EventMapWriter::optionalTime(const char* key,
                                  const std::optional<chronikel::DateTime>& value) {
  if (value) time(key, *value);
}

// Anything below a millisecond is dropped: 1999 microseconds are stored as 1, which
// EventMapReader::delay reads back as 1000 microseconds.
void EventMapWriter::delay(const char* key, std::chrono::microseconds value) {
  _map.set(key, static_cast<std::int64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(value).count()));
}

// Does not return, so callers may dereference the value straight after a failed check has called
// it.
void EventMapReader::fail(std::string_view key, std::string_view expected,
                          const chronikel::Value* value) const {
  throw FormatError(std::string(_type) + " \"" + std::string(key) + "\" must be " +
                    std::string(expected) + ", got " + kindOf(value));
}

// A missing or null eventId or metadata leaves the field at its default, but the timestamp is
// required: a missing one ends in the FormatError below.
chronikel::Event::Fields EventMapReader::base() const {
  chronikel::Event::Fields fields;
  const chronikel::Value* id = _map.find("eventId");
  if (id != nullptr && !id->isNull()) {
    if (!id->isText()) fail("eventId", "text or null", id);
    fields.eventId = id->asText();
  }
  const chronikel::Value* stamp = _map.find("timestamp");
  if (stamp != nullptr && stamp->isDateTime()) {
    fields.timestamp = stamp->asDateTime();
  } else if (stamp != nullptr && stamp->isText()) {
    fields.timestamp = parseTime(stamp->asText());
  } else if (stamp != nullptr && stamp->isInt()) {
    // Epoch milliseconds are scaled to microseconds, so 1500 becomes 1500000.
    fields.timestamp = chronikel::DateTime(stamp->asInt() * 1000, false);
  } else {
    throw FormatError("unexpected timestamp shape: " + kindOf(stamp));
  }
  const chronikel::Value* metadata = _map.find("metadata");
  if (metadata != nullptr && !metadata->isNull()) {
    if (!metadata->isMap()) fail("metadata", "a map or null", metadata);
    fields.metadata = metadata->asMap();
  }
  return fields;
}

std::string EventMapReader::text(std::string_view key) const {
  const chronikel::Value* value = _map.find(key);
  if (value == nullptr || !value->isText()) fail(key, "text", value);
  return value->asText();
}

std::optional<std::string> EventMapReader::optionalText(std::string_view key) const {
  const chronikel::Value* value = _map.find(key);
  if (value == nullptr || value->isNull()) return std::nullopt;
  if (!value->isText()) fail(key, "text or null", value);
  return value->asText();
}

std::int64_t EventMapReader::integer(std::string_view key) const {
  const chronikel::Value* value = _map.find(key);
  std::optional<std::int64_t> number = numberAt(value);
  if (!number) fail(key, "a number", value);
  return *number;
}

std::int64_t EventMapReader::optionalInteger(std::string_view key) const {
  const chronikel::Value* value = _map.find(key);
  if (value == nullptr || value->isNull()) return 0;
  // Going through integer means that a value that is present but not a number still throws; only a
  // missing or null one counts as 0.
  return integer(key);
}

// The lenient reader: a missing key or a value of another kind gives an empty object, so callers
// can dereference the result without a check.
JsonPtr EventMapReader::map(std::string_view key) const {
  const chronikel::Value* value = _map.find(key);
  if (value == nullptr || !value->isMap()) {
    return std::make_shared<const base::Json>(base::Json::object());
  }
  return std::make_shared<const base::Json>(chronikel::valueToJson(*value));
}

std::vector<std::string> EventMapReader::texts(std::string_view key) const {
  const chronikel::Value* value = _map.find(key);
  if (value == nullptr || !value->isList()) fail(key, "a list of texts", value);
  std::vector<std::string> items;
  items.reserve(value->asList().size());
  for (const chronikel::Value& item : value->asList()) {
    // One element that is not text rejects the whole list, and the message names the kind of that
    // element, not of the list.
    if (!item.isText()) fail(key, "a list of texts", &item);
    items.push_back(item.asText());
  }
  return items;
}

std::vector<std::string> EventMapReader::optionalTexts(std::string_view key) const {
  const chronikel::Value* value = _map.find(key);
  if (value == nullptr || value->isNull()) return {};
  return texts(key);
}

// Does not throw for an unknown name. A missing key or a name outside the failure kind table reads
// as internal, which couldBeTransient counts as worth retrying.
FailureKind EventMapReader::kind(std::string_view key) const {
  const chronikel::Value* value = _map.find(key);
  if (value == nullptr) return FailureKind::internal;
  return failureKindByName(value->toString()).value_or(FailureKind::internal);
}

// Accepts ISO text only, the form EventMapWriter::time writes; the other shapes that base allows
// for "timestamp" fail here.
chronikel::DateTime EventMapReader::time(std::string_view key) const {
  return parseTime(text(key));
}

std::optional<chronikel::DateTime> EventMapReader::optionalTime(std::string_view key) const {
  std::optional<std::string> value = optionalText(key);
  if (!value) return std::nullopt;
  return parseTime(*value);
}

std::chrono::microseconds EventMapReader::delay(std::string_view key) const {
  return std::chrono::milliseconds(integer(key));
}

}  // namespace stenza::detail
