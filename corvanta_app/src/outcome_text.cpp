/*
 * Trims and joins outcome texts by plain string work; a text without the expected prefix comes
 * back unchanged.
 */
#include "outcome_text.h"

#include <cctype>

namespace corvanta::detail {

std::string joinedTexts(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += between;
    out += parts[i];
  }
  return out;
}

std::string withoutOk(std::string_view text) {
  if (text.starts_with("ok ")) text.remove_prefix(3);
  return std::string(text);
}

std::string withoutErrorCode(std::string_view text) {
  constexpr std::string_view kError = "error ";
  if (!text.starts_with(kError)) return std::string(text);
  std::size_t at = kError.size();
  const std::size_t wordStart = at;
  while (at < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[at])) != 0 || text[at] == '_')) {
    ++at;
  }
  // The word must not be empty and ": " must follow it at once: "error busy: try later" becomes
  // "try later", while "error : x" and "error two words: x" stay whole.
  if (at == wordStart || text.substr(at, 2) != ": ") return std::string(text);
  return std::string(text.substr(at + 2));
}

std::string withNotes(std::string text, const std::vector<std::string>& notes) {
  for (const std::string& note : notes) text += "\n" + note;
  return text;
}

}  // namespace corvanta::detail
