#pragma once
// The progress events of a turn and the host's callback that receives
// them. The turn loop and the code it calls (compaction, the prompt
// builder, parallel dispatch) hand every trace line, streamed text, tool
// call and usage record to the sink the host installed; the host prints
// them, sends them over ACP or the HTTP event stream, or drops them.
// Cancellation does not pass through the sink (see CancelFlag).
//
// Threading: a sink is called only from the thread that runs the turn.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <base/json.h>

#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_call_log.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik {

struct TurnEvent {
  struct Thinking {
    std::string text;
  };
  struct Text {
    std::string text;
  };
  // A trace line, without its line break.
  struct Line {
    std::string text;
  };
  struct ToolCallStarted {
    ToolCall call;
  };
  // Destinations contacted for the first time.
  struct Egress {
    std::vector<EgressEntry> destinations;
  };
  struct ToolCallDone {
    std::string tool;
    std::string output;
    base::Json arguments;
    // A gate refused the call, or the loop answered it without running it.
    bool blocked = false;
    // The call's outcome was an error or a refusal (tool_call_failed).
    bool failed = false;
  };
  struct Context {
    ModelCallRecord record;
    std::uint64_t used = 0;
    std::uint64_t context_size = 0;
  };
  struct Usage {
    ModelCallRecord record;
    std::uint64_t iteration = 0;
    std::uint64_t context_size = 0;
  };
  // A compaction that changed the number of messages.
  struct Compacted {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    std::uint8_t level = 1;
  };
  struct TaskComplete {
    std::string summary;
  };
  struct TurnLimit {};
  struct DispatchProgress {
    base::Json progress;
  };
  struct Error {
    std::string text;
  };
  // The alternatives in their fixed order: the index is the event's number
  // that hosts and the session log see.
  using Variant = std::variant<Thinking, Text, Line, ToolCallStarted, Egress, ToolCallDone, Context,
                               Usage, Compacted, TaskComplete, TurnLimit, DispatchProgress, Error>;

  Variant value;
};

// Receives each event by value. An empty sink drops every event.
using TurnEventSink = std::function<void(TurnEvent)>;

// Hands the event to the sink when there is one.
inline void emit_event(const TurnEventSink& sink, TurnEvent::Variant event) {
  if (sink) sink(TurnEvent{std::move(event)});
}

// The same for a trace line.
inline void emit_line(const TurnEventSink& sink, std::string text) {
  emit_event(sink, TurnEvent::Line{std::move(text)});
}

}  // namespace kavrik
