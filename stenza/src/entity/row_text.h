/*
 * Builds both forms side by side: chained field calls pick an overload by value type, and these
 * pass the shown text and the JSON value to add.
 */
#pragma once
// The text and JSON forms of row records: "Record(field: value, ...)" and an
// object keyed by field name with date-times as milliseconds since the epoch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"

namespace stenza::detail {

class RowText {
 public:
  explicit RowText(std::string_view record) : _text(std::string(record) + "(") {}

  RowText& field(std::string_view name, const std::string& value) {
    return add(name, value, value);
  }
  RowText& field(std::string_view name, std::int64_t value) {
    return add(name, std::to_string(value), value);
  }
  // A character pointer would also convert to bool and land here, so text must be passed as
  // std::string.
  RowText& field(std::string_view name, bool value) {
    return add(name, value ? "true" : "false", value);
  }
  RowText& field(std::string_view name, base::WallTime value) {
    return add(name, dateText(value), base::toUnixMillis(value));
  }
  template <typename T>
  RowText& field(std::string_view name, const std::optional<T>& value) {
    // An empty optional still appears, as null in both forms, so the set of keys does not depend
    // on the data.
    if (value) return field(name, *value);
    return add(name, "null", nullptr);
  }

  std::string text() const { return _text + ")"; }
  const base::Json& json() const { return _json; }

 private:
  // Text shows local time in whole seconds with a constant ".000"; the JSON value comes from
  // toUnixMillis.
  static std::string dateText(base::WallTime value) {
    return base::formatLocal(value, "%Y-%m-%d %H:%M:%S") + ".000";
  }
  // Adding id a and then n 2 gives "id: a, n: 2". A repeated name would appear twice in the text
  // but keep only its last value in the JSON.
  RowText& add(std::string_view name, const std::string& shown, base::Json value) {
    if (!_first) _text += ", ";
    _first = false;
    _text += std::string(name) + ": " + shown;
    _json[std::string(name)] = std::move(value);
    return *this;
  }

  std::string _text;
  base::Json _json = base::Json::object();
  bool _first = true;
};

}  // namespace stenza::detail
