#pragma once
// The streamed reply of an OpenAI-compatible server: server-sent events of
// chat-completion chunks. Answer text and reasoning go to on_delta as they
// arrive; reasoning written inline between "<think>" and "</think>" is split
// off on the way (a possible partial tag at a chunk's end is held back);
// tool calls arriving in fragments are assembled per index.
//
// A stream is complete only with its final "[DONE]" event: a stream that
// ends without it, and an event that carries an "error" member, are failures
// rather than a normal stop, so a cut-off reply is never taken as finished.
//
// Threading: ChatStreamReader is used from the one thread that calls chat();
// the cancel flag may be set from any thread and is read once per chunk.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/http/http_client.h"
#include "kavrik_conversation/openai/openai_chat.h"

namespace kavrik {

// The text of a stream that ended without its final event.
inline constexpr std::string_view kStreamEndedEarly =
    "model server stream ended before its final [DONE] event";

struct PartialToolCall {
  std::string name;
  std::string arguments;
  std::optional<std::string> id;
  std::optional<base::Json> extra_content;
};

// Accumulated state of one streamed reply.
struct ChatStreamState {
  std::string pending;
  bool in_think = false;
  std::string content;
  std::string thinking;
  base::Json usage = base::Json::object();
  std::string line_buffer;
  std::optional<std::string> finish_reason;
  std::map<std::uint64_t, PartialToolCall> tool_calls;
  bool done = false;
};

class ChatStreamReader {
 public:
  // `flag` may be null (the call cannot be cancelled); on_delta may be empty.
  ChatStreamReader(CancelFlag flag, OnDelta on_delta);

  // One received chunk. Returns false when reading must stop: "[DONE]" seen,
  // the cancel flag set, or an error event.
  bool on_chunk(std::string_view chunk);
  // A failure of the body stream; the cancel flag still wins.
  void on_stream_error(const HttpError& error);

  // The reply once reading ended, or why it failed.
  ChatResult finish();

  const ChatStreamState& state() const { return state_; }

 private:
  void handle_line(std::string_view line);
  void apply_event(const base::Json& event);
  void apply_choice(const base::Json& choice);
  void apply_tool_fragment(const base::Json& fragment);
  void split_content(std::string_view text);
  void emit(StreamDeltaKind kind, std::string_view text);

  CancelFlag flag_;
  OnDelta on_delta_;
  ChatStreamState state_;
  bool cancelled_ = false;
  std::optional<ModelError> error_;
};

// Sends the request ("stream": true) and reads the event stream to its end.
ChatResult openai_chat_streamed(const HttpClient& client, const OpenAiEndpoint& endpoint,
                                const base::Json& body, const CancelFlag& flag,
                                const OnDelta& on_delta);

}  // namespace kavrik
