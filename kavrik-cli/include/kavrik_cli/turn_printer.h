#pragma once
// The command line's view of a turn: thinking dimmed, reply text as it
// streams, trace lines, the dispatcher's phase records as "@@DISPATCH@@"
// lines on standard output, and error events on standard error. Every
// other event (tool calls, results, notes, token counts) prints nothing.
//
// Threading: called from the thread that runs the turn; the streams are
// the caller's and must outlive the printer.
#include <ostream>

#include <kavrik_agent/agent/turn_event.h>

namespace kavrik::cli {

// Prints one event, flushed at once: thinking and reply pieces so that a
// person sees them while the model writes, whole lines so that a pipe or a
// file gets each when it happens.
void print_turn_event(const TurnEvent& event, std::ostream& out, std::ostream& err);

// A sink that hands each event to print_turn_event with these streams, and
// that ends a streamed piece's unfinished line before the next status line.
TurnEventSink cli_event_printer(std::ostream& out, std::ostream& err);

}  // namespace kavrik::cli
