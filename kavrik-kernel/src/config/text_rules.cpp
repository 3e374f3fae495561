#include "config/text_rules.h"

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

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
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
  }
}

}  // namespace kavrik::detail
