/*
 * Parses JSON text and turns the parser's JsonError into FormatError, with its message either
 * alone or behind the caller's name for the text.
 */
#include "stenza/json_text.h"

#include <fmt/format.h>

#include "stenza/errors.h"

namespace stenza {

base::Json parseJsonText(std::string_view text) {
  try {
    return base::parseJson(text);
  } catch (const base::JsonError& error) {
    throw FormatError(error.what());
  }
}

base::Json decodeJsonText(std::string_view text, std::string_view what) {
  try {
    return base::parseJson(text);
  } catch (const base::JsonError& error) {
    throw FormatError(fmt::format("{} is not valid JSON: {}", what, error.what()));
  }
}

}  // namespace stenza
