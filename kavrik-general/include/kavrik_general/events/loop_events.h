#pragma once
// The general host's reaction to the turn loop's progress events: each
// TurnEvent becomes zero, one or two web events on the hub (answer text,
// thinking, log lines, tool rows, context use and the notes of the turn's
// end, compaction and errors).
//
// Threading: called on the turn thread, once per event, in the loop's order;
// publishing is safe from any thread.

#include <string>

#include <base/json.h>

#include <kavrik_agent/agent/turn_event.h>

#include "kavrik_general/events/web_event_hub.h"

namespace kavrik::general {

// Publishes the web events of one turn event.
void emit_loop_event(WebEventHub& hub, TurnEvent event);

// The one-line summary of a parallel dispatch record: "start total=..
// max_parallel=..", "done ok=.. failed=..", or "<status> #<index> <task>".
std::string parallel_summary(const base::Json& record);

}  // namespace kavrik::general
