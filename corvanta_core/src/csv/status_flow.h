#pragma once
// Recognising a status column in a spreadsheet: a column named status, state
// or stage whose values are a handful of state words. The states are ordered
// as a flow: opening words first, then the others in the order the file shows
// them, then closing words, and cancelling words aside as side states.
//
// Threading: pure function, safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::detail {

struct GuessedFlow {
  // Main states followed by side states.
  std::vector<std::string> all;
  std::vector<std::string> main;
  // Final main states followed by side states.
  std::vector<std::string> final;
};

// The flow of a column with this planned name and these trimmed cells (empty
// cells are skipped), or nothing when the column does not look like one.
std::optional<GuessedFlow> guessStatusFlow(std::string_view name,
                                           const std::vector<std::string_view>& cells);

}  // namespace corvanta::detail
