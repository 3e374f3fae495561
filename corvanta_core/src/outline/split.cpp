#include "corvanta_core/outline/split.h"

namespace corvanta {

std::vector<std::string> splitOutsideQuotes(std::string_view text) {
  std::vector<std::string> pieces;
  forEachOutsideQuotes(text, [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

}  // namespace corvanta
