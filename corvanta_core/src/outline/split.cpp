/*
 * Copies each piece that forEachOutsideQuotes hands over into its own string, so the result
 * outlives `text`.
 */
#include "corvanta_core/outline/split.h"

#include "outline/text_helpers.h"

namespace corvanta {

std::vector<std::string> splitOutsideQuotes(std::string_view text) {
  std::vector<std::string> pieces;
  detail::forEachOutsideQuotes(text, [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

}  // namespace corvanta
