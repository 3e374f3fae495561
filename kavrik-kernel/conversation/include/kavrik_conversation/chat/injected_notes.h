#pragma once
// The notes that the agent itself puts into the conversation with the user
// role (reminders, hints, blocked-call notices, summaries), told apart from
// the user's own words by their fixed beginnings, and the hint that names
// the application's automations a user message mentions.
//
// Threading: pure functions, safe from any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrik {

// True when the text begins (byte for byte) with one of the note prefixes,
// or holds "[Earlier context summary]" anywhere.
bool is_injected_note(std::string_view text);

// True when the text begins with one of the prefixes that last_user_text
// skips: the note prefixes without the summary test.
bool starts_with_note_prefix(std::string_view text);

// "Hint: \"{automation}\" is the app's automation {tool}; ... If the user
// wants it run or wants its result, call it; it runs now." from (tool name,
// automation name) pairs.
std::string format_host_automations(
    const std::vector<std::pair<std::string, std::string>>& mentions);

}  // namespace kavrik
