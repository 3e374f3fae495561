#pragma once
// Formula tokens as views into the formula text, for a syntax check that
// makes no strings.

#include <span>
#include <string_view>

#include "corvanta_core/formula/syntax.h"

namespace corvanta::detail {

struct FormulaTokenView {
  TokenKind kind = TokenKind::End;
  // The characters; for Str the content between the quotes as written, a
  // doubled quote still doubled.
  std::string_view text;
};

// Writes the tokens of the text, ending in one End token, into `tokens` as
// far as they go, and answers how many there are (more than fit when the
// span is too small). Throws FormulaError as lexFormula does.
std::size_t lexFormulaViews(std::string_view text, std::span<FormulaTokenView> tokens);

}  // namespace corvanta::detail
