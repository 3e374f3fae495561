#include "kavrik_tools/safety/command_rule.h"

#include <base/text.h>
#include <base/text_walk.h>

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {

std::string normalize_path_pattern(std::string_view text) {
  const std::string_view unquoted =
      trim_space(base::trimChars(base::trimChars(trim_space(text), "\""), "'"));
  std::string folded;
  folded.reserve(unquoted.size());
  for (char c : unquoted) {
    if (c == '/') c = '\\';
    if (c == '\\' && !folded.empty() && folded.back() == '\\') continue;
    folded += c;
  }
  return base::toLower(folded);
}

namespace {

// At an opening "(?" or "(*": true when the group may look past the match,
// may commit to a choice that text past the match decides (atomic groups,
// recursion, conditions), or changes how the rest of the pattern is read.
bool command_rule_group_looks_around(std::string_view pattern, std::size_t open) {
  if (open + 1 >= pattern.size()) return true;
  if (pattern[open + 1] == '*') return true;
  if (pattern[open + 1] != '?') return false;
  const std::string_view rest = pattern.substr(open + 2);
  if (rest.empty()) return true;
  const char first = rest.front();
  if (std::string_view("=!C#>R&(+").find(first) != std::string_view::npos) return true;
  if (base::isAsciiDigit(first) ||
      (first == '-' && rest.size() > 1 && base::isAsciiDigit(rest[1]))) {
    return true;
  }
  if (rest.starts_with("<=") || rest.starts_with("<!") || rest.starts_with("P>")) return true;
  // Inline options: extended mode lets "#" start comments this scan cannot
  // follow.
  const std::size_t end = rest.find_first_of(":)");
  const std::string_view options = rest.substr(0, end);
  const bool all_letters =
      options.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-^") ==
      std::string_view::npos;
  return all_letters && options.find('x') != std::string_view::npos;
}

}  // namespace

CommandSeverity command_severity(std::string_view word) {
  return word == "severe" ? CommandSeverity::severe : CommandSeverity::deny;
}

bool pattern_sees_only_its_match(std::string_view pattern) {
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (++i >= pattern.size()) return false;
      const char escaped = pattern[i];
      if (escaped == 'A' || escaped == 'z' || escaped == 'Z' || escaped == 'G' || escaped == 'Q' ||
          escaped == 'c') {
        return false;
      }
      continue;
    }
    if (in_class) {
      in_class = c != ']';
      continue;
    }
    if (c == '^' || c == '$') return false;
    // A possessive quantifier gives up no text, however the rest fares.
    if (std::string_view("*+?}").find(c) != std::string_view::npos && i + 1 < pattern.size() &&
        pattern[i + 1] == '+') {
      return false;
    }
    if (c == '(' && command_rule_group_looks_around(pattern, i)) return false;
    if (c == '[') {
      in_class = true;
      // A "^" right after the bracket negates; a "]" right after that is a
      // member, not the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
    }
  }
  return !in_class;
}

std::optional<CompiledCommandRule> compile_command_rule(CommandRule rule) {
  auto regex = base::Regex::compile(rule.pattern, base::Regex::Mode::Unicode);
  if (!regex) return std::nullopt;
  const CommandSeverity level = command_severity(rule.severity);
  const bool sees_only_its_match = pattern_sees_only_its_match(rule.pattern);
  return CompiledCommandRule{std::move(*regex),
                             std::move(rule.pattern),
                             std::move(rule.severity),
                             std::move(rule.reason),
                             level,
                             sees_only_its_match};
}

bool command_rule_hits(const CompiledCommandRule& rule, std::string_view text,
                       base::Regex::Utf8 utf8) {
  const auto found = rule.regex.test(text, utf8);
  return !found || *found;
}

}  // namespace kavrik
