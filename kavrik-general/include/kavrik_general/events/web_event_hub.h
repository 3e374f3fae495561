#pragma once
// WebEventHub: the broadcast channel of the web API's live stream. Every
// event is one JSON object {"id", "type", "data", extra members...}; the hub
// numbers events from 1 for the life of the server and keeps the newest
// kWebEventRing of them for the receivers. An event sent while no receiver
// exists is dropped (its id is used up all the same). A receiver that falls
// more than the ring behind skips ahead to the oldest event still held and
// learns how many it lost; it is never dropped for lagging.
//
// Each event is written to its wire form ("data: <compact JSON>\n\n") once,
// when it is sent, and shared read-only by every receiver.
//
// Threading: safe for concurrent use (locks inside). Publishing never blocks
// on a receiver; a receiver is used from one thread at a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>
#include <base/thread_annotations.h>

namespace kavrik::general {

// How many events the ring keeps.
inline constexpr std::size_t kWebEventRing = 4096;

// One sent event: its id and its bytes on the event stream.
struct WebEventRecord {
  std::uint64_t id = 0;
  // "data: " + the compact JSON object + "\n\n".
  std::string wire;
};

class WebEventReceiver;

class WebEventHub : public std::enable_shared_from_this<WebEventHub> {
 public:
  // Shared by the API state, the turn threads and every open stream.
  static std::shared_ptr<WebEventHub> make();

  WebEventHub(const WebEventHub&) = delete;
  WebEventHub& operator=(const WebEventHub&) = delete;

  // Adds 1 to the id counter and returns the new value (the first is 1).
  std::uint64_t take_id() { return next_id_.fetch_add(1, std::memory_order_seq_cst) + 1; }
  // The id of the last numbered event (0 before the first).
  std::uint64_t last_id() const { return next_id_.load(); }

  // Offers an event to every current receiver; with none, drops it.
  void send(std::shared_ptr<const WebEventRecord> record);

  // A new receiver that sees the events sent after this call.
  std::unique_ptr<WebEventReceiver> subscribe();
  std::size_t receiver_count() const;

  // Wakes every receiver and makes them report Closed (server shutdown);
  // later sends are dropped.
  void close();

 private:
  friend class WebEventReceiver;
  WebEventHub() = default;

  std::atomic<std::uint64_t> next_id_{0};
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  // Guarded by mutex_: the ring (slot = sequence % kWebEventRing), how
  // many events were sent into it, the number of receivers, closed.
  std::vector<std::shared_ptr<const WebEventRecord>> ring_ GUARDED_BY(mutex_);
  std::uint64_t sent_ GUARDED_BY(mutex_) = 0;
  std::size_t receivers_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};

// What one wait of a receiver brought.
struct WebEventBatch {
  // In the order they were sent.
  std::vector<std::shared_ptr<const WebEventRecord>> events;
  // Events overwritten in the ring before this receiver read them.
  std::uint64_t lost = 0;
  // The hub was closed: no more events will come.
  bool closed = false;
};

// One subscription; ends when destroyed. Use from one thread at a time.
class WebEventReceiver {
 public:
  explicit WebEventReceiver(std::shared_ptr<WebEventHub> hub, std::uint64_t next);
  WebEventReceiver(const WebEventReceiver&) = delete;
  WebEventReceiver& operator=(const WebEventReceiver&) = delete;
  ~WebEventReceiver();

  // Every event not yet read (skipping those the ring lost), waiting up to
  // `timeout` for the first one; an empty batch when the time ran out.
  WebEventBatch wait_for(std::chrono::milliseconds timeout);
  // The same without waiting.
  WebEventBatch poll() { return wait_for(std::chrono::milliseconds(0)); }

 private:
  WebEventBatch take_locked();

  std::shared_ptr<WebEventHub> hub_;
  // Sequence number of the next event to read.
  std::uint64_t next_;
};

// Publishes one event: takes the next id, builds {"id", "type", "data"} and
// then the extra members in their order (a member named like an earlier one
// replaces its value in place), and sends it. Never fails.
void emit_web_event(WebEventHub& hub, std::string_view type, base::Json data,
                    const base::Json& extra = base::Json::object());

// emit_web_event with the type "note", the text as data, no extra members.
void emit_note(WebEventHub& hub, std::string text);

}  // namespace kavrik::general
