#pragma once
// Readers of single JSON values for the settings file. Each gives the value or
// the error text that the file's warnings quote ("invalid type: <found>,
// expected <expected>", "unknown variant `<word>`, expected one of ...").
//
// Threading: pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

namespace kavrik::detail {

template <typename T>
using Bound = tl::expected<T, std::string>;

tl::unexpected<std::string> invalid_type(const base::Json& found, std::string_view expected);
tl::unexpected<std::string> invalid_value(const base::Json& found, std::string_view expected);

Bound<std::string> read_string(const base::Json& value);
Bound<std::uint64_t> read_unsigned(const base::Json& value, std::string_view expected);
Bound<double> read_double(const base::Json& value, std::string_view expected);
Bound<bool> read_strict_bool(const base::Json& value);
Bound<std::vector<std::string>> read_string_list(const base::Json& value);
// An object of any members; "a map" otherwise.
Bound<base::Json> read_object(const base::Json& value);

// One of three words, exactly as written (case-sensitive), or the one-key
// object {"<word>": null}; the result is the word's index.
Bound<std::size_t> read_word(const base::Json& value, const std::array<std::string_view, 3>& words);
// The same word as the value of an enum whose values follow the words' order.
template <typename Enum>
Bound<Enum> read_enum(const base::Json& value, const std::array<std::string_view, 3>& words) {
  return read_word(value, words).map([](std::size_t index) { return static_cast<Enum>(index); });
}

// A yes/no setting: null false, true/false, a number (true unless zero), or a
// yes/no word; any other string or an array or object is an error.
Bound<bool> read_lenient_bool(const base::Json& value);

// Moves a read value into out (a T or an optional T); the error text when
// the read failed.
template <typename T, typename Target>
std::optional<std::string> store(Bound<T> bound, Target& out) {
  if (!bound) {
    return bound.error();
  }
  out = std::move(*bound);
  return std::nullopt;
}

}  // namespace kavrik::detail
