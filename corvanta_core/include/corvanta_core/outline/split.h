#pragma once
// Splitting of comma-separated texts whose items may hold commas inside
// quotes or brackets, as in "a = 1, b = concat(x, 'y, z')".
//
// Threading: pure function, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// The pieces between the commas that stand outside single or double quotes
// and outside round and square brackets; each piece trimmed, empty pieces
// left out. A quote runs to the next same quote character; brackets inside
// quotes do not count, and unbalanced closing brackets may take the depth
// below zero (no cut there).
std::vector<std::string> splitOutsideQuotes(std::string_view text);

}  // namespace corvanta
