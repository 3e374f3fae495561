// Globs: the first line is a pattern, the rest a text to match. Any pattern
// compiles or is refused with its position; matching ends.

#include "fuzz_input.h"
#include "stenza/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [pattern, text] = fuzz::splitAtLineFeed(fuzz::text(data, size));
  const base::Result<stenza::Glob> glob = stenza::Glob::parse(pattern);
  if (glob) (void)glob->matches(text);
  return 0;
}
