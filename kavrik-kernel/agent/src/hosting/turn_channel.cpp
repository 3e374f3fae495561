/*
 * Carries turn messages from the copies of a sender to one receiver through a queue under a mutex.
 * The sender copies share a token whose destructor marks the senders as gone, and closing the
 * receiver makes later sends return false. Sending and the end of the senders both notify a
 * blocked receive and call the optional wake function, which serves a receiver that polls.
 * Messages queued before the senders went can still be received.
 */
#include "kavrik_agent/hosting/turn_channel.h"

#include <condition_variable>
#include <utility>

#include <base/thread_annotations.h>

namespace kavrik {
namespace detail {

struct TurnChannelState {
  // Set in TurnChannel::open before the state is shared and not changed here afterwards, so it is
  // read without the mutex. It runs on the sending thread with the lock released and may therefore
  // call try_receive.
  std::function<void()> wake;
  mutable std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex.
  std::deque<TurnMessage> queue GUARDED_BY(mutex);
  bool senders_gone GUARDED_BY(mutex) = false;
  bool receiver_gone GUARDED_BY(mutex) = false;
};

// Shared by every copy of one channel's sender: the channel ends with it.
struct TurnSenderToken {
  explicit TurnSenderToken(std::shared_ptr<TurnChannelState> channel) : state(std::move(channel)) {}
  // A copied token would mark the senders as gone when the first copy died, so sharing goes
  // through shared_ptr.
  TurnSenderToken(const TurnSenderToken&) = delete;
  TurnSenderToken& operator=(const TurnSenderToken&) = delete;
  ~TurnSenderToken() {
    {
      const std::lock_guard lock(state->mutex);
      state->senders_gone = true;
    }
    state->changed.notify_all();
    // Wakes a polling receiver although no message came, so that it can see ended(). This is a
    // destructor: an exception from wake would terminate the process.
    if (state->wake) state->wake();
  }
  std::shared_ptr<TurnChannelState> state;
};

}  // namespace detail

bool TurnSender::send(TurnMessage message) const {
  if (!token_) return false;
  detail::TurnChannelState& state = *token_->state;
  {
    const std::lock_guard lock(state.mutex);
    // Tested under the same lock as the push, so nothing is queued after close has emptied the
    // queue. A true result means queued, not received.
    if (state.receiver_gone) return false;
    state.queue.push_back(std::move(message));
  }
  state.changed.notify_all();
  if (state.wake) state.wake();
  return true;
}

TurnReceiver& TurnReceiver::operator=(TurnReceiver&& other) noexcept {
  if (this == &other) return *this;
  // The old channel is closed first, so its senders get false from then on.
  close();
  state_ = std::move(other.state_);
  return *this;
}

TurnReceiver::~TurnReceiver() { close(); }

void TurnReceiver::close() {
  if (!state_) return;
  // Declared outside the locked block so that the dropped messages are destroyed after the mutex
  // is released.
  std::deque<TurnMessage> dropped;
  {
    const std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    dropped.swap(state_->queue);
  }
  state_.reset();
}

// Does not wait for a message. An empty result means nothing is queued now or the receiver is
// closed; ended() tells whether more can come.
std::optional<TurnMessage> TurnReceiver::try_receive() {
  if (!state_) return std::nullopt;
  const std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  TurnMessage message = std::move(state_->queue.front());
  state_->queue.pop_front();
  return message;
}

std::deque<TurnMessage> TurnReceiver::try_receive_all() {
  std::deque<TurnMessage> taken;
  if (!state_) return taken;
  const std::lock_guard lock(state_->mutex);
  // Swapping takes the whole queue in order and keeps the lock short.
  taken.swap(state_->queue);
  return taken;
}

bool TurnReceiver::ended() const {
  if (!state_) return true;
  const std::lock_guard lock(state_->mutex);
  // Both parts are needed: with the senders gone and two messages queued, the channel has not
  // ended yet.
  return state_->senders_gone && state_->queue.empty();
}

std::optional<TurnMessage> TurnReceiver::receive() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  // The condition is checked before waiting and after each wake-up, so an earlier message or a
  // spurious wake-up is handled.
  state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders_gone; });
  // The wait ends with an empty queue only when the senders are gone, so this is the end of the
  // channel.
  if (state_->queue.empty()) return std::nullopt;
  TurnMessage message = std::move(state_->queue.front());
  state_->queue.pop_front();
  return message;
}

std::pair<TurnSender, TurnReceiver> TurnChannel::open(std::function<void()> wake) {
  auto state = std::make_shared<detail::TurnChannelState>();
  state->wake = std::move(wake);
  // Only the sender holds the token. If the receiver held it too, its destructor would not run
  // while the receiver waits, and receive could block forever.
  auto token = std::make_shared<detail::TurnSenderToken>(state);
  return {TurnSender(std::move(token)), TurnReceiver(std::move(state))};
}

}  // namespace kavrik
