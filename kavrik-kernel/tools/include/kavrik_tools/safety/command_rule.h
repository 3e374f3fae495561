#pragma once
// What a sub-agent's set-up hands the child safety gate: its command rules
// and the normal form in which paths and path patterns are compared.
//
// Threading: immutable values, safe to share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <base/regex.h>

namespace kavrik {

// One command rule of a sub-agent as the settings hold it: the pattern
// text, "severe" (exactly) or any other word, which counts as deny, and
// the reason shown with a refusal.
struct CommandRule {
  std::string pattern;
  std::string severity;
  std::string reason;

  static CommandRule deny(std::string pattern, std::string reason) {
    return CommandRule{std::move(pattern), "deny", std::move(reason)};
  }
  static CommandRule severe(std::string pattern, std::string reason) {
    return CommandRule{std::move(pattern), "severe", std::move(reason)};
  }

  friend bool operator==(const CommandRule&, const CommandRule&) = default;
};

// How grave a command rule's hit is: "severe" (exactly) is severe, every
// other severity word counts as deny.
enum class CommandSeverity : std::uint8_t { deny, severe };
CommandSeverity command_severity(std::string_view word);

// A command rule with its compiled pattern, as the child gate tests it.
// Build one with compile_command_rule.
struct CompiledCommandRule {
  base::Regex regex;
  std::string pattern;   // the text the regex was compiled from
  std::string severity;  // as written; `level` is what it means
  std::string reason;    // may be empty
  CommandSeverity level = CommandSeverity::deny;
  // Only the matched text itself decides whether the pattern matches there
  // (no anchor, no look-around; see pattern_sees_only_its_match): such a
  // rule matches a piece cut from a command only if it matches the command.
  bool sees_only_its_match = false;
};

// The rule's pattern compiled unchanged (no flags added; Unicode classes),
// or none when it does not compile.
std::optional<CompiledCommandRule> compile_command_rule(CommandRule rule);

// True when nothing outside the matched text decides whether the pattern
// matches: no anchor (^, $, \A, \z, \Z, \G), no look-around, no atomic
// group, possessive quantifier, recursion or condition, no verb or callout,
// no \Q quoting and no extended-mode comments. Word boundaries
// (\b, \B) count as seeing only the match, because the pieces of a command
// are bounded by white space or separators, neither of which is a word
// character. When in doubt the answer is false.
bool pattern_sees_only_its_match(std::string_view pattern);

// Whether the rule matches somewhere in the text. A match that runs into the
// match or depth limit, or cannot run at all, counts as a match: a rule that
// cannot judge a command never lets it through. A caller that runs many
// rules on one text checks its UTF-8 once and passes AlreadyValid.
bool command_rule_hits(const CompiledCommandRule& rule, std::string_view text,
                       base::Regex::Utf8 utf8 = base::Regex::Utf8::Check);

// Trimmed, surrounding double and then single quotes removed, trimmed again,
// "/" turned into a backslash, runs of backslashes folded into one, and
// lower-cased (Unicode case mapping).
std::string normalize_path_pattern(std::string_view text);

}  // namespace kavrik
