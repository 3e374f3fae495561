/*
 * Checks single JSON values against an expected kind and returns either the converted value or an
 * error text. The readers share invalid_type and invalid_value, which differ in meaning: the first
 * is for a wrong JSON kind, the second for the right kind with a content that can't be used.
 * Nothing is logged or thrown for a mismatch; the caller decides what to do with the text.
 */
#include "config/value_rules.h"

#include <fmt/format.h>

#include "kavrik_conversation/errors/text_rules.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik::detail {

tl::unexpected<std::string> invalid_type(const base::Json& found, std::string_view expected) {
  return tl::unexpected(
      fmt::format("invalid type: {}, expected {}", describe_found(found), expected));
}

tl::unexpected<std::string> invalid_value(const base::Json& found, std::string_view expected) {
  return tl::unexpected(
      fmt::format("invalid value: {}, expected {}", describe_found(found), expected));
}

Bound<std::string> read_string(const base::Json& value) {
  if (!value.is_string()) {
    return invalid_type(value, "a string");
  }
  return value.get<std::string>();
}

Bound<std::uint64_t> read_unsigned(const base::Json& value, std::string_view expected) {
  // Must come before the is_number_integer test, which is true for unsigned numbers as well. 5
  // passes, -5 is an invalid value, and 5.0 is a float and so an invalid type.
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer()) {
    // A negative whole number: the right kind, the wrong value.
    return invalid_value(value, expected);
  }
  return invalid_type(value, expected);
}

Bound<double> read_double(const base::Json& value, std::string_view expected) {
  if (!value.is_number()) {
    return invalid_type(value, expected);
  }
  // Integers pass too: 2 is read as 2.0.
  return value.get<double>();
}

Bound<bool> read_strict_bool(const base::Json& value) {
  if (!value.is_boolean()) {
    return invalid_type(value, "a boolean");
  }
  return value.get<bool>();
}

Bound<std::vector<std::string>> read_string_list(const base::Json& value) {
  if (!value.is_array()) {
    return invalid_type(value, "a sequence");
  }
  std::vector<std::string> out;
  for (const base::Json& element : value) {
    Bound<std::string> text = read_string(element);
    // The first bad element fails the whole list, and its error text is passed on without the
    // element's position.
    if (!text) {
      return tl::unexpected(text.error());
    }
    out.push_back(std::move(*text));
  }
  return out;
}

Bound<base::Json> read_object(const base::Json& value) {
  if (!value.is_object()) {
    return invalid_type(value, "a map");
  }
  return value;
}

Bound<std::size_t> read_word(const base::Json& value,
                             const std::array<std::string_view, 3>& words) {
  std::string word;
  if (value.is_string()) {
    word = value.get<std::string>();
  } else if (value.is_object()) {
    // Checked before begin() is used, because an empty object has no first member to look at.
    if (value.size() != 1) {
      return invalid_value(value, "map with a single key");
    }
    if (!value.begin().value().is_null()) {
      // The error describes the inner value: {"a": 1} reports integer `1`, not the map.
      return invalid_type(value.begin().value(), "unit variant");
    }
    word = value.begin().key();
  } else {
    return invalid_type(value, "string or map");
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (word == words[i]) {
      return i;
    }
  }
  return tl::unexpected(fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`", word,
                                    words[0], words[1], words[2]));
}

Bound<bool> read_lenient_bool(const base::Json& value) {
  if (value.is_null()) {
    return false;
  }
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number()) {
    // 0 and 0.0 give false, while 0.5 and -1 give true.
    return value.get<double>() != 0.0;
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (std::optional<bool> word = parse_bool_word(text)) {
      return *word;
    }
    return tl::unexpected("expected true or false, got " + quote_text(text));
  }
  return tl::unexpected("expected true or false, got " + base::dumpCompact(value));
}

}  // namespace kavrik::detail
