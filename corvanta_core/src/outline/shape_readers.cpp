// The readers of entity heads, transition lines and step lines. Each reads
// every line its line pattern takes, with the groups the pattern gives,
// and no other: the pattern's lazy groups and the white space they may give
// back are followed in the order the pattern tries them. A line holds no
// line feed (the patterns' "." and "$" would treat one apart).

#include <algorithm>
#include <cstring>
#include <string>

#include "corvanta_core/naming.h"
#include "normal_name.h"
#include "outline/line_scan.h"
#include "outline/text_helpers.h"

namespace corvanta::detail::scan {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t skipSpaces(std::string_view t, std::size_t at) {
  while (at < t.size() && isSpace(t[at])) ++at;
  return at;
}

// The words are literals: their length is known where this is called, so
// that the comparison needs no call.
template <std::size_t N>
bool hasAt(std::string_view t, std::size_t at, const char (&word)[N]) {
  constexpr std::size_t size = N - 1;
  return at <= t.size() && t.size() - at >= size && std::memcmp(t.data() + at, word, size) == 0;
}

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The characters of line names, from and to states: [A-Za-z0-9_ ].
bool isLineNameChar(char c) { return isWordChar(c) || c == ' '; }

bool isIdStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The word at `at` followed by no word character (\b).
template <std::size_t N>
bool wordAt(std::string_view t, std::size_t at, const char (&word)[N]) {
  const std::size_t end = at + (N - 1);
  return hasAt(t, at, word) && (end == t.size() || !isWordChar(t[end]));
}

// The word at `at` with white space on both sides: where that white space
// after it ends, or npos.
template <std::size_t N>
std::size_t spacedWordEnd(std::string_view t, std::size_t at, const char (&word)[N]) {
  if (at >= t.size() || !isSpace(t[at])) return npos;
  const std::size_t w = skipSpaces(t, at);
  const std::size_t after = w + (N - 1);
  if (!hasAt(t, w, word) || after >= t.size() || !isSpace(t[after])) return npos;
  return skipSpaces(t, after);
}

Name nameOf(std::string_view text) {
  const Name first = word(text, 0);
  return {text, first.normal && first.text.size() == text.size()};
}

// A lazy run of [A-Za-z0-9_ ] after white space that may give its blanks
// back (`\s*([A-Za-z0-9_ ]+?)` or `\s+(...)`), ended where `fits` takes the
// text from the run's end. `from` is where the white space starts; `keep`
// the white space it must keep (1 for `\s+`). The run, or nothing.
template <typename Fits>
std::optional<std::string_view> lazyRun(std::string_view t, std::size_t from, std::size_t keep,
                                        const Fits& fits) {
  const std::size_t start = skipSpaces(t, from);
  if (start - from < keep) return std::nullopt;
  for (std::size_t end = start; end < t.size() && isLineNameChar(t[end]);) {
    ++end;
    if (fits(end)) return t.substr(start, end - start);
  }
  // The white space gives its blanks back, one at a time from its end, each
  // then the whole run.
  for (std::size_t begin = start; begin > from + keep && t[begin - 1] == ' '; --begin) {
    if (fits(begin)) return t.substr(begin - 1, 1);
  }
  return std::nullopt;
}

// Where a lazy value (.+?) after "<word>\s+" starts, the white space ending
// at `value`: there, or on the white space's last character when nothing
// follows it and the white space can spare one; npos otherwise.
std::size_t lazyValueAt(std::string_view t, std::size_t value) {
  if (value == npos || value < t.size()) return value;
  // The white space follows a letter of the word.
  return isSpace(t[value - 2]) ? value - 1 : npos;
}

// Whether ",\s*requires\s+[A-Za-z0-9_, ]+" runs from `at` to the end.
bool requiresToEnd(std::string_view t, std::size_t at) {
  if (at >= t.size() || t[at] != ',') return false;
  const std::size_t w = skipSpaces(t, at + 1);
  if (!hasAt(t, w, "requires")) return false;
  const std::size_t names = skipSpaces(t, w + 8);
  if (names == w + 8) return false;
  // Only white space after the word: the names take its last blank.
  if (names == t.size()) return names - (w + 8) >= 2 && t[names - 1] == ' ';
  for (std::size_t i = names; i < t.size(); ++i) {
    if (!isWordChar(t[i]) && t[i] != ',' && t[i] != ' ') return false;
  }
  return true;
}

// The end of a transition line from `at`:
// (\s+when\s+.+?)?(,\s*requires\s+[A-Za-z0-9_, ]+)?$
bool transitionEnd(std::string_view t, std::size_t at, Transition* found) {
  // Each part starts with white space or a comma.
  if (at < t.size() && !isSpace(t[at]) && t[at] != ',') return false;
  const std::size_t value = spacedWordEnd(t, at, "when");
  const std::size_t begin = lazyValueAt(t, value);
  if (begin != npos) {
    std::size_t end = t.size();
    for (std::size_t comma = t.find(',', begin + 1); comma != npos;
         comma = t.find(',', comma + 1)) {
      if (requiresToEnd(t, comma)) {
        end = comma;
        break;
      }
    }
    if (found != nullptr) {
      // The condition without "when" and the white space around it.
      std::size_t stop = end;
      while (stop > value && isSpace(t[stop - 1])) --stop;
      found->condition = t.substr(value, stop - std::min(value, stop));
      if (end < t.size()) found->required = t.substr(end);
    }
    return true;
  }
  if (requiresToEnd(t, at)) {
    if (found != nullptr) found->required = t.substr(at);
    return true;
  }
  return at == t.size();
}

// Where a name's text from `at` reaches "\s*<mark>": the mark, or npos. The
// text is [A-Za-z0-9_ ]+ (without the blanks before the mark) or, when none
// starts at `at`, the last blank before `at` after `floor`.
struct Marked {
  std::string_view text;
  std::size_t mark = npos;
};
Marked markedName(std::string_view t, std::size_t from, std::size_t keep, char mark) {
  const std::size_t start = skipSpaces(t, from);
  if (start - from < keep) return {};
  const std::size_t runEnd = static_cast<std::size_t>(
      std::find_if_not(t.begin() + start, t.end(), isLineNameChar) - t.begin());
  if (runEnd > start) {
    // The mark can only follow the whole run: no text of the run may end
    // the name but before its trailing blanks.
    const std::size_t at = skipSpaces(t, runEnd);
    if (at >= t.size() || t[at] != mark) return {};
    std::size_t end = runEnd;
    while (end > start + 1 && t[end - 1] == ' ') --end;
    return {t.substr(start, end - start), at};
  }
  std::size_t end = 0;
  const auto fits = [&](std::size_t at) {
    const std::size_t next = skipSpaces(t, at);
    if (next >= t.size() || t[next] != mark) return false;
    end = next;
    return true;
  };
  const std::optional<std::string_view> text = lazyRun(t, from, keep, fits);
  if (!text) return {};
  return {*text, end};
}

// The end of the word at `at`, which white space stands before and after;
// npos when it is not there.
template <std::size_t N>
std::size_t spacedWordAt(std::string_view t, std::size_t at, const char (&word)[N]) {
  if (at >= t.size() || !isSpace(t[at])) return npos;
  const std::size_t end = skipSpaces(t, at) + (N - 1);
  if (!hasAt(t, end - (N - 1), word) || end >= t.size() || !isSpace(t[end])) return npos;
  return end;
}

// A lazy value (\s+(.+?)) after the word ending at `wordEnd`, up to where
// `close` takes the rest: first from after all the white space, then from
// each of its characters but the first, backwards, one character long.
// What follows a step's value starts with white space or its colon, so
// only such places, and the end, are tried.
template <typename Close>
std::optional<Cut> lazyValue(std::string_view t, std::size_t wordEnd, const Close& close) {
  const std::size_t start = skipSpaces(t, wordEnd);
  for (std::size_t end = start + 1; end <= t.size(); ++end) {
    while (end < t.size() && !isSpace(t[end]) && t[end] != ':') ++end;
    if (close(end)) return Cut{start, end};
  }
  for (std::size_t end = start; end > wordEnd + 1; --end) {
    if (close(end)) return Cut{end - 1, end};
  }
  return std::nullopt;
}

std::string_view textOf(std::string_view t, Cut cut) {
  return t.substr(cut.begin, cut.end - cut.begin);
}

// The close of a step line's head at `at`: \s*:\s*(.*)$ with the body, or
// \s*$ for a head alone.
bool stepClose(std::string_view t, std::size_t at, bool headOnly, Step& found) {
  const std::size_t colon = skipSpaces(t, at);
  if (headOnly) return colon == t.size();
  if (colon >= t.size() || t[colon] != ':') return false;
  found.body = t.substr(skipSpaces(t, colon + 1));
  return true;
}

// An optional part (?:\s+<word>\s+(.+?))? from `at`, its value into `into`,
// and then `rest`, which reads on from where it is given.
template <std::size_t N, typename Rest>
bool optionalPart(std::string_view t, std::size_t at, const char (&word)[N],
                  std::optional<std::string_view>& into, const Rest& rest) {
  if (const std::size_t end = spacedWordAt(t, at, word); end != npos) {
    if (const std::optional<Cut> value = lazyValue(t, end, rest)) {
      into = textOf(t, *value);
      return true;
    }
  }
  return rest(at);
}

// (?:\s+to\s+(.+?))?(?:\s+when\s+(.+?))? and the close, from `at`.
bool stepRest(std::string_view t, std::size_t at, bool headOnly, Step& found) {
  const auto close = [&](std::size_t end) { return stepClose(t, end, headOnly, found); };
  const auto when = [&](std::size_t end) {
    return optionalPart(t, end, "when", found.when, close);
  };
  return optionalPart(t, at, "to", found.to, when);
}

std::optional<Step> readStep(std::string_view t, bool headOnly) {
  if (!t.starts_with("step")) return std::nullopt;
  const std::size_t action = skipSpaces(t, 4);
  std::size_t actionEnd = action;
  while (actionEnd < t.size() && t[actionEnd] >= 'a' && t[actionEnd] <= 'z') ++actionEnd;
  if (action == 4 || actionEnd == action) return std::nullopt;
  Step found{t.substr(action, actionEnd - action), std::nullopt, std::nullopt, std::nullopt, {}};
  // An entity word, unless it is "when" or "to"; the line is read again
  // without it when the rest does not read after it.
  const std::size_t word = skipSpaces(t, actionEnd);
  if (word > actionEnd && word < t.size() && isIdStart(t[word]) && !wordAt(t, word, "when") &&
      !wordAt(t, word, "to")) {
    std::size_t wordEnd = word + 1;
    while (wordEnd < t.size() && isWordChar(t[wordEnd])) ++wordEnd;
    Step withEntity = found;
    if (stepRest(t, wordEnd, headOnly, withEntity)) {
      withEntity.entity = t.substr(word, wordEnd - word);
      return withEntity;
    }
  }
  if (!stepRest(t, actionEnd, headOnly, found)) return std::nullopt;
  return found;
}

}  // namespace

std::optional<Step> step(std::string_view line) { return readStep(line, false); }

std::optional<Step> stepHead(std::string_view text) { return readStep(text, true); }

std::optional<Head> head(std::string_view t, std::string& room) {
  if (t.find('\n') != npos) return std::nullopt;
  return head(t, t.find('['), room);
}

std::optional<Head> head(std::string_view t, std::size_t bracket, std::string& room) {
  if (bracket == npos || bracket == 0) return std::nullopt;
  // The kind in its bracket first: most lines with a bracket are no heads,
  // and are told so before their text is normalised.
  Head found{};
  const std::string_view inner = t.substr(bracket + 1);
  std::size_t close = npos;
  for (const std::string_view kind : {"master", "document", "log"}) {
    if (inner.size() > kind.size() && inner.starts_with(kind) && inner[kind.size()] == ']') {
      close = kind.size();
    }
  }
  if (close != npos) found.kind = inner.substr(0, close);
  if (close == npos && inner.starts_with("line of ")) {
    const std::size_t length = nameLength(inner, 8);
    if (length == 0 || 8 + length >= inner.size() || inner[8 + length] != ']') return std::nullopt;
    found.kind = inner.substr(0, 4);
    found.parent = inner.substr(8, length);
    close = 8 + length;
  }
  if (close == npos) return std::nullopt;
  const std::string_view after = inner.substr(close + 1);
  found.fields = after.substr(skipSpaces(after, 0));
  // The pattern sees the name normalised; a name already in that form is
  // taken as it stands.
  std::size_t nameEnd = bracket;
  while (nameEnd > 0 && isSpace(t[nameEnd - 1])) --nameEnd;
  found.name = t.substr(0, nameEnd);
  if (!found.name.empty() && found.name.front() >= 'a' && found.name.front() <= 'z' &&
      isNormalName(found.name)) {
    return found;
  }
  room = normaliseName(t.substr(0, bracket));
  const std::size_t length = nameLength(room);
  if (length == 0 || !trimmed(std::string_view(room).substr(length)).empty()) return std::nullopt;
  found.name = std::string_view(room).substr(0, length);
  return found;
}

std::optional<Transition> transition(std::string_view t) {
  if (!t.starts_with("transition")) return std::nullopt;
  const Marked name = markedName(t, 10, 1, ':');
  if (name.mark == npos) return std::nullopt;
  Transition found{nameOf(name.text), {}, {}, std::nullopt, std::nullopt, false};
  std::size_t arrow = npos;
  const std::size_t fromAt = skipSpaces(t, name.mark + 1);
  if (fromAt < t.size() && t[fromAt] == '*') {
    // Any state; nothing else may stand before the arrow then.
    arrow = skipSpaces(t, fromAt + 1);
    if (arrow >= t.size() || t[arrow] != '>') return std::nullopt;
    found.from = Name{t.substr(fromAt, 1), false};
  } else {
    const Marked from = markedName(t, name.mark + 1, 0, '>');
    if (from.mark == npos) return std::nullopt;
    found.from = nameOf(from.text);
    arrow = from.mark;
  }
  // The end the state reaches is read into `found` once it is taken.
  const std::optional<std::string_view> to =
      lazyRun(t, arrow + 1, 0, [&](std::size_t at) { return transitionEnd(t, at, &found); });
  if (!to) return std::nullopt;
  found.to = nameOf(*to);
  if (found.required) {
    found.required = found.required->substr(requiresHeadLength(*found.required));
    found.oneNormalName = isNormalName(*found.required);
  }
  return found;
}

}  // namespace corvanta::detail::scan
