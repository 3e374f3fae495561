#pragma once
// The test behind normaliseName's shortcut, for readers inside the target
// that keep a name as a view when it needs no normalising.
//
// Threading: pure function.

#include <string_view>

namespace corvanta {

// Whether normaliseName gives the text back unchanged because it is already
// in that form: lower-case letters and digits in runs joined by single
// underscores, at most 40 characters.
bool isNormalName(std::string_view text);

}  // namespace corvanta
