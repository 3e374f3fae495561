/*
 * Decides from the text of a plan item whether it may be dispatched, and gives a reason with each
 * verdict. DispatchClassifier prepares its word patterns, command rules and path patterns once, on
 * construction, and its classifying methods only read them. The text rules run in a fixed order
 * and the first that applies decides, so a veto or complexity word outranks a "[simple]" mark.
 * Only an item that passes them goes on to the safety check, which can withdraw the approval but
 * never grant one.
 */
#include "kavrik_agent/parallel/trigger.h"

#include <algorithm>
#include <utility>

#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/command_analysis.h"

namespace kavrik {

namespace {

bool trigger_is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Every character literal: ASCII letters and digits as they are, any other
// character behind a backslash.
std::string trigger_escaped(std::string_view word) {
  std::string escaped;
  escaped.reserve(word.size() * 2);
  for (char c : word) {
    // Keeps punctuation from acting as regex syntax: "a.b" becomes "a\.b" and no longer matches
    // "axb".
    if (!trigger_is_ascii_alnum(c)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool trigger_has_high_byte(std::string_view word) {
  // char may be signed, in which case bytes from 128 up are negative and would fail the comparison
  // without the cast.
  return std::any_of(word.begin(), word.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// A slash is not part of a name, so "data/report.csv" yields "report.csv". The ending needs at
// least two characters, which leaves out "main.c".
const base::Regex& trigger_file_name_regex() {
  static const base::Regex regex =
      base::Regex::fixed(R"([A-Za-z0-9_\-]+\.[A-Za-z0-9]{2,5})", base::Regex::Mode::Unicode);
  return regex;
}

// The name is lowercased and the table is not, so an entry of kDataFileExtensions has to be in
// lower case to match.
bool trigger_is_data_file(std::string_view name) {
  const std::string lower = base::asciiLower(name);
  return std::any_of(kDataFileExtensions.begin(), kDataFileExtensions.end(),
                     [&](std::string_view ending) { return lower.ends_with(ending); });
}

}  // namespace

// A word with a non-ASCII byte is kept untrimmed and sought as a plain substring. Other words are
// trimmed and must stand between word boundaries. A blank word, or one whose regex does not
// compile, leaves regex_ empty and so never matches. Case is not folded here: callers lower both
// sides.
WordPattern::WordPattern(std::string_view word) {
  if (trigger_has_high_byte(word)) {
    word_ = std::string(word);
    plain_ = true;
    return;
  }
  word_ = std::string(trim_space(word));
  if (word_.empty()) return;
  auto compiled =
      base::Regex::compile("\\b" + trigger_escaped(word_) + "\\b", base::Regex::Mode::Unicode);
  if (compiled) regex_ = std::move(*compiled);
}

bool WordPattern::found_in(std::string_view text) const {
  if (plain_) return text.find(word_) != std::string_view::npos;
  if (!regex_) return false;
  // The word bounded by word boundaries is also a plain substring: most
  // texts are settled by the plain search alone.
  if (text.find(word_) == std::string_view::npos) return false;
  // Settles what the substring test cannot: "cat" occurs inside "concatenate" but has no word
  // boundary around it there.
  const auto found = regex_->search(text);
  return found && found->has_value();
}

bool contains_word(std::string_view word, std::string_view text) {
  return WordPattern(word).found_in(text);
}

std::vector<std::string_view> file_name_mentions(std::string_view text) {
  std::vector<std::string_view> names;
  const auto matches = trigger_file_name_regex().findAll(text);
  if (!matches) return names;
  for (const base::RegexMatch& match : *matches) names.push_back(match.str());
  return names;
}

// Repeated names are kept, so a file mentioned twice counts as two in classify_text. The names are
// copied, so the result does not depend on `text` staying alive.
std::vector<std::string> find_dispatch_pattern_matches(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view name : file_name_mentions(text)) {
    if (trigger_is_data_file(name)) names.emplace_back(name);
  }
  return names;
}

DispatchClassifier::DispatchClassifier(const ParallelConfig& settings)
    : rules_(effective_command_rules(settings)) {
  for (const std::string& veto : settings.veto_patterns) {
    // Keeps the configured spelling for the reason text and matches in lower case, because
    // classify_text searches a lowercased text.
    veto_.push_back(Word{veto, WordPattern(base::toLower(veto))});
  }
  for (std::string_view word : kComplexityWords) {
    complexity_.push_back(Word{std::string(word), WordPattern(word)});
  }
  for (const std::string& simple : settings.simple_patterns) {
    simple_.emplace_back(base::toLower(simple));
  }
  for (const std::string& pattern :
       patterns_or_default(settings.sensitive_dir_patterns, kDefaultSensitiveDirPatterns)) {
    std::string normalised = normalize_path_pattern(pattern);
    // A pattern that normalises to nothing is dropped; as an empty string it would be found in
    // every text and hold back every item.
    if (!normalised.empty()) sensitive_.emplace_back(pattern, std::move(normalised));
  }
}

ItemVerdict DispatchClassifier::classify_text(std::string_view text) const {
  const std::string lowered = base::toLower(text);
  const std::string_view lower = trim_space(lowered);
  if (lower.starts_with("[complex]")) {
    return {false, "annotated_complex(the main model marked it complex)"};
  }
  for (const Word& veto : veto_) {
    if (veto.pattern.found_in(lower)) return {false, "veto_pattern(" + veto.shown + ")"};
  }
  for (const Word& word : complexity_) {
    if (word.pattern.found_in(lower)) return {false, "complexity_word(" + word.shown + ")"};
  }
  // Searches the original text, not the lowercased one, so that the reason shows the file name as
  // written.
  const std::vector<std::string> files = find_dispatch_pattern_matches(text);
  const std::size_t count = files.size();
  if (lower.starts_with("[simple]")) {
    // The mark widens the scope to two data files, for example a source and a target. Without it,
    // a mechanical item may name only one.
    if (count == 1 || count == 2) return {true, "annotated_simple"};
    return {false, "annotated_simple_but_not_single_file_scope"};
  }
  const bool mechanical = std::any_of(simple_.begin(), simple_.end(), [&](const WordPattern& word) {
    return word.found_in(lower);
  });
  if (mechanical) {
    if (count == 1) return {true, "mechanical_single_file([\"" + files.front() + "\"])"};
    return {false, fmt::format("mechanical_but_files={}(not a single-file scope)", count)};
  }
  if (count == 1) {
    return {false, "single_file_but_not_mechanical(no mechanical-transformation feature)"};
  }
  return {false, "not_mechanical_and_not_single_file"};
}

std::optional<std::string> DispatchClassifier::safety_hold(std::string_view text) const {
  // The text gets the same normalisation as the stored patterns, without which the substring
  // search would compare different spellings of a path.
  const std::string path_form = normalize_path_pattern(text);
  for (const auto& [shown, normalised] : sensitive_) {
    if (path_form.find(normalised) != std::string::npos) {
      return "sensitive_in_task_text(" + shown + ")";
    }
  }
  const std::string command_form = normalize_quotes(text);
  for (const CompiledCommandRule& rule : rules_) {
    if (!command_rule_hits(rule, command_form)) continue;
    // The first rule that hits settles the matter, so the order of rules_ counts: a hit below
    // severe ends the search without a hold.
    if (rule.level != CommandSeverity::severe) return std::nullopt;
    return "severe_command_in_task_text(" + rule.reason + ")";
  }
  return std::nullopt;
}

// A hold replaces the approving reason with its own. Items already refused keep their first reason
// and are not checked for safety.
ItemVerdict DispatchClassifier::classify(const PlanItem& item) const {
  ItemVerdict verdict = classify_text(item.text);
  if (!verdict.dispatchable) return verdict;
  if (std::optional<std::string> hold = safety_hold(item.text)) return {false, std::move(*hold)};
  return verdict;
}

}  // namespace kavrik
