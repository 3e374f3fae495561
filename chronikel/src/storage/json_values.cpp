/*
 * Converts Values to JSON and back by recursing through lists and maps, passing depth + 1 for each
 * item. Each direction has its own depth limit and its own exception for passing it, which bounds
 * the recursion. valueToJson() and jsonToValue() are the entry points outside the detail namespace
 * and start at the default depth of 0.
 */
#include "storage/json_values.h"

#include "chronikel/json_values.h"

#include <cmath>

#include "chronikel/cbor_item.h"
#include "chronikel/exceptions.h"
#include "chronikel/limits.h"

namespace chronikel::detail {

base::Json toJson(const Value& value, int depth) {
  // Scalars count as a level too: were the limit 2, [[1]] would pass with the 1 at depth 2, and
  // [[[1]]] would fail on the 1 at depth 3.
  if (depth > kMaxEncodeDepth) {
    throw InvalidStateError("JSON conversion exceeded maximum depth of " +
                            std::to_string(kMaxEncodeDepth));
  }
  switch (value.kind()) {
    case ValueKind::Null:
      return nullptr;
    case ValueKind::Bool:
      return value.asBool();
    case ValueKind::Int:
      return value.asInt();
    case ValueKind::Double:
      // JSON has no number syntax for these, so the value could not be read back.
      if (!std::isfinite(value.asDouble())) {
        throw InvalidArgumentError("Converting object to an encodable object failed: " +
                                   value.toString());
      }
      return value.asDouble();
    case ValueKind::Text:
      return value.asText();
    case ValueKind::Bytes:
      return base::Json(value.asBytes());
    case ValueKind::DateTime:
      throw InvalidArgumentError("Converting object to an encodable object failed: DateTime");
    case ValueKind::List: {
      base::Json array = base::Json::array();
      for (const Value& item : value.asList()) array.push_back(toJson(item, depth + 1));
      return array;
    }
    case ValueKind::Map: {
      base::Json object = base::Json::object();
      for (const auto& [key, item] : value.asMap()) object[key] = toJson(item, depth + 1);
      return object;
    }
  }
  // Each case above returns or throws; this covers a kind without a case.
  return nullptr;
}

Value fromJson(const base::Json& json, int depth) {
  if (depth > kMaxDecodeNesting) {
    throw InvalidArgumentError("JSON state nested deeper than " +
                               std::to_string(kMaxDecodeNesting));
  }
  switch (json.type()) {
    case base::Json::value_t::null:
    case base::Json::value_t::discarded:
      return Value();
    case base::Json::value_t::boolean:
      return json.get<bool>();
    case base::Json::value_t::number_integer:
      return json.get<std::int64_t>();
    case base::Json::value_t::number_unsigned: {
      const auto value = json.get<std::uint64_t>();
      // Int is signed 64-bit: 9223372036854775807 stays an Int, while 9223372036854775808 becomes
      // a Double, which may lose the low digits of numbers that large.
      if (value > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<double>(value);
      return static_cast<std::int64_t>(value);
    }
    case base::Json::value_t::number_float:
      return json.get<double>();
    case base::Json::value_t::string:
      return json.get<std::string>();
    case base::Json::value_t::binary:
      return Bytes(json.get_binary().begin(), json.get_binary().end());
    case base::Json::value_t::array: {
      ValueList list;
      list.reserve(json.size());
      for (const base::Json& item : json) list.push_back(fromJson(item, depth + 1));
      return list;
    }
    case base::Json::value_t::object: {
      ValueMap map;
      map.reserve(json.size());
      for (const auto& [key, item] : json.items()) map.set(key, fromJson(item, depth + 1));
      return map;
    }
  }
  return Value();
}

}  // namespace chronikel::detail

namespace chronikel {

base::Json valueToJson(const Value& value) { return detail::toJson(value); }

Value jsonToValue(const base::Json& json) { return detail::fromJson(json); }

}  // namespace chronikel
