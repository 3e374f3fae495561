#include "event_stream.h"

#include <algorithm>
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

WebEventBatch EventStream::wait(const PeerOpen& peer_open) {
  const auto ping_at = std::chrono::steady_clock::now() + state_->ping_interval;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        ping_at - std::chrono::steady_clock::now());
    WebEventBatch batch = receiver_->wait_for(std::clamp(left, left.zero(), kPeerCheckInterval));
    if (batch.closed || !batch.events.empty() || left <= kPeerCheckInterval) return batch;
    // A gone client ends the stream as a closed hub does.
    if (!peer_open()) return WebEventBatch{{}, 0, true};
  }
}

std::string_view EventStream::next_bytes(const PeerOpen& peer_open) {
  if (!started_) {
    started_ = true;
    return kStreamRetry;
  }
  WebEventBatch batch = wait(peer_open);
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
