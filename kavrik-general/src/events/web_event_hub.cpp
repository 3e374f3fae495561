/*
 * Passes web events to any number of receivers through one fixed ring. An emitter turns its event
 * into a finished "data:" message, which send() stores under the mutex before it wakes the
 * waiters. A receiver keeps just its own running position and takes shared pointers out of the
 * ring, so a slow one holds back no sender but loses the oldest events.
 */
#include "kavrik_general/events/web_event_hub.h"

#include <utility>

namespace kavrik::general {

std::shared_ptr<WebEventHub> WebEventHub::make() {
  // The constructor is private: the hub only lives shared.
  std::shared_ptr<WebEventHub> hub(new WebEventHub());
  hub->ring_.resize(kWebEventRing);
  return hub;
}

void WebEventHub::send(std::shared_ptr<const WebEventRecord> record) {
  {
    const std::lock_guard lock(mutex_);
    // With nobody subscribed the record is dropped and sent_ stays as it is.
    if (closed_ || receivers_ == 0) return;
    ring_[sent_ % kWebEventRing] = std::move(record);
    ++sent_;
  }
  arrived_.notify_all();
}

std::unique_ptr<WebEventReceiver> WebEventHub::subscribe() {
  std::uint64_t start = 0;
  {
    // Counting the receiver and reading its start under one lock leaves no moment in which an
    // event could be dropped or missed.
    const std::lock_guard lock(mutex_);
    ++receivers_;
    start = sent_;
  }
  return std::make_unique<WebEventReceiver>(shared_from_this(), start);
}

std::size_t WebEventHub::receiver_count() const {
  const std::lock_guard lock(mutex_);
  return receivers_;
}

void WebEventHub::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

WebEventReceiver::WebEventReceiver(std::shared_ptr<WebEventHub> hub, std::uint64_t next)
    : hub_(std::move(hub)), next_(next) {}

WebEventReceiver::~WebEventReceiver() {
  const std::lock_guard lock(hub_->mutex_);
  --hub_->receivers_;
}

WebEventBatch WebEventReceiver::take_locked() {
  WebEventBatch batch;
  const std::uint64_t sent = hub_->sent_;
  // With a ring of 4, sent 10 and next_ 3, events 3 to 5 are overwritten: lost is 3 and reading
  // goes on at 6.
  if (sent - next_ > kWebEventRing) {
    batch.lost = sent - kWebEventRing - next_;
    next_ = sent - kWebEventRing;
  }
  batch.events.reserve(sent - next_);
  for (; next_ < sent; ++next_) batch.events.push_back(hub_->ring_[next_ % kWebEventRing]);
  // Closing is reported once the remaining events have been taken, not with them.
  batch.closed = hub_->closed_ && batch.events.empty();
  return batch;
}

WebEventBatch WebEventReceiver::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(hub_->mutex_);
  hub_->arrived_.wait_for(lock, timeout, [this] { return hub_->closed_ || hub_->sent_ != next_; });
  return take_locked();
}

void emit_web_event(WebEventHub& hub, std::string_view type, base::Json data,
                    const base::Json& extra) {
  auto record = std::make_shared<WebEventRecord>();
  // The id is used up even if send() drops the event.
  record->id = hub.take_id();
  base::Json event = base::Json::object();
  event["id"] = record->id;
  event["type"] = type;
  event["data"] = std::move(data);
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) event[key] = value;
  }
  record->wire.reserve(64);
  record->wire = "data: ";
  record->wire += base::dumpCompact(event);
  record->wire += "\n\n";
  hub.send(std::move(record));
}

void emit_note(WebEventHub& hub, std::string text) {
  emit_web_event(hub, "note", base::Json(std::move(text)));
}

}  // namespace kavrik::general
