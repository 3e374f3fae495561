#pragma once
// The turn loop's door to parallel dispatch (parallel/dispatch.h): when the
// loop may ask, and how the dispatcher's events reach the turn's sink.
//
// Threading: the sink adapter calls the sink on the dispatcher's thread,
// which is the turn's thread.
#include <vector>

#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_agent/parallel/dispatch.h"
#include "kavrik_conversation/chat/message.h"

namespace kavrik {

// True when the conversation holds a tool message or the dispatch mark:
// the turn loop asks for a dispatch only before the first tool call, and
// once.
bool dispatch_already_past(const std::vector<Message>& conversation);

// Forwards a log line as a Line event and a phase record as a
// DispatchProgress event; an empty sink drops both.
DispatchEmit dispatch_events_to(const TurnEventSink& sink);

}  // namespace kavrik
