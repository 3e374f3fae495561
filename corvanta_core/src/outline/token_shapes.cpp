#include "outline/token_shapes.h"

#include <algorithm>

#include "outline/text_helpers.h"

namespace corvanta::detail {
namespace {

using namespace std::string_view_literals;

bool isShapeLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isShapeWordChar(char c) { return isShapeLetter(c) || (c >= '0' && c <= '9') || c == '_'; }
// [A-Za-z0-9_ ]: what names in line heads are made of, told by a table.
constexpr CharacterSet kHeadNameChars(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_ ");
bool isHeadNameChar(char c) { return kHeadNameChars.holds(c); }

std::size_t skipShapeSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

char lowerShapeChar(char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Whether the text holds the lower-case word at `at`, in any case when
// `anyCase` is set.
bool shapeWordAt(std::string_view text, std::size_t at, std::string_view word, bool anyCase) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = anyCase ? lowerShapeChar(text[at + i]) : text[at + i];
    if (c != word[i]) return false;
  }
  return true;
}

// \b after a word: at the end or before a character that is no word
// character.
bool shapeBoundaryAt(std::string_view text, std::size_t at) {
  return at >= text.size() || !isShapeWordChar(text[at]);
}

// After the white space that starts at `at` (one at the least), a run of
// [A-Za-z0-9_ ] (one at the least): \s+[A-Za-z0-9_ ]+ as far as it can
// reach, or std::string_view::npos. A blank inside the white space, after its first
// character, may be the run; then the run may end anywhere up to the end of
// the white space, which is answered.
std::size_t spacedNameEnd(std::string_view text, std::size_t at) {
  if (at >= text.size() || !isSpace(text[at])) return std::string_view::npos;
  const std::size_t w = skipShapeSpaces(text, at);
  std::size_t n = w;
  while (n < text.size() && isHeadNameChar(text[n])) ++n;
  if (n > w) return n;
  for (std::size_t blank = at + 1; blank < w; ++blank) {
    if (text[blank] == ' ') return w;
  }
  return std::string_view::npos;
}

// <first>\s+<second>\b in any case at `at`: its end, or std::string_view::npos.
std::size_t twoWordsEnd(std::string_view text, std::size_t at, std::string_view first,
                        std::string_view second, bool anyCase) {
  if (!shapeWordAt(text, at, first, anyCase)) return std::string_view::npos;
  const std::size_t after = at + first.size();
  if (after >= text.size() || !isSpace(text[after])) return std::string_view::npos;
  const std::size_t w = skipShapeSpaces(text, after);
  if (!shapeWordAt(text, w, second, anyCase) || !shapeBoundaryAt(text, w + second.size()))
    return std::string_view::npos;
  return w + second.size();
}

// <word>\b at the start: its end, or std::string_view::npos.
std::size_t oneWordEnd(std::string_view text, std::string_view word, bool anyCase) {
  if (!shapeWordAt(text, 0, word, anyCase) || !shapeBoundaryAt(text, word.size()))
    return std::string_view::npos;
  return word.size();
}

// The kind in an entity head from `at` (after "[\s*") to its "\s*]":
// whether it is one.
bool isHeadKind(std::string_view text, std::size_t at) {
  const auto closes = [&](std::size_t from) {
    const std::size_t c = skipShapeSpaces(text, from);
    return c < text.size() && text[c] == ']';
  };
  for (std::string_view kind : {"master"sv, "document"sv, "log"sv}) {
    if (shapeWordAt(text, at, kind, false) && closes(at + kind.size())) return true;
  }
  if (!shapeWordAt(text, at, "line", false)) return false;
  const std::size_t of = at + 4;
  if (of >= text.size() || !isSpace(text[of])) return false;
  const std::size_t o = skipShapeSpaces(text, of);
  if (!shapeWordAt(text, o, "of", false)) return false;
  const std::size_t name = spacedNameEnd(text, o + 2);
  return name != std::string_view::npos && closes(name);
}

}  // namespace

std::optional<TokenCut> blankWordCut(std::string_view line, std::size_t from, std::size_t end,
                                     std::string_view word, char tail) {
  end = std::min(end, line.size());
  std::size_t at = from;
  while (at < end) {
    if (!isSpace(line[at])) {
      ++at;
      continue;
    }
    std::size_t w = at;
    while (w < end && isSpace(line[w])) ++w;
    const std::size_t after = w + word.size();
    if (after < end && line.substr(w, word.size()) == word && isSpace(line[after])) {
      std::size_t stop = after;
      while (stop < end && isSpace(line[stop])) ++stop;
      if (tail == '\0') return TokenCut{at, stop};
      if (stop < end && line[stop] == tail) return TokenCut{at, stop + 1};
    }
    at = w;
  }
  return std::nullopt;
}

std::optional<TokenCut> lastBlankWordCut(std::string_view line, std::size_t from, std::size_t end,
                                         std::string_view word, char tail) {
  std::optional<TokenCut> last;
  while (auto cut = blankWordCut(line, from, end, word, tail)) {
    from = std::max(cut->begin + 1, cut->end);
    last = cut;
  }
  return last;
}

std::size_t requiresCut(std::string_view line, std::size_t from) {
  constexpr std::string_view kWord = "requires";
  for (std::size_t at = line.find(',', from); at != std::string_view::npos;
       at = line.find(',', at + 1)) {
    const std::size_t w = skipShapeSpaces(line, at + 1);
    const std::size_t after = w + kWord.size();
    if (after < line.size() && line.substr(w, kWord.size()) == kWord && isSpace(line[after])) {
      return at;
    }
  }
  return std::string_view::npos;
}

std::size_t stepWhenCut(std::string_view line, std::size_t from, std::size_t end) {
  end = std::min(end, line.size());
  for (std::size_t at = from; at + 5 < end; ++at) {
    if (isSpace(line[at]) && line.substr(at + 1, 4) == "when" && isSpace(line[at + 5])) {
      return at;
    }
  }
  return std::string_view::npos;
}

bool isListStart(std::string_view text) {
  if (!text.starts_with("list")) return false;
  const std::size_t colon = skipShapeSpaces(text, 4);
  if (colon >= text.size() || text[colon] != ':') return false;
  return colon + 1 == text.size() || isSpace(text[colon + 1]);
}

bool isViewStart(std::string_view text) {
  if (!text.starts_with("view")) return false;
  const std::size_t name = spacedNameEnd(text, 4);
  if (name == std::string_view::npos) return false;
  std::size_t at = name;
  // The bracket follows the name at once; a name of blanks inside the white
  // space may end before a tab, and then no bracket can follow it.
  if (at < text.size() && text[at] == '[' && isHeadNameChar(text[at - 1])) {
    std::size_t close = at + 1;
    while (close < text.size() &&
           ((text[close] >= 'a' && text[close] <= 'z') || text[close] == ' '))
      ++close;
    if (close < text.size() && text[close] == ']') at = close + 1;
  }
  at = skipShapeSpaces(text, at);
  return at < text.size() && text[at] == ':';
}

std::size_t entityHeadNameEnd(std::string_view text) {
  if (text.empty() || !isShapeLetter(text[0])) return std::string_view::npos;
  std::size_t n = 1;
  while (n < text.size() && isHeadNameChar(text[n])) ++n;
  std::size_t nameEnd = n;
  while (nameEnd > 1 && text[nameEnd - 1] == ' ') --nameEnd;
  const std::size_t open = skipShapeSpaces(text, n);
  if (open >= text.size() || text[open] != '[') return std::string_view::npos;
  return isHeadKind(text, skipShapeSpaces(text, open + 1)) ? nameEnd : std::string_view::npos;
}

std::size_t specKeywordEnd(std::string_view text) {
  for (std::string_view word : {"when"sv, "where"sv, "filter"sv}) {
    if (const std::size_t end = oneWordEnd(text, word, true); end != std::string_view::npos)
      return end;
  }
  for (std::string_view word : {"sort"sv, "group"sv}) {
    if (const std::size_t end = twoWordsEnd(text, 0, word, "by", true);
        end != std::string_view::npos)
      return end;
    if (const std::size_t end = oneWordEnd(text, word, true); end != std::string_view::npos)
      return end;
  }
  if (const std::size_t end = twoWordsEnd(text, 0, "on", "home", true);
      end != std::string_view::npos)
    return end;
  if (const std::size_t end = twoWordsEnd(text, 0, "as", "derived", true);
      end != std::string_view::npos) {
    return end;
  }
  return oneWordEnd(text, "all", true);
}

std::size_t summaryPartEnd(std::string_view text) {
  if (const std::size_t end = twoWordsEnd(text, 0, "group", "by", false);
      end != std::string_view::npos)
    return end;
  for (std::string_view word : {"by"sv, "when"sv, "where"sv}) {
    if (const std::size_t end = oneWordEnd(text, word, false); end != std::string_view::npos)
      return end;
  }
  return std::string_view::npos;
}

std::optional<TokenCut> pausedMarker(std::string_view text) {
  const std::size_t open = skipShapeSpaces(text, 0);
  if (open >= text.size() || text[open] != '(') return std::nullopt;
  for (std::string_view word : {"off"sv, "paused"sv, "on"sv}) {
    const std::size_t close = open + 1 + word.size();
    if (shapeWordAt(text, open + 1, word, false) && close < text.size() && text[close] == ')') {
      return TokenCut{0, close + 1};
    }
  }
  return std::nullopt;
}

std::optional<TokenCut> chooseOrExpects(std::string_view text) {
  if (text.empty() || !isSpace(text[0])) return std::nullopt;
  const std::size_t w = skipShapeSpaces(text, 0);
  for (std::string_view word : {"choose"sv, "expects"sv}) {
    if (shapeWordAt(text, w, word, false) && shapeBoundaryAt(text, w + word.size())) {
      return TokenCut{w, w + word.size()};
    }
  }
  return std::nullopt;
}

std::optional<WaitUnit> waitUnit(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  const std::size_t unit = skipShapeSpaces(text, digits);
  std::size_t unitEnd = unit;
  while (unitEnd < text.size() && text[unitEnd] >= 'a' && text[unitEnd] <= 'z') ++unitEnd;
  if (unitEnd == unit || skipShapeSpaces(text, unitEnd) != text.size()) return std::nullopt;
  return WaitUnit{{0, digits}, {unit, unitEnd}};
}

namespace {

// The end of the quoted option that starts at `open`, as the choice pattern
// takes it: up to the first lone quote, else (the text ending first) up to
// the last doubled quote's first half; npos when there is neither.
std::size_t quotedOptionEnd(std::string_view text, std::size_t open) {
  std::size_t lastPair = std::string_view::npos;
  for (std::size_t at = open + 1; at < text.size();) {
    if (text[at] != '\'') {
      ++at;
    } else if (at + 1 < text.size() && text[at + 1] == '\'') {
      lastPair = at;
      at += 2;
    } else {
      return at + 1;
    }
  }
  return lastPair == std::string_view::npos ? lastPair : lastPair + 1;
}

}  // namespace

std::optional<ChoiceToken> choiceToken(std::string_view text) {
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return std::nullopt;
  std::size_t open = 1;
  while (open < text.size() && ((text[open] >= 'a' && text[open] <= 'z') ||
                                (text[open] >= '0' && text[open] <= '9') || text[open] == '_')) {
    ++open;
  }
  if (open >= text.size() || text[open] != '[') return std::nullopt;
  std::size_t at = open + 1;
  while (at < text.size() && text[at] != ']') {
    const std::size_t quoted =
        text[at] == '\'' ? quotedOptionEnd(text, at) : std::string_view::npos;
    at = quoted == std::string_view::npos ? at + 1 : quoted;
  }
  // "$" also matches before a final line feed.
  const bool atEnd = at + 1 == text.size() || (at + 2 == text.size() && text[at + 1] == '\n');
  if (at >= text.size() || !atEnd) return std::nullopt;
  return ChoiceToken{{0, open}, {open + 1, at}};
}

}  // namespace corvanta::detail
