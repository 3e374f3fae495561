/*
 * Turns free text into names of lower-case letters, digits and underscores, and derives plurals,
 * singulars, titles and number prefixes from names. normaliseName first asks isNormalName whether
 * there is anything to do and rewrites the text only if there is. isValidName is a separate test
 * with other limits, so a normalised text can still be refused by it. The word rules for plural
 * and singular see one word at a time, picked out by onLastWord. The functions share constant
 * tables but no changing state.
 */
#include "corvanta_core/naming.h"

#include "normal_name.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>
#include "base/text.h"

namespace corvanta {
namespace {

// Read in both directions. Words that look regular are here for the way back: without its entry
// "movies" would become "movy" by the ies rule, and "statuses" would become "statuse".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kIrregular = {{
    {"person", "people"},
    {"child", "children"},
    {"man", "men"},
    {"woman", "women"},
    {"status", "statuses"},
    {"movie", "movies"},
    {"cookie", "cookies"},
}};

// Tested before the ending rules in both directions; otherwise "news" would turn into "newses" and
// "series" into "sery".
constexpr std::array<std::string_view, 6> kUnchanging = {"staff",   "data", "series",
                                                         "species", "news", "equipment"};

// Plain range tests do not depend on the locale, and bytes outside ASCII count as neither lower
// nor upper case.
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLowerOrDigit(char c) { return isLower(c) || base::isAsciiDigit(c); }

bool isUnchanging(std::string_view word) {
  for (std::string_view w : kUnchanging) {
    if (w == word) return true;
  }
  return false;
}

bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

std::string pluralOfWord(std::string_view word) {
  for (const auto& [one, many] : kIrregular) {
    if (word == one) return std::string(many);
  }
  if (isUnchanging(word)) return std::string(word);
  // A consonant before the y is needed: "category" gives "categories", but "day" falls through to
  // "days". The size test keeps the index from wrapping on a one-letter word.
  if (word.size() >= 2 && word.back() == 'y' && !isVowel(word[word.size() - 2])) {
    return std::string(word.substr(0, word.size() - 1)) + "ies";
  }
  if (word.ends_with("s") || word.ends_with("x") || word.ends_with("z") || word.ends_with("ch") ||
      word.ends_with("sh")) {
    return std::string(word) + "es";
  }
  return std::string(word) + "s";
}

// The table comes before the length test so that "men" still gives "man", while other words of up
// to three letters, such as "gas", stay whole.
std::string singularOfWord(std::string_view word) {
  for (const auto& [one, many] : kIrregular) {
    if (word == many) return std::string(one);
  }
  if (isUnchanging(word) || word.size() <= 3) return std::string(word);
  if (word.ends_with("ies")) return std::string(word.substr(0, word.size() - 3)) + "y";
  // Drops only the "es", so "boxes" gives "box" and "classes" gives "class". The plain s rule
  // further down would leave "boxe".
  for (std::string_view tail : {"sses", "xes", "zes", "ches", "shes"}) {
    if (word.ends_with(tail)) return std::string(word.substr(0, word.size() - 2));
  }
  // These endings belong to words that are already singular, such as "address", "bonus" and
  // "basis".
  if (word.ends_with("ss") || word.ends_with("us") || word.ends_with("is")) {
    return std::string(word);
  }
  if (word.ends_with("s")) return std::string(word.substr(0, word.size() - 1));
  return std::string(word);
}

// Applies a word rule to the part after the last underscore.
template <typename Rule>
std::string onLastWord(std::string_view name, Rule rule) {
  // The underscore stays with the front part, so order_category becomes "order_" plus
  // "categories". A name without underscores goes to the rule whole.
  const std::size_t cut = name.rfind('_');
  if (cut == std::string_view::npos) return rule(name);
  return std::string(name.substr(0, cut + 1)) + rule(name.substr(cut + 1));
}

// Leading, trailing and doubled underscores yield no part, so callers may read the first character
// of each part. The views point into the caller's text.
std::vector<std::string_view> nonEmptyParts(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('_', start);
    if (end == std::string_view::npos) end = name.size();
    if (end > start) parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isNormalName(std::string_view text) {
  // Empty or too long: the size less one wraps for the empty text.
  if (text.size() - 1 >= kMaxNameLength || text.front() == '_' || text.back() == '_') return false;
  // Every byte looked up once, without a branch: all must be name bytes,
  // and no two underscores may stand together.
  std::uint8_t all = detail::kNameByte;
  std::uint8_t pairs = 0;
  std::uint8_t before = 0;
  for (const char c : text) {
    const std::uint8_t kind = detail::nameByteKind(c);
    // An underscore has kind 3, but all starts at 1, so it stays 1 until a byte of kind 0 clears
    // it for good.
    all &= kind;
    // For "a_b" the kinds are 1, 3, 1 and neighbours share only bit 1; for "a__b" the two 3s share
    // bit 2 as well, which the final test refuses.
    pairs |= kind & before;
    before = kind;
  }
  return all == detail::kNameByte && (pairs & detail::kUnderscoreByte) == 0;
}

std::string normaliseName(std::string_view text) {
  // Most names come already in their normal form.
  if (isNormalName(text)) return std::string(text);
  // Camel case first, while the case still tells where words begin; a match
  // always consumes the upper-case letter, so a plain scan equals the
  // left-to-right, non-overlapping reading.
  std::string split;
  split.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks at the original text, not the lowered copy: "orderLine" gives "order_line", while
    // "HTTPServer" gives "httpserver" because no capital there follows a lower-case letter or
    // digit.
    if (i > 0 && isUpper(text[i]) && isLowerOrDigit(text[i - 1])) split.push_back('_');
    split.push_back(toLower(text[i]));
  }
  // White space at the ends would only become underscores that the final
  // trim removes, so it needs no pass of its own.
  std::string out;
  out.reserve(split.size());
  bool inRun = false;
  for (char c : split) {
    // An underscore fails this test too, so it joins the run of other characters around it: "a -
    // _b" gives "a_b". Each byte outside ASCII also counts as a separator.
    if (isLowerOrDigit(c)) {
      out.push_back(c);
      inRun = false;
    } else if (!inRun) {
      out.push_back('_');
      inRun = true;
    }
  }
  const std::size_t first = out.find_first_not_of('_');
  // Empty text, or text with no ASCII letter or digit, gives an empty name, which callers must
  // expect.
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.size() <= kMaxNameLength) return out;
  // The cut can fall just after an underscore, which then has to go for the result to be in normal
  // form.
  out.resize(kMaxNameLength);
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Differs from isNormalName both ways: "2nd_item" is normal but not valid, as it starts with a
// digit, and "a__b" is valid but not normal.
bool isValidName(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameLength || !isLower(text[0])) return false;
  for (char c : text) {
    if (!isLowerOrDigit(c) && c != '_') return false;
  }
  // SQLite reserves names with this prefix for itself. For a shorter text substr returns what
  // there is, so no length test is needed.
  return text.substr(0, 7) != "sqlite_";
}

std::string plural(std::string_view name) { return onLastWord(name, pluralOfWord); }

std::string singular(std::string_view name) { return onLastWord(name, singularOfWord); }

// Keeps empty words, unlike nonEmptyParts: "a__b" gives "a", "" and "b", and an empty name gives
// one empty word, so the result is never empty.
std::vector<std::string_view> nameWords(std::string_view name) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('_', start);
    words.push_back(name.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

std::string titleCase(std::string_view name) {
  std::string out;
  for (std::string_view part : nonEmptyParts(name)) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(toUpper(part[0]));
    out.append(part.substr(1));
  }
  return out;
}

// Two or more parts give their initials, so sales_order becomes "SO-"; a single part gives its
// first three characters, so invoice becomes "INV-". A shorter name is used whole, and an empty
// one gives just "-".
std::string numberPrefix(std::string_view name) {
  const std::vector<std::string_view> parts = nonEmptyParts(name);
  std::string out;
  if (parts.size() < 2) {
    out = std::string(name.substr(0, 3));
  } else {
    for (std::string_view part : parts) out.push_back(part[0]);
  }
  for (char& c : out) c = toUpper(c);
  return out + "-";
}

}  // namespace corvanta
