#include <algorithm>

#include <base/text.h>

#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_tools/safety/command_analysis.h"
#include "kavrik_tools/safety/patterns.h"
#include "safety/command_words.h"

namespace kavrik {
namespace {

// The words after the interpreter, or nullopt when the segment runs none.
std::optional<std::vector<std::string_view>> interpreter_arguments(std::string_view segment) {
  const std::vector<std::string_view> words = split_space(segment);
  std::size_t i = 0;
  while (i < words.size() && is_env_assignment(words[i])) ++i;
  while (i < words.size()) {
    if (words[i].starts_with('#')) return std::nullopt;
    const std::string name = base::toLower(unquoted_base_name(words[i]));
    if (detail::is_interpreter(name))
      return std::vector(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    if (!detail::is_wrapper_word(name)) return std::nullopt;
    const std::optional<std::size_t> next = detail::skip_wrapper_args(words, i);
    if (!next) return std::nullopt;
    i = *next;
  }
  return std::nullopt;
}

bool at_word_start(std::string_view text, std::size_t pos) {
  return pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == '\t';
}

// The inline code after the earliest "<flag> " that starts the text or
// follows a blank: a quoted run up to the same quote, else one word.
std::optional<std::string_view> inline_code(std::string_view text) {
  std::size_t best = std::string_view::npos;
  std::size_t best_length = 0;
  for (const std::string_view flag : detail::inline_code_flags()) {
    const std::string needle = std::string(flag) + " ";
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos && pos < best;
         pos = text.find(needle, pos + 1)) {
      if (!at_word_start(text, pos)) continue;
      best = pos;
      best_length = needle.size();
      break;
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  const std::string_view after = text.substr(best + best_length);
  if (!after.empty() && detail::is_quote(after.front())) {
    const std::size_t close = after.find(after.front(), 1);
    return after.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  }
  const std::vector<std::string_view> words = split_space(after);
  return words.empty() ? std::string_view() : words.front();
}

bool is_reported_path(std::string_view path) {
  return base::codePointCount(path) > 1 && !path.starts_with("//") && !path.starts_with("/dev/");
}

}  // namespace

std::vector<WriteTarget> interpreter_code_paths(std::string_view command) {
  const std::string subject = base::repairUtf8(command);
  const std::string_view whole = subject;
  std::vector<WriteTarget> targets;
  for (const detail::Segment& segment : detail::command_segments(subject)) {
    const auto args = interpreter_arguments(segment.text);
    if (!args) continue;
    const std::string rest = detail::join_words(*args, 0);
    const std::string_view to_end = whole.substr(segment.start);
    std::string scan;
    const bool reads_stdin = std::find(args->begin(), args->end(), "-") != args->end() ||
                             rest.find("<<") != std::string::npos;
    if (reads_stdin) {
      scan = to_end;
    } else if (std::any_of(args->begin(), args->end(), detail::is_inline_code_flag)) {
      const std::optional<std::string_view> code = inline_code(to_end);
      scan = code && !code->empty() ? std::string(*code) : rest;
    } else {
      continue;
    }
    for (const base::RegexMatch& match : detail::all_matches(inline_code_path_pattern(), scan)) {
      if (is_reported_path(match.str(1)))
        targets.push_back({segment.start, std::string(match.str(1))});
    }
  }
  return targets;
}

}  // namespace kavrik
