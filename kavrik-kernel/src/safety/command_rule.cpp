/*
 * Brings path patterns to one spelling, so that those differing only in letter case, slash
 * direction, repeated slashes or outer quotes compare equal.
 */
#include "kavrik_kernel/safety/command_rule.h"

#include <base/text.h>

#include "kavrik_kernel/text/unicode_space.h"

namespace kavrik {
namespace {

std::string_view trim_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string normalize_path_pattern(std::string_view text) {
  // Space is trimmed outside and again inside the quotes: " C:/A//b " in double quotes ends as
  // c:\a\b.
  const std::string_view unquoted = trim_space(trim_char(trim_char(trim_space(text), '"'), '\''));
  std::string folded;
  folded.reserve(unquoted.size());
  for (char c : unquoted) {
    if (c == '/') c = '\\';
    if (c == '\\' && !folded.empty() && folded.back() == '\\') continue;
    folded += c;
  }
  return base::toLower(folded);
}

}  // namespace kavrik
