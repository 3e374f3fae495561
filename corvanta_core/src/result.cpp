/*
 * Reads a yes or no out of loosely typed JSON, and writes an operation with its arguments as one
 * line of text, such as op(limit=5).
 */
#include "corvanta_core/result.h"

#include <array>

#include "base/text.h"

namespace corvanta {

std::optional<bool> parseBool(const base::Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>();
  // Any number but zero is true, so 2 gives true, while the text "2" is in neither word list and
  // gives nothing.
  if (value.is_number()) return value.get<double>() != 0.0;
  const std::string text = base::asciiLower(
      base::trim(value.is_string() ? value.get<std::string>() : base::dumpCompact(value)));
  constexpr std::array<std::string_view, 5> yes = {"true", "yes", "y", "1", "on"};
  constexpr std::array<std::string_view, 5> no = {"false", "no", "n", "0", "off"};
  for (std::string_view word : yes) {
    if (text == word) return true;
  }
  for (std::string_view word : no) {
    if (text == word) return false;
  }
  return std::nullopt;
}

std::string call(std::string_view op, const base::Json& args) {
  std::string out(op);
  out.push_back('(');
  bool first = true;
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      // A null argument is left out; `first` changes only after this test, so a leading null
      // brings no stray comma.
      if (value.is_null()) continue;
      if (!first) out.append(", ");
      first = false;
      out.append(key).push_back('=');
      out.append(base::dumpCompact(value));
    }
  }
  out.push_back(')');
  return out;
}

}  // namespace corvanta
