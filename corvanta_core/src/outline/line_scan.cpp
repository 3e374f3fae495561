#include "outline/line_scan.h"

#include "corvanta_core/naming.h"
#include "normal_name.h"
#include "outline/text_helpers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace corvanta::detail::scan {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t npos = std::string_view::npos;

// Whether the text holds the word at `at`; the words are short literals, so
// the comparison is made in place.
bool hasAt(std::string_view t, std::size_t at, std::string_view word) {
  return at <= t.size() && t.size() - at >= word.size() &&
         std::memcmp(t.data() + at, word.data(), word.size()) == 0;
}
// The same for a literal, whose length is known here, so that the
// comparison needs no call.
template <std::size_t N>
bool hasAt(std::string_view t, std::size_t at, const char (&word)[N]) {
  constexpr std::size_t size = N - 1;
  return at <= t.size() && t.size() - at >= size && std::memcmp(t.data() + at, word, size) == 0;
}

std::size_t skipSpaces(std::string_view t, std::size_t at) {
  while (at < t.size() && isSpace(t[at])) ++at;
  return at;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text after a colon at `colon` without its leading white space.
std::string_view restAfter(std::string_view t, std::size_t colon) {
  const std::size_t at = skipSpaces(t, colon + 1);
  return std::string_view(t.data() + at, t.size() - at);
}

// Where the run of characters from `at` that `isIn` takes ends.
template <typename IsIn>
std::size_t runEnd(std::string_view t, std::size_t at, const IsIn& isIn) {
  while (at < t.size() && isIn(t[at])) ++at;
  return at;
}

// Where the run of lower-case letters from `at` ends.
std::size_t lowerLettersEnd(std::string_view t, std::size_t at) {
  return runEnd(t, at, [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

bool hasWordAt(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  // The words are lower-case letters: setting the bit that tells the two
  // cases apart folds exactly the one upper-case letter onto each.
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((text[at + i] | 0x20) != word[i]) return false;
  }
  return true;
}

bool isPlain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

std::size_t nameLength(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] < 'a' || text[at] > 'z') return 0;
  return nameRunAt(text, at).length;
}

Name word(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {};
  const NameRun run = nameRunAt(text, at);
  return {std::string_view(text.data() + at, run.length), run.normal};
}

std::optional<List> list(std::string_view t) {
  if (!t.starts_with("list")) return std::nullopt;
  const std::size_t colon = skipSpaces(t, 4);
  if (colon >= t.size() || t[colon] != ':') return std::nullopt;
  if (colon + 1 == t.size()) return List{};
  if (!isSpace(t[colon + 1])) return std::nullopt;
  return List{restAfter(t, colon)};
}

namespace {

bool isLineNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ' ';
}

// The name of a view or automation line after its word, which ends at
// `wordEnd`: white space, then the run of [A-Za-z0-9_ ] without its
// trailing blanks, and whether it is normal as it stands (one word that
// needs no normalising). A line with no name after its white space, as
// "view  : x", takes a blank of that white space (the last one but its
// first character) for the name. Where what follows the name is read from,
// or npos when there is no name.
std::size_t readLineName(std::string_view t, std::size_t wordEnd, Name& name) {
  const std::size_t nameAt = skipSpaces(t, wordEnd);
  if (nameAt == wordEnd) return npos;
  if (nameAt < t.size() && isLineNameChar(t[nameAt])) {
    std::size_t nameEnd = nameAt;
    while (nameEnd < t.size() && isLineNameChar(t[nameEnd])) ++nameEnd;
    while (t[nameEnd - 1] == ' ') --nameEnd;
    const Name first = scan::word(t, nameAt);
    name.text = t.substr(nameAt, nameEnd - nameAt);
    name.normal = first.normal && first.text.size() == name.text.size();
    return nameEnd;
  }
  std::size_t blank = nameAt - 1;
  while (blank > wordEnd && t[blank] != ' ') --blank;
  if (blank == wordEnd) return npos;
  name.text = t.substr(blank, 1);
  return nameAt;
}

// A colon at `at` after white space, and the text after the colon's white
// space into `rest`; false when there is no colon there.
bool readColonRest(std::string_view t, std::size_t at, std::string_view& rest) {
  at = skipSpaces(t, at);
  if (at >= t.size() || t[at] != ':') return false;
  rest = restAfter(t, at);
  return true;
}

}  // namespace

std::optional<View> view(std::string_view t) {
  if (!t.starts_with("view")) return std::nullopt;
  View found{};
  std::size_t at = readLineName(t, 4, found.name);
  if (at == npos) return std::nullopt;
  // The kind in brackets: white space, lower-case letters, white space.
  at = skipSpaces(t, at);
  if (at < t.size() && t[at] == '[') {
    const std::size_t kind = skipSpaces(t, at + 1);
    const std::size_t kindEnd = lowerLettersEnd(t, kind);
    const std::size_t close = skipSpaces(t, kindEnd);
    if (kindEnd == kind || close >= t.size() || t[close] != ']') return std::nullopt;
    found.kind = t.substr(kind, kindEnd - kind);
    at = close + 1;
  }
  if (!readColonRest(t, at, found.rest)) return std::nullopt;
  return found;
}

std::optional<Automation> automation(std::string_view t) {
  constexpr std::size_t kWordEnd = "automation"sv.size();
  if (!t.starts_with("automation")) return std::nullopt;
  Automation found{};
  std::size_t at = readLineName(t, kWordEnd, found.name);
  if (at == npos) return std::nullopt;
  at = skipSpaces(t, at);
  for (const std::string_view state : {"(off)"sv, "(paused)"sv, "(on)"sv}) {
    if (hasAt(t, at, state)) {
      found.state = t.substr(at, state.size());
      at += state.size();
      break;
    }
  }
  if (!readColonRest(t, at, found.rest)) return std::nullopt;
  return found;
}

namespace {

// Whether "<white space>else<white space>"" starts at `at` and the line ends
// in a second quote; `quote` is where the first one stands.
bool elseQuoteAt(std::string_view t, std::size_t at, std::size_t& quote) {
  if (at >= t.size() || !isSpace(t[at])) return false;
  const std::size_t word = skipSpaces(t, at);
  if (!hasAt(t, word, "else")) return false;
  quote = skipSpaces(t, word + 4);
  return quote > word + 4 && quote + 1 < t.size() && t[quote] == '"' && t.back() == '"';
}

}  // namespace

std::optional<Rule> rule(std::string_view t) {
  if (!t.starts_with("rule")) return std::nullopt;
  Rule found{};
  const std::size_t nameEnd = readLineName(t, 4, found.name);
  if (nameEnd == npos) return std::nullopt;
  const std::size_t colon = skipSpaces(t, nameEnd);
  if (colon >= t.size() || t[colon] != ':') return std::nullopt;
  // The check is the shortest text of one character or more after the
  // colon's white space that "else", white space and a quote follow after
  // white space; the message runs from that quote to the last character.
  const std::size_t checkAt = skipSpaces(t, colon + 1);
  // Each "else" is found by a search; the check ends where the white space
  // before it starts, one character after the check's start at the least.
  std::size_t quote = 0;
  std::size_t checkEnd = npos;
  // A rule line ends in its message's quote.
  const std::size_t end = t.back() == '"' ? t.size() : 0;
  for (std::size_t word = t.find("else", checkAt + 2); word < end;
       word = t.find("else", word + 1)) {
    std::size_t at = word;
    while (at > checkAt + 1 && isSpace(t[at - 1])) --at;
    if (at < word && elseQuoteAt(t, at, quote)) {
      checkEnd = at;
      break;
    }
  }
  if (checkEnd == npos) {
    // None there: "else" may stand at once after the colon's white space,
    // the check then being the white space's character before the last.
    if (checkAt < colon + 3 || !elseQuoteAt(t, checkAt - 1, quote)) return std::nullopt;
    checkEnd = checkAt - 1;
    found.check = t.substr(checkAt - 2, 1);
  } else {
    found.check = t.substr(checkAt, checkEnd - checkAt);
  }
  found.message = t.substr(quote + 1, t.size() - quote - 2);
  return found;
}

std::optional<SpecKeyword> specKeyword(std::string_view part) {
  // White space and a value of at least one character after the keyword
  // ending at `end`, the value holding no line feed.
  auto valueAfter = [&](std::size_t end) -> std::optional<SpecKeyword> {
    if (end >= part.size() || !isSpace(part[end])) return std::nullopt;
    const std::size_t value = skipSpaces(part, end);
    if (value >= part.size() || part.find('\n', value) != npos) return std::nullopt;
    return SpecKeyword{part.substr(0, end), part.substr(value)};
  };
  if (part.empty()) return std::nullopt;
  // The keyword the part starts with, told by its first letter ("when"
  // and "where" share theirs), and whether "by" may follow it; each word
  // is compared once.
  std::string_view word;
  bool by = false;
  auto startsWith = [&](std::string_view keyword) {
    if (!hasWordAt(part, 0, keyword)) return false;
    word = keyword;
    return true;
  };
  switch (lower(part[0])) {
    case 'w':
      if (!startsWith("when") && !startsWith("where")) return std::nullopt;
      break;
    case 'f':
      if (!startsWith("filter")) return std::nullopt;
      break;
    case 's':
      if (!startsWith("sort")) return std::nullopt;
      by = true;
      break;
    case 'g':
      if (!startsWith("group")) return std::nullopt;
      by = true;
      break;
    default:
      return std::nullopt;
  }
  if (by) {
    const std::size_t at = skipSpaces(part, word.size());
    if (at > word.size() && hasWordAt(part, at, "by")) {
      if (std::optional<SpecKeyword> found = valueAfter(at + 2)) return found;
    }
  }
  return valueAfter(word.size());
}

std::size_t sortDirectionAt(std::string_view text) {
  // Each direction word ends in "c" or "g"; most sort texts end in neither.
  if (text.empty() || (lower(text.back()) != 'c' && lower(text.back()) != 'g')) return npos;
  for (const std::string_view word : {"descending"sv, "ascending"sv, "desc"sv, "asc"sv}) {
    if (text.size() <= word.size() || !hasWordAt(text, text.size() - word.size(), word)) continue;
    std::size_t at = text.size() - word.size();
    if (!isSpace(text[at - 1])) continue;
    while (at > 0 && isSpace(text[at - 1])) --at;
    return at;
  }
  return npos;
}

bool endsDescending(std::string_view text) {
  if (text.empty() || (lower(text.back()) != 'c' && lower(text.back()) != 'g')) return false;
  for (const std::string_view word : {"descending"sv, "desc"sv}) {
    if (text.size() > word.size() && hasWordAt(text, text.size() - word.size(), word) &&
        isSpace(text[text.size() - word.size() - 1])) {
      return true;
    }
  }
  return false;
}

bool isOnHome(std::string_view text) {
  if (!text.starts_with("on") || !text.ends_with("home") || text.size() < 7) return false;
  for (std::size_t i = 2; i + 4 < text.size(); ++i) {
    if (!isSpace(text[i])) return false;
  }
  return true;
}

bool isTrigger(std::string_view trigger, bool plain) {
  std::size_t word = 0;
  if (trigger.starts_with("on"sv)) {
    word = 2;
  } else if (trigger.starts_with("every"sv)) {
    word = 5;
  } else {
    return false;
  }
  const std::size_t after = skipSpaces(trigger, word);
  return after > word && after < trigger.size() && (plain || trigger.find('\n') == npos);
}

std::optional<Cut> nextWhenCut(std::string_view text, std::size_t from) {
  // Each "when" with white space on both sides; the cut takes the white
  // space before it from where its run starts (at `from` at the earliest).
  for (std::size_t word = text.find("when", from); word != npos;
       word = text.find("when", word + 1)) {
    if (word == from || !isSpace(text[word - 1])) continue;
    if (word + 4 >= text.size() || !isSpace(text[word + 4])) continue;
    std::size_t begin = word - 1;
    while (begin > from && isSpace(text[begin - 1])) --begin;
    return Cut{begin, skipSpaces(text, word + 4)};
  }
  return std::nullopt;
}

std::size_t requiresHeadLength(std::string_view text) {
  if (text.empty() || text[0] != ',') return 0;
  const std::size_t word = skipSpaces(text, 1);
  if (!hasAt(text, word, "requires")) return 0;
  const std::size_t end = skipSpaces(text, word + 8);
  return end == word + 8 ? 0 : end;
}

}  // namespace corvanta::detail::scan
