/*
 * Holds the text rules that error messages share: quoting with escapes, naming a JSON value by its
 * kind, dropping trailing slashes, and parsing JSON with a syntax error reported by line and
 * column. quote_text also serves describe_found for string values.
 */
#include "kavrik_conversation/errors/text_rules.h"

#include <fmt/format.h>

namespace kavrik::detail {

std::string quote_text(std::string_view text, char quote) {
  std::string out(1, quote);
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
        // Only the quote in use is escaped, so an apostrophe inside double quotes stays as it is.
        // Bytes from 0x80 up pass unchanged, which keeps other UTF-8 text readable.
        if (c == quote) {
          out.push_back('\\');
          out.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back(quote);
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
      // Keeps a float distinct from an integer: "3" would become "3.0". The n spares "null", which
      // the JSON library writes for NaN and infinity.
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
    return base::parseJson(text);
  } catch (const base::JsonSyntaxError& error) {
    // The exception carries a byte offset, so the same text is needed to work out the line and
    // column.
    const base::TextPosition at = base::textPosition(text, error.byte());
    return tl::unexpected(KernelError::Json{error.reason(), at.line, at.column});
  }
}

}  // namespace kavrik::detail
