/*
 * Parses JSON with a nesting limit and with errors that carry a byte position, and reads typed
 * members out of objects. parseJson and tryParseJson share readJson, which runs the library's
 * reader through BoundedBuilder and turns a refusal into a JsonSyntaxError; the first throws it,
 * the second drops it. The require and optional readers look keys up through member and throw
 * JsonError on a wrong type, but the optional ones return nothing for a missing or null member.
 */
#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>

namespace base {

namespace detail {
// json_writer.cpp: nlohmann's dump output, written faster.
std::string writeJson(const Json& value, int indent);
}  // namespace detail

namespace {

// Builds the document through the library's own builder while counting the
// nesting, and keeps the first error with the position where the reader
// stopped instead of letting the library throw.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(Json& root) : _builder(root, false) {}

  bool null() { return _builder.null(); }
  bool boolean(bool value) { return _builder.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return _builder.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return _builder.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return _builder.number_float(value, text);
  }
  bool string(Json::string_t& value) { return _builder.string(value); }
  bool binary(Json::binary_t& value) { return _builder.binary(value); }
  // deeper() is asked first, so a bracket beyond the limit never reaches the library's builder,
  // and the false result stops the reader.
  bool start_object(std::size_t size) { return deeper() && _builder.start_object(size); }
  bool key(Json::string_t& value) { return _builder.key(value); }
  bool end_object() {
    --_depth;
    return _builder.end_object();
  }
  bool start_array(std::size_t size) { return deeper() && _builder.start_array(size); }
  bool end_array() {
    --_depth;
    return _builder.end_array();
  }
  // Returning false ends the parse, so at most one failure is recorded. The position is a count of
  // bytes read, which readJson later turns into a line and column.
  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    _failure = Failure{reasonOf(error.what()), position};
    return false;
  }

  // Stays true after a refusal, because the refused bracket has been counted and no closing
  // bracket follows to lower the depth.
  bool tooDeep() const { return _depth > kMaxJsonDepth; }
  struct Failure {
    std::string reason;
    std::size_t byte = 0;
  };
  const std::optional<Failure>& failure() const { return _failure; }

 private:
  // Counts before comparing: with a limit of 2, the third opening bracket makes the depth 3 and is
  // refused.
  bool deeper() { return ++_depth <= kMaxJsonDepth; }

  // The library's text without its "[json.exception.<kind>.<n>] " tag and,
  // for syntax errors, without its own "parse error at line L, column C: ".
  static std::string reasonOf(std::string_view what) {
    if (what.starts_with('[')) {
      if (auto close = what.find("] "); close != std::string_view::npos)
        what.remove_prefix(close + 2);
    }
    if (what.starts_with("parse error")) {
      if (auto colon = what.find(": "); colon != std::string_view::npos)
        what.remove_prefix(colon + 2);
    }
    return std::string(what);
  }

  nlohmann::detail::json_sax_dom_parser<Json> _builder;
  int _depth = 0;
  std::optional<Failure> _failure;
};

// Bytes up to and including the bracket that opens level kMaxJsonDepth + 1.
// The reader accepted everything before it, so strings end at their
// unescaped closing quote.
std::size_t tooDeepAt(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The result is a count, not an index: with a limit of 2, "[[[" stops at i = 2 and gives 3.
      if (++depth > kMaxJsonDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// An empty result means success, the reverse of the library's true. After a failure `out` may hold
// part of the document, which both callers throw away.
std::optional<JsonSyntaxError> readJson(std::string_view text, Json& out) {
  BoundedBuilder builder(out);
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  } catch (const Json::exception& error) {
    // The builder refuses without throwing; anything else from the library
    // is reported like a syntax error at the start.
    return JsonSyntaxError(error.what(), error.what(), 0);
  }
  // Tested before the recorded failure, because a refused bracket leaves none and would otherwise
  // be reported as "not JSON" at byte 0.
  if (builder.tooDeep()) {
    const std::string message = fmt::format("JSON is nested deeper than {} levels", kMaxJsonDepth);
    return JsonSyntaxError(message, message, tooDeepAt(text));
  }
  const auto failure = builder.failure().value_or(BoundedBuilder::Failure{"not JSON", 0});
  const TextPosition at = textPosition(text, failure.byte);
  return JsonSyntaxError(fmt::format("invalid JSON at byte {} (line {}, column {}): {}",
                                     failure.byte, at.line, at.column, failure.reason),
                         failure.reason, failure.byte);
}

}  // namespace

Json parseJson(std::string_view text) {
  Json value;
  if (auto error = readJson(text, value)) throw *error;
  return value;
}

std::optional<Json> tryParseJson(std::string_view text) {
  Json value;
  if (readJson(text, value)) return std::nullopt;
  return value;
}

TextPosition textPosition(std::string_view text, std::size_t bytes) {
  // An offset beyond the end is cut to the text's size, so substr and the counts below stay in
  // range.
  const std::string_view read = text.substr(0, std::min(bytes, text.size()));
  TextPosition at;
  at.line += static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const std::size_t lineStart = read.rfind('\n');
  // The column counts bytes, not characters, since the last newline read. For "ab\ncd" and 4
  // bytes, the newline is at 2 and the column is 4 - 2 - 1 = 1; with 3 bytes it is 0.
  at.column = lineStart == std::string_view::npos ? read.size() : read.size() - lineStart - 1;
  return at;
}

// A negative indent leaves out line breaks and the space after each colon. An indent of 0 in
// dumpPretty still breaks lines.
std::string dumpCompact(const Json& value) { return detail::writeJson(value, -1); }

std::string dumpPretty(const Json& value, int indent) { return detail::writeJson(value, indent); }

std::string jsonTypeName(const Json& value) {
  // Must come before is_number, which is true of integers as well; the library's own type_name
  // says "number" for both.
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  if (value.is_boolean()) return "boolean";
  return value.type_name();
}

namespace {

// Null means the key is missing, while a container of another type throws. The pointer leads into
// `object`, so it is valid only as long as that value lives and is not changed.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) throw JsonError(fmt::format("{}: the container is not an object", key));
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A fraction under the key "count" read as an integer gives "count: expected an integer, got
// number".
[[noreturn]] void wrongType(std::string_view key, const char* expected, const Json& got) {
  throw JsonError(fmt::format("{}: expected {}, got {}", key, expected, jsonTypeName(got)));
}

}  // namespace

// A member that holds null counts as present, so the typed readers below refuse it as a wrong type
// rather than as missing.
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

// Nothing is rounded: 3.0 is parsed as a floating-point number and refused, even though its value
// is whole.
std::int64_t requireInt(const Json& object, std::string_view key) {
  const Json& value = requireMember(object, key);
  if (!value.is_number_integer()) wrongType(key, "an integer", value);
  return value.get<std::int64_t>();
}

// Integers are accepted too and converted, so those beyond 2^53 may lose their last digits.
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

// Returns a reference into the container, as requireArray does, so the container must outlive its
// use.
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
  // Null has to be sorted out before the type test, which would throw for it.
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

// Takes integers as requireNumber does, so 2 comes back as 2.0.
std::optional<double> optionalNumber(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number()) wrongType(key, "a number", *value);
  return value->get<double>();
}

// Numbers and strings are not read as truth values: 1 or "true" throws.
std::optional<bool> optionalBool(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) wrongType(key, "a boolean", *value);
  return value->get<bool>();
}

}  // namespace base
