#pragma once
// The one-way channel from a hosted session's turn thread to its host's
// connection: the turn's events, permission questions and file requests in
// the order the turn made them, and last TurnDone with the turn's outcome.
// A question or a file request carries a one-shot reply (a promise) on
// which the turn thread blocks; a reply dropped unanswered breaks the
// promise, which the asker reads as deny and the file bridge as a lost
// connection. The channel is unbounded: a send never waits. The receiver sees the channel end once
// every sender is gone, which is how a turn that ended without TurnDone shows.
//
// Threading: a TurnSender may be copied and used from any thread; the
// TurnReceiver belongs to one thread. The wake callback runs on the sending
// thread after each message and when the last sender goes.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/safety/safety_policy.h"

namespace kavrik {

// The end of a turn: the conversation after it, or why it failed.
struct TurnDone {
  tl::expected<std::vector<Message>, KernelError> outcome;
};

// A file read or write that the turn asks the client to do.
struct EditorFileRequest {
  enum class Kind { read, write };
  Kind kind = Kind::read;
  // As the file tool gave it (already joined to the working folder).
  std::string path;
  // The whole new text of a write.
  std::string content;
};

// The client's answer: the text read (unused for a write), or the
// failure's description.
using EditorFileReply = tl::expected<std::string, std::string>;

// A permission question of the turn's safety gate.
struct AskPermission {
  PermissionRequest question;
  std::promise<PermissionAnswer> reply;
};

struct FileRequest {
  EditorFileRequest request;
  std::promise<EditorFileReply> reply;
};

using TurnMessage = std::variant<TurnEvent, AskPermission, FileRequest, TurnDone>;

namespace detail {
struct TurnChannelState;
struct TurnSenderToken;
}  // namespace detail

class TurnSender {
 public:
  TurnSender() = default;
  // Queues the message; false when the receiver is gone (the message is
  // dropped) or this sender is empty.
  bool send(TurnMessage message) const;
  // Drops this copy; the channel ends when no copy is left.
  void reset() { token_.reset(); }
  explicit operator bool() const { return token_ != nullptr; }

 private:
  friend struct TurnChannel;
  explicit TurnSender(std::shared_ptr<detail::TurnSenderToken> token) : token_(std::move(token)) {}
  std::shared_ptr<detail::TurnSenderToken> token_;
};

class TurnReceiver {
 public:
  TurnReceiver() = default;
  TurnReceiver(TurnReceiver&&) noexcept = default;
  TurnReceiver& operator=(TurnReceiver&&) noexcept;
  TurnReceiver(const TurnReceiver&) = delete;
  TurnReceiver& operator=(const TurnReceiver&) = delete;
  // Closes the channel: later sends fail.
  ~TurnReceiver();

  // The next message, when one is queued.
  std::optional<TurnMessage> try_receive();
  // Every queued message, oldest first; empty when none is. A busy turn
  // queues faster than one message per lock can be taken off.
  std::deque<TurnMessage> try_receive_all();
  // Every sender is gone and nothing is queued.
  bool ended() const;
  // Blocks for the next message; none once the channel has ended.
  std::optional<TurnMessage> receive();

 private:
  friend struct TurnChannel;
  explicit TurnReceiver(std::shared_ptr<detail::TurnChannelState> state)
      : state_(std::move(state)) {}
  void close();
  std::shared_ptr<detail::TurnChannelState> state_;
};

struct TurnChannel {
  // A new channel; `wake` (may be empty) is told of every message and of
  // the channel's end.
  static std::pair<TurnSender, TurnReceiver> open(std::function<void()> wake = {});
};

}  // namespace kavrik
