/*
 * Decides whether the newest real user message asks for work, asks a question or follows up on
 * earlier progress. The message is lower-cased, loses one polite opener and then runs through a
 * cascade in which the first cue wins: work phrases, question phrases, greetings in short
 * messages, a closing question mark and finally length. One shared table holds a word-boundary
 * pattern for each distinct phrase, and the prepared phrase lists point into it. Table and lists
 * are built on first use and not changed afterwards, which keeps those pointers valid.
 */
#include <array>
#include <span>
#include <unordered_map>
#include <vector>

#include <base/check.h>
#include <base/icu_library.h>
#include <base/regex.h>
#include <base/text.h>
#include <base/text_walk.h>
#include <fmt/format.h>

#include "kavrik_agent/guards/intent.h"
#include "kavrik_conversation/chat/injected_notes.h"
#include "kavrik_conversation/text/unicode_regex.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

// The first match wins, so a longer opener must stand before its own beginning: with "can you "
// first, "can you please run it" would keep "please ". The closing blank makes the opener end at a
// word.
constexpr std::array<std::string_view, 9> kPoliteOpeners = {
    "can you please ", "could you please ", "would you please ", "would you mind ", "can you ",
    "could you ",      "would you ",        "will you ",         "please ",
};

// Tested before the question phrases, so a message with cues of both kinds is a task. List order
// also decides which phrase appears in the reason.
constexpr std::array<std::string_view, 65> kWorkPhrases = {
    "write",       "create",    "make",      "build",     "edit",           "modify",
    "change",      "delete",    "remove",    "run",       "execute",        "implement",
    "fix",         "debug",     "refactor",  "generate",  "count",          "translate",
    "summarise",   "summarize", "compare",   "test",      "install",        "download",
    "deploy",      "set up",    "configure", "start",     "stop",           "tidy",
    "organise",    "organize",  "convert",   "scrape",    "crawl",          "optimise",
    "optimize",    "check",     "analyse",   "analyze",   "design",         "audit",
    "review",      "clean",     "compute",   "calculate", "export",         "import",
    "plot",        "profile",   "produce",   "research",  "rename",         "save",
    "search for",  "find all",  "list all",  "step 1",    "required steps", "plan at least",
    "todo(action", "the code",  "a program", "a script",  "help me do",
};

constexpr std::array<std::string_view, 26> kQuestionPhrases = {
    "are you",
    "do you",
    "is there",
    "what is",
    "what are",
    "what's",
    "what does",
    "how do i",
    "how does",
    "how can i",
    "how to",
    "tell me",
    "describe",
    "explanation",
    "why is",
    "why does",
    "why do",
    "explain",
    "difference between",
    "can you explain",
    "tell me about",
    "who is",
    "who are you",
    "when was",
    "where is",
    "is it possible",
};

// Looked up in the whole lower-cased message, opener included, and only when the message has at
// most 40 code points.
constexpr std::array<std::string_view, 11> kGreetings = {
    "hi",  "hello",        "hey",        "thanks",        "thank you",   "goodbye",
    "bye", "good morning", "good night", "are you there", "who are you",
};

// All single-byte characters, so ends_with_question_mark can drop one byte at a time without
// splitting a UTF-8 character.
constexpr std::string_view kTrailingClosers = "\"')*]_";

// Separates phrases that can carry word boundaries from pure punctuation, which must be searched
// as a plain substring because \b needs a word character beside it.
bool has_letter_or_digit(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Char ch = base::utf8CharAt(text, pos);
    if (ch.valid && base::isLetterOrDigit(ch.codePoint)) return true;
    pos += ch.length;
  }
  return false;
}

std::string escape_for_pattern(std::string_view phrase) {
  std::string escaped;
  for (char c : phrase) {
    if (std::string_view("\\^$.|?*+()[]{}#-").find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

using PhrasePatternTable = std::unordered_map<std::string, base::Regex>;

void add_phrase_patterns(PhrasePatternTable& table, std::span<const std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    const std::string_view trimmed = trim_space(phrase);
    // A phrase in two lists, such as "who are you", is compiled once and shared. Keys are trimmed,
    // so lookups must trim as well.
    if (!has_letter_or_digit(trimmed) || table.contains(std::string(trimmed))) continue;
    // The boundaries let "run" match in "run it" but not in "running".
    table.emplace(std::string(trimmed),
                  detail::unicode_regex("\\b" + escape_for_pattern(trimmed) + "\\b"));
  }
}

// Built at the first classification and kept for the life of the process.
const PhrasePatternTable& phrase_pattern_table() {
  // A function-local static is initialised once even if several threads arrive together, and the
  // map is constant from then on.
  static const PhrasePatternTable table = [] {
    PhrasePatternTable built;
    add_phrase_patterns(built, kWorkPhrases);
    add_phrase_patterns(built, kQuestionPhrases);
    add_phrase_patterns(built, kGreetings);
    return built;
  }();
  return table;
}

// One phrase of a list, ready for matching as matches_phrase does: trimmed,
// whether it is a plain substring (no letter or digit), and its pattern.
struct ListedPhrase {
  // Both views point into the constant phrase arrays, so they stay valid for the whole process.
  std::string_view raw;
  std::string_view trimmed;
  bool plain = false;
  // Points into phrase_pattern_table, whose entries do not move. Null for a plain phrase, which
  // has no pattern.
  const base::Regex* pattern = nullptr;
};

template <std::size_t N>
std::vector<ListedPhrase> listed_phrases(const std::array<std::string_view, N>& phrases) {
  const PhrasePatternTable& table = phrase_pattern_table();
  std::vector<ListedPhrase> listed;
  for (std::string_view phrase : phrases) {
    ListedPhrase entry{phrase, trim_space(phrase)};
    // Must use the same test as add_phrase_patterns, or a phrase could end up neither plain nor
    // with a pattern and would then match nothing.
    entry.plain = !has_letter_or_digit(entry.trimmed);
    if (const auto found = table.find(std::string(entry.trimmed)); found != table.end()) {
      entry.pattern = &found->second;
    }
    listed.push_back(entry);
  }
  return listed;
}

// matches_phrase over a prepared list: the first phrase in list order that
// matches, trimmed.
std::optional<std::string_view> first_matching(const std::vector<ListedPhrase>& phrases,
                                               std::string_view lower_text) {
  for (const ListedPhrase& phrase : phrases) {
    // An empty phrase matches any text, as in matches_phrase; the two functions have to stay in
    // step.
    if (phrase.raw.empty()) return phrase.trimmed;
    // Searches for the raw phrase, so blanks around the punctuation are part of the match; only
    // the returned view is trimmed.
    if (phrase.plain) {
      if (lower_text.find(phrase.raw) != std::string_view::npos) return phrase.trimmed;
      continue;
    }
    if (phrase.pattern == nullptr) continue;
    // A text without the phrase's own bytes cannot match its pattern.
    if (lower_text.find(phrase.trimmed) == std::string_view::npos) continue;
    // The outer result tells whether the search ran, the inner one whether it matched. A search
    // that failed counts as no match.
    const auto found = phrase.pattern->search(lower_text);
    if (found && found->has_value()) return phrase.trimmed;
  }
  return std::nullopt;
}

// The three lists, prepared at the first classification.
const std::vector<ListedPhrase>& work_phrases() {
  static const std::vector<ListedPhrase> listed = listed_phrases(kWorkPhrases);
  return listed;
}
const std::vector<ListedPhrase>& question_phrases() {
  static const std::vector<ListedPhrase> listed = listed_phrases(kQuestionPhrases);
  return listed;
}
const std::vector<ListedPhrase>& greetings() {
  static const std::vector<ListedPhrase> listed = listed_phrases(kGreetings);
  return listed;
}

// The lower-case text after a polite opener, and the opener; the whole text
// and no opener when it has none.
std::pair<std::string_view, std::string_view> strip_polite_opener(std::string_view lower) {
  // Leading quotes, brackets and other signs are skipped to find the opener: for "(please run it"
  // the result is "run it" with "please ". Without an opener the text comes back unchanged, signs
  // included. At most one opener is removed, and the first view points into the caller's string.
  std::size_t start = 0;
  while (start < lower.size()) {
    const base::Utf8Char ch = base::utf8CharAt(lower, start);
    if (ch.valid && base::isLetterOrDigit(ch.codePoint)) break;
    start += ch.length;
  }
  const std::string_view rest = lower.substr(start);
  for (std::string_view opener : kPoliteOpeners) {
    if (rest.starts_with(opener)) return {rest.substr(opener.size()), opener};
  }
  return {lower, {}};
}

// Looks through closing quotes, brackets and emphasis marks, with blanks trimmed before and after
// them: "(is it done?)" and "done? )" both count.
bool ends_with_question_mark(std::string_view text) {
  std::string_view tail = trim_space_end(text);
  while (!tail.empty() && kTrailingClosers.find(tail.back()) != std::string_view::npos) {
    tail.remove_suffix(1);
  }
  tail = trim_space_end(tail);
  return tail.ends_with('?');
}

// Takes the arguments in reading order and places them in the field order of IntentVerdict, so the
// callers need not know that order.
IntentVerdict intent_verdict(Intent intent, double confidence, std::string reason, std::string text,
                             bool has_progress) {
  return IntentVerdict{intent, std::move(reason), std::move(text), confidence, has_progress};
}

}  // namespace

// Expects lower-case text, since the byte comparison is exact. A phrase with letters or digits can
// match only if it is in one of the three lists, because no pattern is compiled for others here.
bool matches_phrase(std::string_view phrase, std::string_view lower_text) {
  if (phrase.empty()) return true;
  const std::string_view trimmed = trim_space(phrase);
  if (!has_letter_or_digit(trimmed)) return lower_text.find(phrase) != std::string_view::npos;
  // The pattern matches the phrase's own bytes only: a text without them
  // cannot match, and most texts hold few of the phrases.
  if (lower_text.find(trimmed) == std::string_view::npos) return false;
  const PhrasePatternTable& table = phrase_pattern_table();
  const auto entry = table.find(std::string(trimmed));
  if (entry == table.end()) return false;
  const auto found = entry->second.search(lower_text);
  return found && found->has_value();
}

IntentVerdict classify_request_intent(const std::vector<Message>& history, bool has_progress) {
  std::string_view message;
  // Walks back from the newest message and passes over other roles, blank messages and injected
  // notes, so that the verdict rests on what the user wrote.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->role != Role::User) continue;
    const std::string_view trimmed = trim_space(it->content);
    if (trimmed.empty() || is_injected_note(trimmed)) continue;
    message = trimmed;
    break;
  }
  if (message.empty()) {
    return intent_verdict(Intent::task, 0.5, "default: no user message", {}, has_progress);
  }
  std::string text(message);
  // The opener and the rest are views into this string, not into text, so text can be moved into
  // the verdict while they are in use.
  const std::string lower = base::toLower(text);
  const auto [rest, opener] = strip_polite_opener(lower);
  // Work comes first: "can you explain how to fix it" becomes "explain how to fix it", and "fix"
  // makes it a task before "explain" is considered.
  if (auto phrase = first_matching(work_phrases(), rest)) {
    return intent_verdict(Intent::task, 1.0, fmt::format("task hint `{}`", *phrase),
                          std::move(text), has_progress);
  }
  if (auto phrase = first_matching(question_phrases(), rest)) {
    return intent_verdict(Intent::question, 1.0, fmt::format("question hint `{}`", *phrase),
                          std::move(text), has_progress);
  }
  // Counted in code points, so accented or non-Latin text reaches the limits at the same number of
  // characters as ASCII.
  const std::size_t length = base::codePointCount(text);
  if (length <= 40) {
    if (auto greeting = first_matching(greetings(), lower)) {
      return intent_verdict(Intent::question, 1.0, fmt::format("greeting `{}`", *greeting),
                            std::move(text), has_progress);
    }
  }
  if (ends_with_question_mark(text)) {
    // An opener turns the question mark into a request: "could you take a look at this?" is a task
    // at 0.7, while the same ending without an opener is a question at 1.0.
    if (!opener.empty()) {
      return intent_verdict(Intent::task, 0.7,
                            fmt::format("polite request `{}` with `?`", trim_space(opener)),
                            std::move(text), has_progress);
    }
    return intent_verdict(Intent::question, 1.0, "trailing `?`", std::move(text), has_progress);
  }
  // After progress a longer message still counts as short. With 60 code points and no cue, the
  // result is follow_up with progress and task without.
  const std::size_t long_message = has_progress ? 80 : 40;
  if (length > long_message) {
    return intent_verdict(Intent::task, 0.5, "default: no cue in a long message", std::move(text),
                          has_progress);
  }
  if (has_progress) {
    return intent_verdict(Intent::follow_up, 0.5, "default: short message after progress",
                          std::move(text), has_progress);
  }
  return intent_verdict(Intent::question, 0.5, "default: short message, no progress",
                        std::move(text), has_progress);
}

}  // namespace kavrik
