#pragma once
// Writing and reading the own keys of workflow events. The writer appends
// keys in call order (optional values only when set); the reader checks
// each key's kind and fails with FormatError naming the event type and the
// first bad key.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chronikel/event.h"
#include "chronikel/value.h"
#include "stenza/failure_kind.h"
#include "stenza/workflow_state.h"

namespace stenza::detail {

class EventMapWriter {
 public:
  explicit EventMapWriter(chronikel::ValueMap base) : _map(std::move(base)) {}

  void text(const char* key, const std::string& value) { _map.set(key, value); }
  void optionalText(const char* key, const std::optional<std::string>& value);
  void integer(const char* key, std::int64_t value) { _map.set(key, value); }
  void map(const char* key, const JsonPtr& value);
  void texts(const char* key, const std::vector<std::string>& values);
  void kind(const char* key, FailureKind value);
  void time(const char* key, const chronikel::DateTime& value) { _map.set(key, value.toIso()); }
  void optionalTime(const char* key, const std::optional<chronikel::DateTime>& value);
  // Whole milliseconds.
  void delay(const char* key, std::chrono::microseconds value);
  chronikel::ValueMap take() { return std::move(_map); }

 private:
  chronikel::ValueMap _map;
};

class EventMapReader {
 public:
  EventMapReader(const chronikel::ValueMap& map, std::string_view type) : _map(map), _type(type) {}

  // "eventId" (text, or null for a fresh id), "timestamp" (a date-time,
  // ISO text or epoch milliseconds) and "metadata" (a map, or null).
  chronikel::Event::Fields base() const;
  std::string text(std::string_view key) const;
  std::optional<std::string> optionalText(std::string_view key) const;
  // A number, truncated.
  std::int64_t integer(std::string_view key) const;
  // 0 when missing or null.
  std::int64_t optionalInteger(std::string_view key) const;
  // An empty object for anything but a map.
  JsonPtr map(std::string_view key) const;
  // A list whose elements are all text.
  std::vector<std::string> texts(std::string_view key) const;
  // Empty when missing or null.
  std::vector<std::string> optionalTexts(std::string_view key) const;
  // The kind named by the value's text form; internal for any other.
  FailureKind kind(std::string_view key) const;
  chronikel::DateTime time(std::string_view key) const;
  std::optional<chronikel::DateTime> optionalTime(std::string_view key) const;
  std::chrono::microseconds delay(std::string_view key) const;

 private:
  [[noreturn]] void fail(std::string_view key, std::string_view expected,
                         const chronikel::Value* value) const;

  const chronikel::ValueMap& _map;
  std::string_view _type;
};

}  // namespace stenza::detail
