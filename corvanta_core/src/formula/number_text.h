#pragma once
// Text of a formula number, shared by the renderer and the SQL compiler.

#include <optional>
#include <string>

#include "base/json.h"

namespace corvanta::detail {

// Shortest positional text that reads back to the same double, always with a
// point ("3.0", "0.5"); no exponent, which neither the formula lexer reads.
std::string decimalText(double value);

// Digits of an integer, decimalText of a finite double; nullopt for anything
// else (infinity and NaN included).
std::optional<std::string> numberText(const base::Json& value);

}  // namespace corvanta::detail
