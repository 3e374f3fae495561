#pragma once
// Texts of formula literals (numbers and quoted texts), shared by the
// renderer and the SQL compiler.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace corvanta::detail {

// Shortest positional text that reads back to the same double, always with a
// point ("3.0", "0.5"); no exponent, which neither the formula lexer reads.
std::string decimalText(double value);

// Digits of an integer, decimalText of a finite double; nullopt for anything
// else (infinity and NaN included).
std::optional<std::string> numberText(const base::Json& value);

// The text in single quotes, each single quote inside doubled: the form
// both the formula lexer and SQL read back as the same text.
std::string quotedLiteral(std::string_view text);

}  // namespace corvanta::detail
