#pragma once
// ModelBackend: the one interface through which kavrik talks to a model
// server (Ollama or an OpenAI-compatible /v1 server). The agent owns exactly
// one backend; the turn loop, its hosts and sub-agents see only this.
//
// Threading: a backend is used from one thread at a time; chat() blocks that
// thread and calls on_delta on it. The attached cancel flag is the one piece
// shared with other threads: a host sets it from anywhere, the backend only
// reads it (relaxed atomics suffice).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/json.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_error.h"

namespace kavrik {

// Shared between a host and the backend; starts false. The host sets it to
// stop a running call; whoever created it may reset it; the backend only reads.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

inline bool is_cancelled(const CancelFlag& flag) {
  return flag && flag->load(std::memory_order_relaxed);
}

enum class StreamDeltaKind { Text, Thinking };

// One piece of a reply while it streams. The text is lent for the duration of
// one on_delta call only.
struct StreamDelta {
  StreamDeltaKind kind = StreamDeltaKind::Text;
  std::string_view text;
};

// Called synchronously on the chat() thread, in arrival order, only with
// non-empty text. Nothing is expected back.
using OnDelta = std::function<void(const StreamDelta&)>;

struct ChatTimings {
  std::chrono::nanoseconds load_duration{0};
  std::chrono::nanoseconds prompt_eval_duration{0};
  std::chrono::nanoseconds eval_duration{0};
};

// The result of one successful chat(); a plain value owned by the caller.
struct ChatReply {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> reply_tokens;
  // Role assistant; content empty when the model only called tools.
  Message message{Role::Assistant, {}, {}, {}, {}, {}};
  // "stop", "length", "tool_calls", ... as the server said it.
  std::optional<std::string> done_reason;
  // Only when the server reported timings.
  std::optional<ChatTimings> timings;
};

using ChatResult = tl::expected<ChatReply, ModelError>;

enum class RestartOutcome { Restarted, NotReady, NotApplicable };

class ModelBackend {
 public:
  virtual ~ModelBackend() = default;

  // Blocks until the whole reply has arrived, the server failed, or the
  // cancel flag stopped the call. The lists are copied into the request and
  // left unchanged. Server trouble is a ModelError value, never an exception.
  virtual ChatResult chat(std::string_view model, const std::vector<Message>& messages,
                          const std::vector<base::Json>& tools, const OnDelta& on_delta) = 0;

  // Replaces (and releases) the stored flag; null makes later calls
  // uncancellable.
  virtual void attach(CancelFlag flag) = 0;

  // Blocks for as long as a restart takes; failure shows only in the result.
  virtual RestartOutcome restart_engine() = 0;

  // The model that actually serves calls made with the requested name.
  virtual std::string model_name(std::string_view requested) const = 0;
};

}  // namespace kavrik
