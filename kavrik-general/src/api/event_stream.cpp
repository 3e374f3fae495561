#include "event_stream.h"

#include <utility>

namespace kavrik::general::detail {

std::shared_ptr<EventStream> EventStream::open(const std::shared_ptr<ApiState>& state) {
  if (!state->streams.try_enter()) return nullptr;
  return std::shared_ptr<EventStream>(new EventStream(state, state->events->subscribe()));
}

EventStream::EventStream(std::shared_ptr<ApiState> state,
                         std::unique_ptr<WebEventReceiver> receiver)
    : state_(std::move(state)), receiver_(std::move(receiver)) {}

EventStream::~EventStream() {
  receiver_.reset();
  state_->streams.leave();
}

std::string EventStream::next_bytes() {
  if (!started_) {
    started_ = true;
    return std::string(kStreamRetry);
  }
  WebEventBatch batch = receiver_->wait_for(state_->ping_interval);
  if (batch.closed) return {};
  if (batch.events.empty()) return std::string(kStreamPing);
  // Events a lagging reader lost are passed over without a word.
  std::size_t size = 0;
  for (const auto& event : batch.events) size += event->wire.size();
  std::string bytes;
  bytes.reserve(size);
  for (const auto& event : batch.events) bytes += event->wire;
  return bytes;
}

}  // namespace kavrik::general::detail
