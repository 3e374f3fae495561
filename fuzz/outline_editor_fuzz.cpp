// Outline editor help: any text, with any cursor position taken from the
// input, gives tokens, folds, hover, definitions and completions, and reads
// to a parsed outline, never a crash or an exception. Tokens always have a
// start before their end and come ordered by line and start.

#include <cstdlib>

#include "corvanta_core/outline/assist.h"
#include "corvanta_core/outline/parsed_outline.h"
#include "corvanta_core/outline/tokens.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes place the cursor; the rest is the text.
  if (size < 2) return 0;
  const int line = data[0] % 64;
  const int column = data[1];
  const std::string_view text = fuzz::text(data + 2, size - 2);
  const std::vector<corvanta::OutlineToken> tokens = corvanta::outlineTokens(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].start >= tokens[i].end) std::abort();
    if (i > 0 && (tokens[i].line < tokens[i - 1].line || (tokens[i].line == tokens[i - 1].line &&
                                                          tokens[i].start < tokens[i - 1].start))) {
      std::abort();
    }
  }
  (void)corvanta::parseOutline(text);
  (void)corvanta::outlineFolds(text);
  (void)corvanta::outlineDescribe(text, line, column);
  (void)corvanta::outlineDefinition(text, line, column);
  (void)corvanta::outlineCompletions(text, line, column);
  return 0;
}
