#pragma once
// The declined-write ledger: when the user declined a tool call, the model
// sometimes carries on in that turn as if the write had happened, and later
// turns build on the false claim. Before each request the loop sends a
// copy of the conversation in which every earlier turn with a declined call
// ends at the decline, followed by one ledger line that says what was
// declined. The stored conversation is never changed.
//
// Threading: a pure function, safe from any thread.
#include <optional>
#include <string_view>
#include <vector>

#include "kavrik_conversation/chat/message.h"

namespace kavrik {

// The mark that begins a ledger line (an injected note, never a user turn).
inline constexpr std::string_view kLedgerMark = "[ledger]";

// The rewritten copy of the messages; none when nothing was rewritten
// (fewer than two user turns, or no earlier turn with a declined result).
// The last user turn is never rewritten.
std::optional<std::vector<Message>> reattribute_declined_writes(
    const std::vector<Message>& messages);

}  // namespace kavrik
