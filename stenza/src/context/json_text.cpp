#include "stenza/json_text.h"

#include <fmt/format.h>

#include "stenza/errors.h"

namespace stenza {

base::Json parseJsonText(std::string_view text) {
  auto bounded = [](int depth, base::Json::parse_event_t, base::Json&) {
    if (static_cast<std::size_t>(depth) > kMaxJsonDepth) {
      throw FormatError(fmt::format("JSON is nested deeper than {} levels", kMaxJsonDepth));
    }
    return true;
  };
  return base::Json::parse(text, bounded);
}

base::Json decodeJsonText(std::string_view text, std::string_view what) {
  try {
    return parseJsonText(text);
  } catch (const base::Json::parse_error& error) {
    throw FormatError(fmt::format("{} is not valid JSON: {}", what, error.what()));
  }
}

}  // namespace stenza
