/*
 * Finds a time limit in free text, such as "half an hour" or "2 hours and a half", and turns it
 * into minutes. A table of patterns is run over the lower-cased text, the matches are sorted by
 * position, and the first one that passes the context and range checks gives the result. The
 * matches hold views into the lower-cased copy, so it has to live until a result is chosen.
 * Durations can also be formatted for output, and two stricter patterns serve callers that read a
 * bare number or one followed by "m".
 */
#include "kavrik_agent/guards/time_budget.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include <base/text.h>
#include <base/text_walk.h>
#include <fmt/format.h>

#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_regex.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

// Lower case only, since the text is lower-cased before matching. "six" standing before "sixteen"
// does no harm: a unit must follow the number, so the short word fails there and the longer one is
// tried.
constexpr std::string_view kNumberPart =
    "(?:\\d+(?:\\.\\d+)?|(?:twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety)"
    "(?:-(?:one|two|three|four|five|six|seven|eight|nine))?|one|two|three|four|five|six|seven|"
    "eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|"
    "nineteen)";
// The word boundary keeps the bare "h" from matching the start of another word, as in "2 houses".
constexpr std::string_view kHoursPart = "(?:hours?\\b|hrs?\\b|h\\b)";
constexpr std::string_view kMinutesPart = "(?:minutes?\\b|mins?\\b)";

// What a time phrase means: kinds 0 to 5 of the table below.
enum class PhraseKind { hours_and_half, hours, half_hour, one_hour, hour_and_half, minutes };

// `has_number` says that the first group holds the number. The groups inside the number and unit
// parts do not capture, so that is group 1 in each pattern that has one.
struct TimePhrase {
  base::Regex pattern;
  PhraseKind kind;
  bool has_number;
};

const std::vector<TimePhrase>& time_phrases() {
  // Built once on first use. Several patterns may match the same words; parse_time_budget sorts
  // that out by position and length.
  static const std::vector<TimePhrase> phrases = [] {
    std::vector<TimePhrase> built;
    built.push_back({detail::unicode_regex(fmt::format("(?P<n>{})\\s+and\\s+a\\s+half\\s+{}",
                                                       kNumberPart, kHoursPart)),
                     PhraseKind::hours_and_half, true});
    built.push_back({detail::unicode_regex(fmt::format("(?P<n>{})\\s*{}\\s+and\\s+a\\s+half\\b",
                                                       kNumberPart, kHoursPart)),
                     PhraseKind::hours_and_half, true});
    built.push_back({detail::unicode_regex(fmt::format("(?P<n>{})\\s*{}", kNumberPart, kHoursPart)),
                     PhraseKind::hours, true});
    built.push_back(
        {detail::unicode_regex("half\\s+an?\\s+hours?\\b"), PhraseKind::half_hour, false});
    built.push_back(
        {detail::unicode_regex("an?\\s+half\\s+hours?\\b"), PhraseKind::half_hour, false});
    built.push_back({detail::unicode_regex("\\ban?\\s+hours?\\s+and\\s+a\\s+half\\b"),
                     PhraseKind::hour_and_half, false});
    built.push_back({detail::unicode_regex("\\ban?\\s+hours?\\b"), PhraseKind::one_hour, false});
    built.push_back(
        {detail::unicode_regex(fmt::format("(?P<n>{})\\s*{}", kNumberPart, kMinutesPart)),
         PhraseKind::minutes, true});
    return built;
  }();
  return phrases;
}

// `number` is a view and owns nothing; it is empty for phrases without a number. `order` records
// which table entry matched.
struct PhraseMatch {
  std::size_t begin;
  std::size_t end;
  std::size_t order;
  PhraseKind kind;
  std::string_view number;
};

// Words just before a phrase that make it the time of a step or a part.
constexpr std::array<std::string_view, 13> kContextWords = {
    "per",    "every", "next",    "last",    "first", "final", "after",
    "before", "step",  "chapter", "section", "page",  "line"};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// At the end of the text this returns one past the size, which is what ends the loop in
// collect_matches, where a position equal to the size is still searched.
std::size_t next_char(std::string_view text, std::size_t pos) {
  return pos >= text.size() ? text.size() + 1 : pos + base::utf8CharAt(text, pos).length;
}

void collect_matches(std::string_view lower, const TimePhrase& phrase, std::size_t order,
                     std::vector<PhraseMatch>& out) {
  std::size_t pos = 0;
  while (pos <= lower.size()) {
    const auto found = phrase.pattern.search(lower, pos);
    if (!found || !found->has_value()) return;
    const base::RegexMatch& match = **found;
    // The patterns do not require a boundary before the number, so it is checked here. In "x1.5h"
    // the match "1.5h" follows a letter and is refused; the search goes on one character later and
    // the match "5h" is refused for the dot before it.
    if (phrase.has_number && match.begin() > 0) {
      const char before = lower[match.begin() - 1];
      if (before == '.' || is_ascii_alnum(before)) {
        pos = next_char(lower, match.begin());
        continue;
      }
    }
    out.push_back({match.begin(), match.end(), order, phrase.kind,
                   phrase.has_number ? match.str(1) : std::string_view()});
    pos = match.end() > match.begin() ? match.end() : next_char(lower, match.begin());
  }
}

// Looks at the six characters before the phrase, stepping by whole characters so the cut does not
// fall inside a multi-byte one. For "step 30 min" the window holds "step", so the phrase is taken
// as the time of one step and not of the whole task.
bool in_step_context(std::string_view lower, std::size_t begin) {
  std::size_t start = begin;
  for (int count = 0; count < 6 && start > 0; ++count) {
    start = base::utf8CharStartBefore(lower, start);
  }
  const std::string_view before = trim_space_end(lower.substr(start, begin - start));
  return std::any_of(kContextWords.begin(), kContextWords.end(), [&](std::string_view word) {
    return before.find(word) != std::string_view::npos;
  });
}

std::optional<int> number_word_value(std::string_view word) {
  static constexpr std::array<std::string_view, 19> kUnits = {
      "one",     "two",     "three",     "four",     "five",    "six",      "seven",
      "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen", "fourteen",
      "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  static constexpr std::array<std::string_view, 8> kTens = {
      "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    if (word == kUnits[i]) return static_cast<int>(i) + 1;
  }
  // Without a dash, substr takes the whole word. For "twenty-five" the tens word is entry 0,
  // giving (0 + 2) * 10 = 20, and the call on "five" adds 5. A second part above nine, as in
  // "twenty-twelve", is refused.
  const std::size_t dash = word.find('-');
  const std::string_view tens = word.substr(0, dash);
  for (std::size_t i = 0; i < kTens.size(); ++i) {
    if (tens != kTens[i]) continue;
    const int value = static_cast<int>(i + 2) * 10;
    if (dash == std::string_view::npos) return value;
    const auto unit = number_word_value(word.substr(dash + 1));
    if (!unit || *unit > 9) return std::nullopt;
    return value + *unit;
  }
  return std::nullopt;
}

std::optional<double> number_value(std::string_view text) {
  const std::string_view number = trim_space(text);
  if (number.empty()) return std::nullopt;
  // A number in digits must be used up completely by from_chars; a remainder makes the phrase
  // invalid instead of giving part of its value.
  if (base::isAsciiDigit(number.front())) {
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
  }
  if (auto value = number_word_value(number)) return static_cast<double>(*value);
  return std::nullopt;
}

std::optional<double> phrase_minutes(const PhraseMatch& match) {
  switch (match.kind) {
    case PhraseKind::half_hour:
      return 30.0;
    case PhraseKind::one_hour:
      return 60.0;
    case PhraseKind::hour_and_half:
      return 90.0;
    default:
      break;
  }
  const auto n = number_value(match.number);
  if (!n) return std::nullopt;
  // "2 hours and a half" gives (2 + 0.5) * 60 = 150 minutes.
  if (match.kind == PhraseKind::hours_and_half) return (*n + 0.5) * 60;
  if (match.kind == PhraseKind::hours) return *n * 60;
  return *n;
}

}  // namespace

std::optional<double> parse_time_budget(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string lower = base::toLower(text);
  std::vector<PhraseMatch> matches;
  const std::vector<TimePhrase>& phrases = time_phrases();
  for (std::size_t order = 0; order < phrases.size(); ++order) {
    collect_matches(lower, phrases[order], order, matches);
  }
  // Earliest match first, and the longest among those starting at the same place. In "1 hour and a
  // half" both the hours pattern (6 characters) and the longer one (17) match at 0, and the longer
  // has to win to give 90 and not 60.
  std::stable_sort(matches.begin(), matches.end(), [](const PhraseMatch& a, const PhraseMatch& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    return a.end - a.begin > b.end - b.begin;
  });
  for (const PhraseMatch& match : matches) {
    if (in_step_context(lower, match.begin)) continue;
    // A number right after a slash, backslash or underscore is likely part of a path or file name,
    // as in "out_30min.txt", so it is not read as a limit.
    if (match.begin > 0) {
      const char before = lower[match.begin - 1];
      if (before == '/' || before == '\\' || before == '_') continue;
    }
    const auto minutes = phrase_minutes(match);
    // Accepts half a minute up to a full day of 1440 minutes; "30 hours" gives 1800 and the next
    // match is tried. The range is written as a negated condition so that a value that is not a
    // number is refused too.
    if (!minutes || !(*minutes >= 0.5 && *minutes <= 1440)) continue;
    return minutes;
  }
  return std::nullopt;
}

std::string format_budget_duration(double minutes) {
  std::string text = format_number(minutes) + " min";
  if (!(minutes >= 60)) return text;
  const double hours = minutes / 60;
  // The hours are added only if they are exact to two decimals, within a small margin for
  // rounding. 90 minutes are 1.5 hours and get the addition; 100 minutes are 1.666... hours and
  // stay in minutes.
  if (std::fabs(hours - std::round(hours * 100) / 100) < 1e-9) {
    text += " (" + format_number(hours) + " h)";
  }
  return text;
}

const base::Regex& plain_minutes_pattern() {
  static const base::Regex pattern = detail::unicode_regex("^\\d+(?:\\.\\d+)?$");
  return pattern;
}

// Covers "90m", which the phrase table leaves out because it has no bare "m" unit. Group 1 is the
// number, and the "m" must be lower case.
const base::Regex& m_minutes_pattern() {
  static const base::Regex pattern = detail::unicode_regex("^(\\d+(?:\\.\\d+)?)\\s*m$");
  return pattern;
}

}  // namespace kavrik
