#pragma once
// What a sub-agent's set-up hands the child safety gate: its command rules
// and the normal form in which paths and path patterns are compared.
//
// Threading: immutable values, safe to share.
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

// A command rule with its compiled pattern, as the child gate tests it.
struct CompiledCommandRule {
  base::Regex regex;
  std::string pattern;   // the text the regex was compiled from
  std::string severity;  // "severe" or "deny"
  std::string reason;    // may be empty
};

// Trimmed, surrounding double and then single quotes removed, trimmed again,
// "/" turned into a backslash, runs of backslashes folded into one, and
// lower-cased (Unicode case mapping).
std::string normalize_path_pattern(std::string_view text);

}  // namespace kavrik
