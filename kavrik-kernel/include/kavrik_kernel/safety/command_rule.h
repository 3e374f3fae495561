#pragma once
// What a sub-agent's set-up hands the child safety gate: its command rules
// and the normal form in which paths and path patterns are compared.
//
// Threading: immutable values, safe to share.
#include <string>
#include <string_view>

#include <base/regex.h>

namespace kavrik {

// One command rule of a sub-agent.
struct CommandRule {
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
