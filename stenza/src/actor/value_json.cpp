/*
 * Converts values between the journal's dynamic type and JSON by walking lists and maps
 * recursively. The way back does not restore each kind: date-times return as text and byte arrays
 * as lists of integers, so code that needs the original kind must convert it itself.
 */
#include "actor/value_json.h"

#include <cstdint>
#include <limits>

namespace stenza::detail {

base::Json toJson(const chronikel::Value& value) {
  using chronikel::ValueKind;
  switch (value.kind()) {
    case ValueKind::Null:
      return nullptr;
    case ValueKind::Bool:
      return value.asBool();
    case ValueKind::Int:
      return value.asInt();
    case ValueKind::Double:
      return value.asDouble();
    case ValueKind::Text:
      return value.asText();
    case ValueKind::DateTime:
      return value.asDateTime().toIso();
    case ValueKind::Bytes: {
      base::Json list = base::Json::array();
      // Each byte becomes a number from 0 to 255, so the bytes 1 and 255 give [1, 255].
      for (std::uint8_t byte : value.asBytes()) list.push_back(byte);
      return list;
    }
    case ValueKind::List: {
      base::Json list = base::Json::array();
      for (const chronikel::Value& item : value.asList()) list.push_back(toJson(item));
      return list;
    }
    case ValueKind::Map: {
      base::Json map = base::Json::object();
      for (const auto& [key, item] : value.asMap()) map[key] = toJson(item);
      return map;
    }
  }
  return nullptr;
}

chronikel::Value toValue(const base::Json& json) {
  switch (json.type()) {
    case base::Json::value_t::boolean:
      return json.get<bool>();
    case base::Json::value_t::number_integer:
      return json.get<std::int64_t>();
    case base::Json::value_t::number_unsigned: {
      const auto number = json.get<std::uint64_t>();
      // Journal integers are signed 64-bit, so a larger number would turn negative in the cast
      // below. As a real it keeps its size but may lose low digits: 18446744073709551615 becomes
      // 18446744073709551616.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<double>(number);
      }
      return static_cast<std::int64_t>(number);
    }
    case base::Json::value_t::number_float:
      return json.get<double>();
    case base::Json::value_t::string:
      return json.get_ref<const std::string&>();
    case base::Json::value_t::array: {
      chronikel::ValueList list;
      list.reserve(json.size());
      for (const base::Json& item : json) list.push_back(toValue(item));
      return list;
    }
    case base::Json::value_t::object: {
      chronikel::ValueMap map;
      map.reserve(json.size());
      for (const auto& [key, item] : json.items()) map.set(key, toValue(item));
      return map;
    }
    // Covers JSON null as well as the library's binary and discarded types, which have no
    // counterpart here and also become null.
    default:
      return nullptr;
  }
}

}  // namespace stenza::detail
