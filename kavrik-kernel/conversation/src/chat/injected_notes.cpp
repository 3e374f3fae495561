/*
 * Recognises notes by their wording alone, so that is_user_turn_start does not count a user-role
 * message carrying one as a new turn, and builds one such note itself.
 */
#include "kavrik_conversation/chat/injected_notes.h"

#include <algorithm>
#include <array>

namespace kavrik {
namespace {

// Compared byte for byte at the very start of the text, so leading white space or different case
// defeats a match; is_user_turn_start trims first.
constexpr std::array<std::string_view, 11> kNotePrefixes = {
    "\u26A0\uFE0F",
    "[ledger]",
    "\u23F1",
    "Hint:",
    "Continue:",
    "[blocked:",
    "Your answer is already sufficient",
    "Continue the previous conversation",
    "[parallel-dispatch]",
    "If the user's instruction is done, say so in one line and stop. Otherwise make the next "
    "tool call.",
    "Your reply reports the follow-up; the turn ends here. Do not repeat the output.",
};

constexpr std::string_view kSummaryMark = "[Earlier context summary]";

}  // namespace

bool starts_with_note_prefix(std::string_view text) {
  return std::any_of(kNotePrefixes.begin(), kNotePrefixes.end(),
                     [text](std::string_view prefix) { return text.starts_with(prefix); });
}

bool is_injected_note(std::string_view text) {
  // The summary mark counts at any position, unlike the prefixes.
  return starts_with_note_prefix(text) || text.find(kSummaryMark) != std::string_view::npos;
}

std::string format_host_automations(
    const std::vector<std::pair<std::string, std::string>>& mentions) {
  std::string items;
  for (const auto& [tool, automation] : mentions) {
    if (!items.empty()) items += "; ";
    items += "\"" + automation + "\" is the app's automation " + tool;
  }
  // The leading "Hint:" must stay equal to its entry in kNotePrefixes, or this text would pass for
  // a user turn.
  return "Hint: " + items + ". If the user wants it run or wants its result, call it; it runs now.";
}

}  // namespace kavrik
