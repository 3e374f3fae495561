#pragma once
// JSON on nlohmann::ordered_json: key order is part of several file formats.
// Typed readers throw JsonError with a message naming the key and the type
// it should have; dumpCompact gives a byte-stable text.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

using Json = nlohmann::ordered_json;

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deepest nesting of arrays and objects that the parsers accept.
inline constexpr int kMaxJsonDepth = 512;

// Parses text; throws JsonError with the position on malformed or truncated
// text, and for a document nested deeper than kMaxJsonDepth.
Json parseJson(std::string_view text);
// Parses text; nullopt on any error.
std::optional<Json> tryParseJson(std::string_view text);

// Compact text, no spaces, keys in stored order, invalid UTF-8 replaced.
std::string dumpCompact(const Json& value);
// Pretty text with two-space indent, as the JSON files are written.
std::string dumpPretty(const Json& value, int indent = 2);

// Name of a JSON value's type as used in error texts: "string", "number",
// "integer", "boolean", "object", "array", "null".
std::string jsonTypeName(const Json& value);

// Required members: throw JsonError "<key>: missing" / "<key>: expected a string".
const Json& requireMember(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
std::int64_t requireInt(const Json& object, std::string_view key);
double requireNumber(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
const Json& requireObject(const Json& object, std::string_view key);
const Json& requireArray(const Json& object, std::string_view key);

// Optional members: absent or null give nullopt; a wrong type throws JsonError.
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key);
std::optional<double> optionalNumber(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

}  // namespace base
