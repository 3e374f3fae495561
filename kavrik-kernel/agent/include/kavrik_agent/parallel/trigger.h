#pragma once
// Which plan items a dispatch may hand to sub-agents: a classifier that
// holds back risky, complex or wide items and lets through simple,
// mechanical ones confined to one file, followed by a safety pre-check of
// the item's text against the sensitive paths and the command rules. Each
// verdict carries a reason code.
//
// Threading: a DispatchClassifier is immutable after construction and safe
// to share; the free functions are pure.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/regex.h>

#include "kavrik_agent/parallel/parallel_config.h"
#include "kavrik_agent/parallel/plan_file.h"

namespace kavrik {

// Words that mark an item as complex, tested in this order.
inline constexpr std::array<std::string_view, 10> kComplexityWords = {
    "complex",   "complicated", "hard",       "difficult", "critical",
    "dangerous", "risky",       "cross-file", "core",      "careful"};

// Endings that make a file name in an item's text count as a data file.
inline constexpr std::array<std::string_view, 15> kDataFileExtensions = {
    ".md",  ".py",  ".txt", ".csv", ".json", ".yml", ".yaml", ".html",
    ".tsv", ".log", ".tex", ".svg", ".rst",  ".ini", ".toml"};

// A plan item held back, with why.
struct SkippedItem {
  PlanItem item;
  std::string reason;

  friend bool operator==(const SkippedItem&, const SkippedItem&) = default;
};

// Whether `word` stands in `text` as a whole word: a word holding a byte of
// 128 or above is looked for as a plain substring; otherwise the trimmed
// word (never matching when empty) must match "\b<word>\b" with every
// character of the word literal, case-sensitively. So "hard" is found in
// "hard-coded" but not in "hardware", and "core" not in "score".
bool contains_word(std::string_view word, std::string_view text);

// Every match of the file-name pattern "[A-Za-z0-9_\-]+\.[A-Za-z0-9]{2,5}"
// in the text, leftmost first, not overlapping, as written.
std::vector<std::string_view> file_name_mentions(std::string_view text);

// The file names of `text` that end in a data-file extension (any letter
// case), leftmost first, not overlapping, duplicates kept, as written.
std::vector<std::string> find_dispatch_pattern_matches(std::string_view text);

// A word of contains_word made ready once: the trimmed word and its
// compiled pattern. Found exactly when contains_word(word, text) is.
class WordPattern {
 public:
  explicit WordPattern(std::string_view word);
  bool found_in(std::string_view text) const;

 private:
  std::string word_;
  bool plain_ = false;
  std::optional<base::Regex> regex_;
};

// The verdict on one plan item.
struct ItemVerdict {
  bool dispatchable = false;
  std::string reason;
};

// The classifier and the safety pre-check of one set of settings, with
// every word pattern and command rule compiled once.
class DispatchClassifier {
 public:
  explicit DispatchClassifier(const ParallelConfig& settings);

  // The first classifier rule that decides, then, for an item it lets
  // through, the sensitive-path and dangerous-command tests of its text.
  ItemVerdict classify(const PlanItem& item) const;

 private:
  struct Word {
    std::string shown;
    WordPattern pattern;
  };
  ItemVerdict classify_text(std::string_view text) const;
  std::optional<std::string> safety_hold(std::string_view text) const;

  std::vector<Word> veto_;
  std::vector<Word> complexity_;
  std::vector<WordPattern> simple_;
  // Configured and normalised forms; empty normalised forms are left out.
  std::vector<std::pair<std::string, std::string>> sensitive_;
  std::vector<CompiledCommandRule> rules_;
};

}  // namespace kavrik
