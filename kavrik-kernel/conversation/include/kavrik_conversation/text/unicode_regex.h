#pragma once
// kavrik's patterns match Unicode text: one way to compile a fixed pattern
// with UTF and Unicode character classes on.
//
// Threading: pure function; the Regex it returns is safe to share.

#include <string_view>

#include <base/regex.h>

namespace kavrik::detail {

// The compiled pattern; a fixed pattern that does not compile is a bug
// (base::Regex::fixed aborts).
inline base::Regex unicode_regex(std::string_view pattern, const base::RegexOptions& options = {}) {
  return base::Regex::fixed(pattern, base::Regex::Mode::Unicode, options);
}

}  // namespace kavrik::detail
