#pragma once
// JSON on nlohmann::ordered_json: key order is part of several file formats.
// Typed readers throw JsonError with a message naming the key and the type
// it should have; dumpCompact gives a byte-stable text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace base {

using Json = nlohmann::ordered_json;

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that is not a JSON document we accept: malformed or truncated, a
// number beyond the range of a double, or nesting deeper than kMaxJsonDepth.
class JsonSyntaxError : public JsonError {
 public:
  JsonSyntaxError(const std::string& what, std::string reason, std::size_t byte)
      : JsonError(what), _reason(std::move(reason)), _byte(byte) {}

  // Why the reader stopped, without the position
  // ("number overflow parsing '1e400'").
  const std::string& reason() const noexcept { return _reason; }
  // How many bytes of the text had been read when the reader stopped; the
  // last of them is the one that failed.
  std::size_t byte() const noexcept { return _byte; }

 private:
  std::string _reason;
  std::size_t _byte;
};

// Deepest nesting of arrays and objects that the parsers accept.
inline constexpr int kMaxJsonDepth = 512;

// Parses text. Every failure of the JSON library (syntax, a number beyond a
// double's range) and a document nested deeper than kMaxJsonDepth throws
// JsonSyntaxError: "invalid JSON at byte <n> (line <l>, column <c>): <reason>",
// or "JSON is nested deeper than 512 levels". Nesting is refused while the
// text is read, since copying and writing values recurse once per level.
Json parseJson(std::string_view text);
// Parses text; nullopt on any error.
std::optional<Json> tryParseJson(std::string_view text);

// Line (from 1) and column (bytes after the line's last newline) that
// `bytes` read bytes of text reach: where a JsonSyntaxError points.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
TextPosition textPosition(std::string_view text, std::size_t bytes);

// Compact text, no spaces, keys in stored order, invalid UTF-8 replaced.
std::string dumpCompact(const Json& value);
// Pretty text with two-space indent, as the JSON files are written.
std::string dumpPretty(const Json& value, int indent = 2);
// Appends the text as a JSON string in quotes, escaped as dumpCompact writes
// strings (invalid UTF-8 replaced): for writers that build JSON text by hand.
void appendJsonString(std::string& out, std::string_view text);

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
