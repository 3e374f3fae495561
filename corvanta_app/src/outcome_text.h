#pragma once
// How the screens word an operation's outcome for the person: without the
// leading "ok ", without the leading "error <code>: " where a dialog shows a
// refusal in place, and with the notes one per line.
//
// Threading: pure functions.

#include <string>
#include <string_view>
#include <vector>

namespace corvanta::detail {

// What joins the parts of one status line.
inline constexpr const char* kPartJoin = " \u00b7 ";

// The parts joined with `between`.
std::string joinedTexts(const std::vector<std::string>& parts, std::string_view between);

// The text without a leading "ok ".
std::string withoutOk(std::string_view text);
// The text without a leading "error <word>: " (the word of letters, digits
// and underscores).
std::string withoutErrorCode(std::string_view text);
// The text, then each note on a line of its own.
std::string withNotes(std::string text, const std::vector<std::string>& notes);

}  // namespace corvanta::detail
