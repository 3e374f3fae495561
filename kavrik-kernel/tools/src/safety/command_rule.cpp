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

}  // namespace kavrik
