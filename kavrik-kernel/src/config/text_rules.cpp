#include "config/text_rules.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace kavrik::detail {
namespace {

// Reads "<n>" at the start of text; 0 when there is no number.
std::size_t leading_number(std::string_view text) {
  std::size_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Notes where the reader stopped and builds nothing. Used when the reader
// gave up with an error whose text carries no position (a number too large
// for a double).
class StopFinder final : public base::Json::json_sax_t {
 public:
  std::size_t stopped_at() const { return _stopped_at; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(base::Json::number_integer_t) override { return true; }
  bool number_unsigned(base::Json::number_unsigned_t) override { return true; }
  bool number_float(base::Json::number_float_t, const base::Json::string_t&) override {
    return true;
  }
  bool string(base::Json::string_t&) override { return true; }
  bool binary(base::Json::binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(base::Json::string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const base::Json::exception&) override {
    _stopped_at = position;
    return false;
  }

 private:
  std::size_t _stopped_at = 0;
};

// The reader's description without its "[json.exception...] " tag.
std::string_view without_tag(std::string_view what) {
  if (what.starts_with('[')) {
    if (std::size_t close = what.find("] "); close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
  }
  return what;
}

// The message with the line and column (as the reader counts them) where
// the reader stopped.
KernelError::Json positioned(std::string_view text, std::string_view message) {
  StopFinder finder;
  base::Json::sax_parse(text.begin(), text.end(), &finder);
  std::string_view read = text.substr(0, std::min(finder.stopped_at(), text.size()));
  KernelError::Json out;
  out.message = std::string(message);
  out.line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  std::size_t line_start = read.rfind('\n');
  out.column = line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1;
  return out;
}

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    // C1 controls (U+0080 to U+009F) are two bytes, C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_found(const base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::null:
      return "null";
    case base::Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case base::Json::value_t::number_float: {
      std::string number = value.dump();
      if (number.find_first_of(".eEn") == std::string::npos) {
        number += ".0";
      }
      return fmt::format("floating point `{}`", number);
    }
    case base::Json::value_t::string:
      return "string " + quote_text(value.get<std::string>());
    case base::Json::value_t::array:
      return "sequence";
    case base::Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  return text;
}

tl::expected<base::Json, KernelError::Json> parse_json_text(std::string_view text) {
  try {
    return base::Json::parse(text.begin(), text.end());
  } catch (const base::Json::parse_error& error) {
    // The reader's text reads "[json.exception...] parse error at line L,
    // column C: <description>"; the position is given apart.
    std::string_view what = error.what();
    KernelError::Json out;
    std::size_t line_at = what.find("at line ");
    std::size_t column_at = what.find(", column ");
    std::size_t description_at =
        what.find(": ", column_at == std::string_view::npos ? 0 : column_at);
    out.message = std::string(
        description_at == std::string_view::npos ? what : what.substr(description_at + 2));
    if (line_at != std::string_view::npos && column_at != std::string_view::npos) {
      out.line = leading_number(what.substr(line_at + 8));
      out.column = leading_number(what.substr(column_at + 9));
    }
    return tl::unexpected(std::move(out));
  } catch (const base::Json::exception& error) {
    // A number beyond the range of a double stops the reader just as a
    // syntax error does, but its exception is of another kind.
    return tl::unexpected(positioned(text, without_tag(error.what())));
  }
}

}  // namespace kavrik::detail
