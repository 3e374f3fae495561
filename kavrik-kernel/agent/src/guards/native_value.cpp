// The value grammar of native call bodies: JSON-like objects, arrays, bare
// words and numbers, and strings either in JSON quotes or between two quote
// marks <|"|> with no escapes.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "guards/native_value.h"
#include "kavrik_agent/guards/leaked_calls.h"

namespace kavrik {
namespace {

// Recursive descent over a view of the text, which must outlive the reader. Each method moves pos_
// past what it accepts and does not go back on failure, so pos() has a meaning only after value()
// succeeded.
class NativeReader {
 public:
  NativeReader(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  std::optional<base::Json> value(int depth) {
    skip_space();
    if (at_end()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      // `depth` is the number of objects and arrays already open. The limit turns extreme nesting
      // into nullopt before the recursion can use up the stack.
      if (depth >= base::kMaxJsonDepth) return std::nullopt;
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (auto text = string()) return base::Json(std::move(*text));
    // A broken string must not be read on as a bare token. For "a"1 the string check fails with
    // pos_ already past the closing quote, and without this line bare() would return the number 1.
    if (failed_string_) return std::nullopt;
    return bare();
  }

  std::size_t pos() const { return pos_; }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_space() {
    while (!at_end() && is_json_space(text_[pos_])) ++pos_;
  }

  static bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  static bool is_bare_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
  }

  // Skips white space first, so callers need not do so between tokens. When another character
  // follows, that character stays unread and the next consume can test for it.
  bool consume(char c) {
    skip_space();
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Expects pos_ on the opening brace. A comma must be followed by another key, so {a:1,} fails in
  // key(). If a name comes twice, the later value replaces the earlier one.
  std::optional<base::Json> object(int depth) {
    ++pos_;
    base::Json result = base::Json::object();
    if (consume('}')) return result;
    while (true) {
      std::optional<std::string> name = key();
      if (!name || !consume(':')) return std::nullopt;
      std::optional<base::Json> member = value(depth);
      if (!member) return std::nullopt;
      result[*name] = std::move(*member);
      if (consume('}')) return result;
      if (!consume(',')) return std::nullopt;
    }
  }

  std::optional<base::Json> array(int depth) {
    ++pos_;
    base::Json result = base::Json::array();
    if (consume(']')) return result;
    while (true) {
      // After a comma this must find a value: in [1,] it meets the closing bracket, bare() reads
      // nothing and the whole array fails.
      std::optional<base::Json> element = value(depth);
      if (!element) return std::nullopt;
      result.push_back(std::move(*element));
      if (consume(']')) return result;
      if (!consume(',')) return std::nullopt;
    }
  }

  // Accepts either string form, or a bare name of letters, digits and underscores that does not
  // start with a digit: a_1 is a key, 1a is not. The casts to unsigned char are needed because the
  // character tests are undefined for negative values.
  std::optional<std::string> key() {
    skip_space();
    if (auto text = string()) return text;
    if (failed_string_ || at_end()) return std::nullopt;
    const std::size_t start = pos_;
    while (!at_end() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) != 0 || text_[pos_] == '_')) {
      ++pos_;
    }
    if (pos_ == start || std::isdigit(static_cast<unsigned char>(text_[start])) != 0) {
      return std::nullopt;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  // A string at the current position. nullopt with failed_string_ clear
  // when no string starts here.
  std::optional<std::string> string() {
    failed_string_ = false;
    if (at_end()) return std::nullopt;
    if (text_.substr(pos_).starts_with(kNativeQuoteMark)) {
      // Text between two marks is taken as it stands, so backslashes, quotes and line breaks
      // inside it are kept. The first mark after the opening one ends the string.
      const std::size_t begin = pos_ + kNativeQuoteMark.size();
      const std::size_t end = text_.find(kNativeQuoteMark, begin);
      if (end == std::string_view::npos) return fail_string();
      pos_ = end + kNativeQuoteMark.size();
      return std::string(text_.substr(begin, end - begin));
    }
    if (text_[pos_] != '"') return std::nullopt;
    // Finds the closing quote by stepping over each backslash together with the character after
    // it, so \" does not end the string. A backslash at the very end moves `end` past the text,
    // which is why the check below uses >=. The JSON parser then decodes the escapes.
    std::size_t end = pos_ + 1;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    if (end >= text_.size()) return fail_string();
    std::optional<base::Json> decoded = base::tryParseJson(text_.substr(pos_, end + 1 - pos_));
    if (!decoded || !decoded->is_string()) return fail_string();
    pos_ = end + 1;
    // What follows the closing quote must be white space, one of the listed JSON marks or the end
    // of the text. Otherwise the quote probably did not end the value, and the string is refused.
    if (!at_end() && !is_json_space(text_[pos_]) &&
        std::string_view("\",:[]{}").find(text_[pos_]) == std::string_view::npos) {
      return fail_string();
    }
    return decoded->get<std::string>();
  }

  std::optional<std::string> fail_string() {
    failed_string_ = true;
    return std::nullopt;
  }

  // Takes the longest run of bare characters and leaves its meaning to native_scalar, so an
  // unquoted word other than true, false, null or a number fails.
  std::optional<base::Json> bare() {
    const std::size_t start = pos_;
    while (!at_end() && is_bare_char(text_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return native_scalar(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  std::size_t pos_;
  bool failed_string_ = false;
};

}  // namespace

std::optional<base::Json> native_scalar(std::string_view token) {
  if (token == "true") return base::Json(true);
  if (token == "false") return base::Json(false);
  if (token == "null") return base::Json(nullptr);
  const char* begin = token.data();
  const char* end = token.data() + token.size();
  const char* digits = begin + (!token.empty() && token.front() == '+' ? 1 : 0);
  // std::from_chars takes a minus but no plus, so the plus is skipped by hand. Without this check
  // "+-5" would then be read as -5.
  if (digits != begin && digits != end && *digits == '-') return std::nullopt;
  std::int64_t whole = 0;
  auto [whole_end, whole_error] = std::from_chars(digits, end, whole);
  // The whole token must be used up. "12.5" stops at the dot and 9223372036854775808 is one too
  // large for 64 bits, so both go on to the floating-point reading below.
  if (whole_error == std::errc() && whole_end == end && digits != end) return base::Json(whole);
  double real = 0;
  auto [real_end, real_error] = std::from_chars(digits, end, real, std::chars_format::general);
  if (real_end != end || digits == end ||
      (real_error != std::errc() && real_error != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  // "1e999" is out of range, and from_chars also accepts "inf" and "nan". JSON has no number for
  // these, so they become null and not a failure.
  if (real_error == std::errc::result_out_of_range || !std::isfinite(real)) {
    return base::Json(nullptr);
  }
  return base::Json(real);
}

// Reads one value starting at `pos` and moves `pos` past it only on success, so after a failure
// the caller still has its old position. Text after the value is not checked here.
std::optional<base::Json> read_native_value(std::string_view text, std::size_t& pos) {
  NativeReader reader(text, pos);
  std::optional<base::Json> value = reader.value(0);
  if (value) pos = reader.pos();
  return value;
}

}  // namespace kavrik
