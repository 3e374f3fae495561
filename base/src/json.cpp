#include "base/json.h"

#include <fmt/format.h>

namespace base {

namespace detail {
// json_writer.cpp: nlohmann's dump output, written faster.
std::string writeJson(const Json& value, int indent);
}  // namespace detail

namespace {

// Copying and writing JSON values recurse once per level, so a document from
// outside is refused while it is read once it nests too deeply.
bool boundedDepth(int depth, Json::parse_event_t, Json&) {
  if (depth > kMaxJsonDepth)
    throw JsonError(fmt::format("JSON is nested deeper than {} levels", kMaxJsonDepth));
  return true;
}

}  // namespace

Json parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end(), boundedDepth);
  } catch (const Json::parse_error& e) {
    throw JsonError(fmt::format("invalid JSON at byte {}: {}", e.byte, e.what()));
  }
}

std::optional<Json> tryParseJson(std::string_view text) {
  try {
    Json value = Json::parse(text.begin(), text.end(), boundedDepth, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::string dumpCompact(const Json& value) { return detail::writeJson(value, -1); }

std::string dumpPretty(const Json& value, int indent) { return detail::writeJson(value, indent); }

std::string jsonTypeName(const Json& value) {
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  if (value.is_boolean()) return "boolean";
  return value.type_name();
}

namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) throw JsonError(fmt::format("{}: the container is not an object", key));
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

[[noreturn]] void wrongType(std::string_view key, const char* expected, const Json& got) {
  throw JsonError(fmt::format("{}: expected {}, got {}", key, expected, jsonTypeName(got)));
}

}  // namespace

const Json& requireMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) throw JsonError(fmt::format("{}: missing", key));
  return *value;
}

std::string requireString(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_string()) wrongType(key, "a string", value);
  return value.get<std::string>();
}

std::int64_t requireInt(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_number_integer()) wrongType(key, "an integer", value);
  return value.get<std::int64_t>();
}

double requireNumber(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_number()) wrongType(key, "a number", value);
  return value.get<double>();
}

bool requireBool(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_boolean()) wrongType(key, "a boolean", value);
  return value.get<bool>();
}

const Json& requireObject(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_object()) wrongType(key, "an object", value);
  return value;
}

const Json& requireArray(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_array()) wrongType(key, "an array", value);
  return value;
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) wrongType(key, "a string", *value);
  return value->get<std::string>();
}

std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number_integer()) wrongType(key, "an integer", *value);
  return value->get<std::int64_t>();
}

std::optional<double> optionalNumber(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number()) wrongType(key, "a number", *value);
  return value->get<double>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) wrongType(key, "a boolean", *value);
  return value->get<bool>();
}

}  // namespace base
