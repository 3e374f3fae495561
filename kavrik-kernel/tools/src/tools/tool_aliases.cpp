/*
 * Lets calls written for other conventions fit the built-in tools, by translating alias names and
 * by converting arguments that arrive in the wrong JSON form. coerce_arguments looks up the
 * declared type of each parameter and has coerce_value rewrite the argument in place, stopping at
 * the first one it must refuse. It does not call canonical_tool_name, so translating the name is a
 * separate step for the caller.
 */
#include "kavrik_tools/tools/tool_aliases.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

#include <base/text.h>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/tool_base/tool_definitions.h"
#include "kavrik_tools/tool_base/tool_table.h"

namespace kavrik {
namespace {

// The declared parameter types of a built-in tool; edit_file's `all` flag
// is read by the intake although its definition does not offer it.
std::optional<std::map<std::string, std::string>> declared_types(std::string_view tool) {
  const auto& index = builtin_tool_index();
  const auto found = index.find(tool);
  if (found == index.end()) {
    return std::nullopt;
  }
  std::optional<ToolParameterTypes> types = tool_parameter_types(found->second);
  if (!types) {
    return std::nullopt;
  }
  if (is_tool(tool, ToolName::edit_file)) {
    types->types["all"] = "boolean";
  }
  return std::move(types->types);
}

bool all_digits_or_underscores(std::string_view text) {
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '_') {
      return false;
    }
  }
  return true;
}

std::string without_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') {
      out += c;
    }
  }
  return out;
}

// The number a string stands for; none when it is not one. A fraction too
// large for a double reads as null.
std::optional<base::Json> read_number_text(std::string_view text) {
  // For "-1_000" the sign is taken off, the underscores are removed and -1000 results. The whole
  // part must start with a digit, so ".5" and "_1" are no numbers, and neither are "1." and "1e5".
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Without a dot, `dot` is npos and `whole` takes all of the rest.
  const std::size_t dot = rest.find('.');
  const std::string_view whole = rest.substr(0, dot);
  if (whole.empty() || whole.front() < '0' || whole.front() > '9' ||
      !all_digits_or_underscores(whole)) {
    return std::nullopt;
  }
  if (dot != std::string_view::npos) {
    const std::string_view fraction = rest.substr(dot + 1);
    if (fraction.empty() || !all_digits_or_underscores(fraction)) {
      return std::nullopt;
    }
    const std::string digits =
        (negative ? "-" : "") + without_underscores(whole) + "." + without_underscores(fraction);
    const double value = std::strtod(digits.c_str(), nullptr);
    if (!std::isfinite(value)) {
      return base::Json(nullptr);
    }
    return base::Json(value);
  }
  const std::string digits = without_underscores(whole);
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // from_chars reports an error when the digits exceed 64 bits, so an oversized integer is refused
  // rather than wrapped.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  constexpr auto kMaxPositive =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    // Positive integers are held to the signed range although the unsigned type could store more:
    // 9223372036854775807 passes and 9223372036854775808 does not.
    if (magnitude > kMaxPositive) {
      return std::nullopt;
    }
    return base::Json(magnitude);
  }
  // The negative range reaches one further, so -9223372036854775808 is still accepted.
  if (magnitude > kMaxPositive + 1) {
    return std::nullopt;
  }
  // "-0" becomes the same unsigned zero as "0".
  if (magnitude == 0) {
    return base::Json(std::uint64_t{0});
  }
  // Two's complement of the magnitude: covers INT64_MIN without overflow.
  return base::Json(static_cast<std::int64_t>(~magnitude + 1));
}

std::string coercion_error(std::string_view tool, std::string_view param, std::string_view type,
                           std::string_view trimmed) {
  std::string text = "[tool error: ";
  text += tool;
  text += " argument ";
  text += param;
  text += " must be of type ";
  text += type;
  text += " (received the string: ";
  text += truncate_chars(trimmed, 40);
  text += "); fix it and retry.]";
  return text;
}

// Applies one parameter's rule; returns the error text when it fails.
std::optional<std::string> coerce_value(std::string_view tool, std::string_view param,
                                        std::string_view type, base::Json& value) {
  // A lone object where a list is expected becomes a list of one: {"a": 1} turns into [{"a": 1}].
  if (type == "array" && value.is_object()) {
    value = base::Json::array({value});
    return std::nullopt;
  }
  // Values that are not strings pass through unchanged and without an error, even when their type
  // is wrong.
  if (!value.is_string()) {
    return std::nullopt;
  }
  // `trimmed` is a view into the string held by `value`, so it must not be used after `value` has
  // been assigned.
  const std::string_view trimmed = trim_space(value.get_ref<const std::string&>());
  if (type == "boolean" || type == "number") {
    // A blank string is left as it is and raises no error here.
    if (trimmed.empty()) {
      return std::nullopt;
    }
    if (type == "boolean") {
      const std::string lower = base::asciiLower(trimmed);
      if (lower == "true" || lower == "1" || lower == "false" || lower == "0") {
        value = lower == "true" || lower == "1";
        return std::nullopt;
      }
      return coercion_error(tool, param, type, trimmed);
    }
    std::optional<base::Json> number = read_number_text(trimmed);
    if (!number) {
      return coercion_error(tool, param, type, trimmed);
    }
    value = std::move(*number);
    return std::nullopt;
  }
  std::optional<base::Json> parsed = base::tryParseJson(trimmed);
  // Text that does not parse, or that parses to another type than declared, stays a string without
  // an error, unlike a bad boolean or number.
  if (!parsed) {
    return std::nullopt;
  }
  if (type == "object" && parsed->is_object()) {
    value = std::move(*parsed);
  } else if (type == "array" && parsed->is_array()) {
    value = std::move(*parsed);
  } else if (type == "array" && parsed->is_object()) {
    value = base::Json::array({std::move(*parsed)});
  }
  return std::nullopt;
}

}  // namespace

std::string_view canonical_tool_name(std::string_view name) {
  for (const ToolRow& row : tool_table()) {
    for (std::string_view foreign : row.aliases) {
      if (foreign == name) {
        return tool_name_word(row.name);
      }
    }
  }
  // A name that is no alias comes back as the same view, so the caller's string must outlive the
  // result.
  return name;
}

std::optional<std::string> coerce_arguments(std::string_view tool, base::Json& args) {
  const auto types = declared_types(tool);
  if (!types || !args.is_object()) {
    return std::nullopt;
  }
  for (const auto& [param, type] : *types) {
    // Strings need no conversion, and a parameter of another declared type is left alone.
    if (type != "boolean" && type != "number" && type != "object" && type != "array") {
      continue;
    }
    const auto found = args.find(param);
    if (found == args.end()) {
      continue;
    }
    // `found` points into `args`, so the conversion happens in place. Parameters converted before
    // a failing one stay converted.
    if (auto error = coerce_value(tool, param, type, *found)) {
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace kavrik
