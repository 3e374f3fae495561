/*
 * Cuts outline text into pieces, brings field tokens into one canonical spelling and makes notes
 * out of gathered comment lines. The two split functions collect the pieces that the templates in
 * readers.h hand to a callback; the pieces are views, so the text must outlive the list. Canonical
 * tokens rest on firstMarker, which tells where the name ends. Notes go into the pool when one is
 * given and otherwise hold their own text.
 */
#include "corvanta_core/naming.h"
#include "outline/readers.h"
#include "outline/text_helpers.h"
#include "outline/text_pool.h"

#include <array>

namespace corvanta::detail {
namespace {

bool isBlankText(std::string_view text) { return trimmed(text).empty(); }

// The text without white space, except inside the quoted options of a
// choice token when `options` is set.
std::string withoutSpaces(std::string_view text, bool options) {
  if (!options) return bare(text);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A quoted option is copied whole with both quotes, so its blanks survive: ['In work'| Done]
    // becomes ['In work'|Done]. A quote that never closes is handled like an ordinary character.
    if (c == '\'' && opensOption(text, i)) {
      const std::size_t close = closingQuote(text, i);
      if (close != std::string_view::npos) {
        out += text.substr(i, close - i + 1);
        i = close;
        continue;
      }
    }
    if (!isSpace(c)) out += c;
  }
  return out;
}

}  // namespace

std::size_t firstMarker(std::string_view token) {
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (c == ':' || c == '[' || c == '(' || c == '=') return i;
    // A "-" alone belongs to the name: "Follow-up" has no marker, while "Owner->Person" gives 5.
    if (c == '-' && i + 1 < token.size() && token[i + 1] == '>') return i;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> pieces;
  forEachField(text, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

std::vector<std::string_view> splitParts(std::string_view text) {
  std::vector<std::string_view> pieces;
  forEachPart(text, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

std::string normaliseToken(std::string_view token) {
  const std::string_view clean = trimmed(token);
  const std::size_t marker = firstMarker(clean);
  if (marker == std::string_view::npos) {
    // The star is set aside so that normaliseName sees the name alone, then put back after it.
    const bool starred = !clean.empty() && clean.back() == '*';
    const std::string name = normaliseName(starred ? clean.substr(0, clean.size() - 1) : clean);
    return starred ? name + "*" : name;
  }
  const std::string name = normaliseName(clean.substr(0, marker));
  // A formula keeps its inner white space, which can matter inside its text literals; just its
  // ends are trimmed.
  if (clean[marker] == '=') return name + "=" + std::string(trimmed(clean.substr(marker + 1)));
  return name + withoutSpaces(clean.substr(marker), clean[marker] == '[');
}

std::optional<OutlineText> noteOf(const std::vector<std::string_view>& texts, TextPool* pool) {
  // Each text without the one blank after its "#".
  auto line = [&](std::size_t i) {
    std::string_view text = texts[i];
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
  };
  // One line, the usual note: trimmed once, kept with the white space at
  // its start.
  if (texts.size() == 1) {
    const std::string_view text = trimmed(line(0));
    if (text.empty()) return std::nullopt;
    // Both views lie in the same text, so the pointer difference gives the length from the line's
    // start to the end of the trimmed text: "  two words " keeps 2 + 9 = 11 characters.
    const std::string_view kept(line(0).data(), text.data() + text.size() - line(0).data());
    return pool ? OutlineText::inPool(pool->keep(kept)) : OutlineText(kept);
  }
  // Blank lines fall away at both ends but stay between lines of text. With no texts at all begin
  // equals end, and the answer is nothing.
  std::size_t begin = 0;
  std::size_t end = texts.size();
  while (begin < end && isBlankText(line(begin))) ++begin;
  while (end > begin && isBlankText(line(end - 1))) --end;
  if (begin == end) return std::nullopt;
  // Each line without the white space at its end; a single line needs no
  // building.
  auto lineAt = [&](std::size_t i) {
    std::string_view text = line(i);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
  };
  if (end - begin == 1) {
    const std::string_view text = lineAt(begin);
    return pool ? OutlineText::inPool(pool->keep(text)) : OutlineText(text);
  }
  if (!pool) {
    std::string note;
    for (std::size_t i = begin; i < end; ++i) {
      if (i > begin) note += '\n';
      note += lineAt(i);
    }
    return OutlineText(note);
  }
  pool->begin();
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) pool->append('\n');
    pool->append(lineAt(i));
  }
  return OutlineText::inPool(pool->finish());
}

}  // namespace corvanta::detail
