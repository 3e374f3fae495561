#include "event_stream.h"

#include <utility>

namespace kavrik::general::detail {

std::unique_ptr<EventStream> EventStream::open(const std::shared_ptr<ApiState>& state) {
  // Subscribed before it counts as open: whoever sees the stream open can
  // rely on it receiving every event published from then on.
  auto receiver = state->events->subscribe();
  if (!state->streams.try_enter()) return nullptr;
  return std::unique_ptr<EventStream>(new EventStream(state, std::move(receiver)));
}

EventStream::EventStream(std::shared_ptr<ApiState> state,
                         std::unique_ptr<WebEventReceiver> receiver)
    : state_(std::move(state)), receiver_(std::move(receiver)) {}

EventStream::~EventStream() {
  receiver_.reset();
  state_->streams.leave();
}

std::string_view EventStream::next_bytes() {
  if (!started_) {
    started_ = true;
    return kStreamRetry;
  }
  WebEventBatch batch = receiver_->wait_for(state_->ping_interval);
  if (batch.closed) return {};
  if (batch.events.empty()) return kStreamPing;
  // A lone event goes out from the shared record itself.
  if (batch.events.size() == 1) {
    last_ = std::move(batch.events.front());
    return last_->wire;
  }
  // Events a lagging reader lost are passed over without a word.
  std::size_t size = 0;
  for (const auto& event : batch.events) size += event->wire.size();
  pending_.clear();
  pending_.reserve(size);
  for (const auto& event : batch.events) pending_ += event->wire;
  return pending_;
}

}  // namespace kavrik::general::detail
