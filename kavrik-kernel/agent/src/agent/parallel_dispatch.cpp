/*
 * Recognises from a conversation whether dispatch is already past, and adapts a turn's event sink
 * so that text from dispatch goes out as lines and JSON as progress events.
 */
#include "kavrik_agent/agent/parallel_dispatch.h"

#include <algorithm>
#include <utility>

namespace kavrik {

bool dispatch_already_past(const std::vector<Message>& conversation) {
  return std::any_of(conversation.begin(), conversation.end(), [](const Message& message) {
    return message.role == Role::Tool || message.content.starts_with(kParallelDispatchMark);
  });
}

DispatchEmit dispatch_events_to(const TurnEventSink& sink) {
  // The sink is captured by reference, so it must outlive the returned function.
  return [&sink](DispatchEvent event) {
    if (auto* line = std::get_if<std::string>(&event.value)) {
      emit_line(sink, std::move(*line));
      return;
    }
    emit_event(sink, TurnEvent::DispatchProgress{std::move(std::get<base::Json>(event.value))});
  };
}

}  // namespace kavrik
