#pragma once
// One open GET /api/events stream: its receiver on the hub and its place in
// the state's stream gate, both given back when the stream ends. The server
// pulls the stream's bytes through next_bytes() on the worker that serves
// the connection.
//
// Threading: use from one thread at a time (the connection's worker).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kavrik_general/api/api_state.h"
#include "kavrik_general/events/web_event_hub.h"

namespace kavrik::general::detail {

inline constexpr std::string_view kStreamRetry = "retry: 3000\n\n";
inline constexpr std::string_view kStreamPing = ": ping\n\n";
// How often a waiting stream asks whether its client is still there: a
// client that left gives its place back within this time, not only at the
// next ping.
inline constexpr std::chrono::milliseconds kPeerCheckInterval{250};

// Whether the stream's client still holds its end of the connection.
using PeerOpen = std::function<bool()>;

class EventStream {
 public:
  // Takes a place in the gate; null when every place is taken. The receiver
  // is subscribed now, so the stream sees every event sent from here on.
  static std::unique_ptr<EventStream> open(const std::shared_ptr<ApiState>& state);

  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream();

  // The next bytes to send: the retry field first, then the events that
  // arrived (lagged-over ones skipped), or a ping after the state's ping
  // interval of silence. Empty once the hub is closed or `peer_open`
  // (asked every kPeerCheckInterval while waiting) says the client has
  // gone. Valid until the next call.
  std::string_view next_bytes(const PeerOpen& peer_open);

 private:
  EventStream(std::shared_ptr<ApiState> state, std::unique_ptr<WebEventReceiver> receiver);
  // Waits for events up to the ping interval, asking after the client
  // meanwhile; a gone client gives a closed batch.
  WebEventBatch wait(const PeerOpen& peer_open);

  std::shared_ptr<ApiState> state_;
  std::unique_ptr<WebEventReceiver> receiver_;
  bool started_ = false;
  // What the last call returned.
  std::shared_ptr<const WebEventRecord> last_;
  std::string pending_;
};

}  // namespace kavrik::general::detail
