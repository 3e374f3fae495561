// text_reports_failure: whether the model's words say that something, or
// one named file, failed.
#include <algorithm>
#include <array>
#include <vector>

#include <base/text.h>

#include "kavrik_agent/guards/command_record.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_regex.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::array<std::string_view, 22> kFailureWords = {
    "fail",         "could not", "couldn't",      "cannot",     "can't",       "unable",
    "not possible", "did not",   "didn't",        "missing",    "unavailable", "unreachable",
    "error",        "incorrect", "not completed", "incomplete", "blocked",     "refused",
    "aborted",      "gave up",   "not produced",  "not created"};

constexpr std::size_t kWindowWords = 8;

const base::Regex& list_number_pattern() {
  static const base::Regex pattern = detail::unicode_regex(R"((^|\s)(\d{1,2})\.\s)");
  return pattern;
}

const base::Regex& sentence_end_pattern() {
  static const base::Regex pattern = detail::unicode_regex(R"([.!?](?:\s+|$)|[;\n])");
  return pattern;
}

const base::Regex& write_verb_pattern() {
  static const base::Regex pattern = detail::unicode_regex(
      R"(\b(wrote|written|created|added|appended|updated|edited|ticked|marked|saved|produced)"
      R"(|inserted|removed|fixed|replaced|done)\b)");
  return pattern;
}

bool has_failure_word(std::string_view lower) {
  return std::any_of(kFailureWords.begin(), kFailureWords.end(),
                     [lower](std::string_view word) { return lower.find(word) != lower.npos; });
}

// The sentences of the text, list numbers kept whole, trimmed, lower-cased.
std::vector<std::string> lower_sentences(std::string_view text) {
  const std::string repaired = base::repairUtf8(text);
  auto numbered = list_number_pattern().replaceAll(repaired, [](const base::RegexMatch& m) {
    return std::string(m.str(1)) + std::string(m.str(2)) + ") ";
  });
  const std::string source = numbered ? std::move(*numbered) : repaired;
  std::vector<std::string> sentences;
  for (const std::string_view piece : nonempty_splits(source, sentence_end_pattern())) {
    sentences.push_back(base::toLower(piece));
  }
  return sentences;
}

std::string regex_quote(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}-/#").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// How one file is recognised in a lower-cased sentence.
struct FileMentions {
  std::string name;
  std::optional<base::Regex> stem;
  std::string path;

  std::vector<std::size_t> in(std::string_view sentence) const {
    std::vector<std::size_t> positions;
    const auto add_all = [&](std::string_view needle) {
      if (needle.empty()) return;
      for (std::size_t at = sentence.find(needle); at != sentence.npos;
           at = sentence.find(needle, at + 1)) {
        positions.push_back(at);
      }
    };
    add_all(name);
    if (stem) {
      auto found = stem->findAll(sentence);
      if (found) {
        for (const base::RegexMatch& m : *found) positions.push_back(m.begin());
      }
    }
    add_all(path);
    return positions;
  }
};

FileMentions file_mentions(std::string_view file_name, std::optional<std::string_view> path) {
  FileMentions mentions{base::toLower(file_name), std::nullopt, {}};
  const std::size_t dot = mentions.name.rfind('.');
  if (dot != std::string::npos && dot > 3) {
    auto stem = base::Regex::compile("\\b" + regex_quote(mentions.name.substr(0, dot)) + "\\b",
                                     base::Regex::Mode::Unicode);
    if (stem) mentions.stem = std::move(*stem);
  }
  if (path) {
    std::string lower = base::toLower(*path);
    if (base::codePointCount(lower) >= 3) mentions.path = std::move(lower);
  }
  return mentions;
}

// The words around the word that holds byte `at`, that word left out.
std::string window_around(const std::vector<std::string_view>& words, std::string_view sentence,
                          std::size_t at) {
  std::size_t index = 0;
  while (index + 1 < words.size() &&
         static_cast<std::size_t>(words[index + 1].data() - sentence.data()) <= at) {
    ++index;
  }
  std::string window;
  const std::size_t first = index >= kWindowWords ? index - kWindowWords : 0;
  const std::size_t last = std::min(words.size(), index + kWindowWords + 1);
  for (std::size_t i = first; i < last; ++i) {
    if (i == index) continue;
    if (!window.empty()) window += ' ';
    window += words[i];
  }
  return window;
}

}  // namespace

bool text_reports_failure(std::string_view text, std::string_view file_name,
                          std::optional<std::string_view> file_path) {
  const std::vector<std::string> sentences = lower_sentences(text);
  if (file_name.empty()) return std::any_of(sentences.begin(), sentences.end(), has_failure_word);

  const FileMentions mentions = file_mentions(file_name, file_path);
  bool failure_reported = false;
  for (const std::string& sentence : sentences) {
    const std::vector<std::size_t> positions = mentions.in(sentence);
    if (positions.empty()) continue;
    const std::vector<std::string_view> words = split_space(sentence);
    const bool failing = std::any_of(positions.begin(), positions.end(), [&](std::size_t at) {
      return has_failure_word(window_around(words, sentence, at));
    });
    if (failing) {
      failure_reported = true;
      continue;
    }
    if (write_verb_pattern().matches(sentence)) return false;
  }
  return failure_reported;
}

}  // namespace kavrik
