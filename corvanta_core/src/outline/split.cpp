#include "corvanta_core/outline/split.h"

#include "outline/text_helpers.h"

namespace corvanta {
namespace {

void addPiece(std::vector<std::string>& pieces, std::string_view piece) {
  const std::string_view clean = detail::trimmed(piece);
  if (!clean.empty()) pieces.emplace_back(clean);
}

}  // namespace

std::vector<std::string> splitOutsideQuotes(std::string_view text) {
  std::vector<std::string> pieces;
  detail::QuoteTracker quotes;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quotes.quoted(c)) continue;
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      addPiece(pieces, text.substr(start, i - start));
      start = i + 1;
    }
  }
  addPiece(pieces, text.substr(start));
  return pieces;
}

}  // namespace corvanta
