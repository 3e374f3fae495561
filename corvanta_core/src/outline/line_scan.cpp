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

// The name characters [a-z0-9_] as a table of their own, which the tables
// of other shapes start from.
constexpr std::array<bool, 256> kWordCharacters = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = kNameByteKinds[c] != 0;
  return table;
}();

// The characters of a transition's required fields: [A-Za-z0-9_, ].
constexpr std::array<bool, 256> kRequiredCharacters = [] {
  std::array<bool, 256> table = kWordCharacters;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  table[','] = true;
  table[' '] = true;
  return table;
}();

// The characters of a step's recipient in its plain shape: [A-Za-z0-9_.].
constexpr std::array<bool, 256> kRecipientCharacters = [] {
  std::array<bool, 256> table = kWordCharacters;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  table['.'] = true;
  return table;
}();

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

// Where the names of the required fields group at `at` begin: the group is
// ",<blanks>requires<blanks>" and one or more of [A-Za-z0-9_, ] to the end;
// 0 when the text from `at` is no such group. `oneNormalName` tells whether
// the names are one name, normal as it stands.
std::size_t requiredAt(std::string_view t, std::size_t at, bool& oneNormalName) {
  if (at >= t.size() || t[at] != ',') return 0;
  const std::size_t word = skipSpaces(t, at + 1);
  if (!hasAt(t, word, "requires")) return 0;
  const std::size_t names = skipSpaces(t, word + 8);
  if (names == word + 8 || names >= t.size()) return 0;
  // The first name is read at once: most often, as the writer gives it, it
  // is the only one and runs to the end.
  const Name first = scan::word(t, names);
  for (std::size_t i = names + first.text.size(); i < t.size(); ++i) {
    if (!kRequiredCharacters[static_cast<unsigned char>(t[i])]) return 0;
  }
  oneNormalName = first.normal && names + first.text.size() == t.size();
  return names;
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

// Where the run of a recipient's characters ([A-Za-z0-9_.]) from `at` ends.
std::size_t recipientEnd(std::string_view t, std::size_t at) {
  return runEnd(t, at, [](char c) { return kRecipientCharacters[static_cast<unsigned char>(c)]; });
}

// The text from `at` up to `end` without the blanks before `end`.
std::string_view upToBlanks(std::string_view t, std::size_t at, std::size_t end) {
  while (end > at && t[end - 1] == ' ') --end;
  return std::string_view(t.data() + at, end - at);
}

// A scan read in the place of its answer, which is returned without a copy;
// none when `scan` does not match.
template <typename Found, typename Scan>
std::optional<Found> scannedInPlace(std::string_view t, const Scan& scan) {
  std::optional<Found> found(std::in_place);
  if (!scan(t, *found)) found.reset();
  return found;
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

std::optional<Head> head(std::string_view t) {
  // The pattern's field group takes any character but a line feed (it is an
  // ASCII pattern), and the name and kind hold none, so the line need not
  // be plain.
  if (t.find('\n') != npos) return std::nullopt;
  return head(t, t.find('['));
}

std::optional<Head> head(std::string_view t, std::size_t bracket) {
  if (bracket == npos || bracket == 0) return std::nullopt;
  std::size_t nameEnd = bracket;
  while (nameEnd > 0 && t[nameEnd - 1] == ' ') --nameEnd;
  // The pattern sees the name normalised; a name already in that form,
  // starting with a letter, is left as it is.
  const std::string_view name = t.substr(0, nameEnd);
  if (name.empty() || name.front() < 'a' || name.front() > 'z' || !isNormalName(name)) {
    return std::nullopt;
  }
  Head found{name, {}, std::nullopt, {}};
  const std::string_view inner = t.substr(bracket + 1);
  // The kind's word, told by its first letter, and its closing bracket.
  auto kindIs = [&](std::string_view kind) {
    return inner.size() > kind.size() && inner[kind.size()] == ']' && inner.starts_with(kind);
  };
  std::size_t close = npos;
  const char first = inner.empty() ? '\0' : inner.front();
  if (first == 'd' && kindIs("document")) close = 8;
  if (first == 'm' && kindIs("master")) close = 6;
  if (first == 'l' && kindIs("log")) close = 3;
  if (close != npos) found.kind = inner.substr(0, close);
  if (close == npos && first == 'l' && inner.starts_with("line of ")) {
    const std::size_t length = nameLength(inner, 8);
    if (length == 0 || 8 + length >= inner.size() || inner[8 + length] != ']') return std::nullopt;
    found.kind = inner.substr(0, 4);
    found.parent = inner.substr(8, length);
    close = 8 + length;
  }
  if (close == npos) return std::nullopt;
  const std::string_view after = inner.substr(close + 1);
  found.fields = after.substr(skipSpaces(after, 0));
  return found;
}

namespace {

// Reads a transition line into `found`, which starts empty; false when the
// line is not of the plain shape.
bool scanTransition(std::string_view t, Transition& found) {
  constexpr std::size_t kNameAt = "transition "sv.size();
  if (!hasAt(t, 0, "transition ")) return false;
  found.name = word(t, kNameAt);
  const std::size_t nameEnd = kNameAt + found.name.text.size();
  if (found.name.text.empty() || nameEnd >= t.size() || t[nameEnd] != ':' || !isPlain(t)) {
    return false;
  }
  const std::size_t fromAt = skipSpaces(t, nameEnd + 1);
  if (fromAt < t.size() && t[fromAt] == '*') {
    found.from = Name{std::string_view(t.data() + fromAt, 1), false};
  } else {
    found.from = word(t, fromAt);
  }
  const std::size_t arrow = fromAt + found.from.text.size();
  if (found.from.text.empty() || arrow >= t.size() || t[arrow] != '>') return false;
  found.to = word(t, arrow + 1);
  const std::size_t toEnd = arrow + 1 + found.to.text.size();
  if (found.to.text.empty()) return false;
  if (toEnd == t.size()) return true;
  if (hasAt(t, toEnd, " when ")) {
    // The condition runs to the first place where the required fields
    // group or the end follows, and takes at least one character.
    const std::size_t value = skipSpaces(t, toEnd + 6);
    if (value >= t.size()) return false;
    std::size_t end = t.size();
    for (std::size_t at = t.find(',', value + 1); at != npos; at = t.find(',', at + 1)) {
      if (const std::size_t names = requiredAt(t, at, found.oneNormalName)) {
        end = at;
        found.required = std::string_view(t.data() + names, t.size() - names);
        break;
      }
    }
    found.condition = upToBlanks(t, value, end);
    return true;
  }
  const std::size_t names = requiredAt(t, toEnd, found.oneNormalName);
  if (names == 0) return false;
  found.required = std::string_view(t.data() + names, t.size() - names);
  return true;
}

}  // namespace

std::optional<Transition> transition(std::string_view t) {
  return scannedInPlace<Transition>(t, scanTransition);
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
  std::size_t quote = 0;
  std::size_t checkEnd = checkAt + 1;
  while (checkEnd < t.size() && !elseQuoteAt(t, checkEnd, quote)) ++checkEnd;
  if (checkEnd >= t.size()) {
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

namespace {

// Reads a step line into `found`, which starts empty; false when the line
// is not of the plain shape.
bool scanStep(std::string_view line, Step& found) {
  if (!hasAt(line, 0, "step ") || !isPlain(line)) return false;
  const std::size_t end = lowerLettersEnd(line, 5);
  if (end == 5 || end >= line.size()) return false;
  found.action = std::string_view(line.data() + 5, end - 5);
  if (line[end] == ':') {
    found.body = restAfter(line, end);
    return true;
  }
  if (line[end] != ' ') return false;
  const std::size_t word = end + 1;
  if (hasAt(line, word, "to ")) {
    const std::size_t colon = recipientEnd(line, word + 3);
    if (colon == word + 3 || colon >= line.size() || line[colon] != ':') return false;
    found.to = std::string_view(line.data() + word + 3, colon - word - 3);
    found.body = restAfter(line, colon);
    return true;
  }
  auto isIdStart = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (word >= line.size() || !isIdStart(line[word])) return false;
  std::size_t colon = word + 1;
  while (colon < line.size() &&
         (isIdStart(line[colon]) || (line[colon] >= '0' && line[colon] <= '9'))) {
    ++colon;
  }
  const std::string_view entity = line.substr(word, colon - word);
  if (colon >= line.size() || line[colon] != ':' || entity == "when" || entity == "to") {
    return false;
  }
  found.entity = entity;
  found.body = restAfter(line, colon);
  return true;
}

}  // namespace

std::optional<Step> step(std::string_view line) { return scannedInPlace<Step>(line, scanStep); }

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
