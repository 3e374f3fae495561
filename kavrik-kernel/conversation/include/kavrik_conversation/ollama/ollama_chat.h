#pragma once
// One chat request to an Ollama server (POST <base>/api/chat, streamed): the
// request body, and the reader of the reply, a sequence of JSON lines. Text
// and thinking reach on_delta as each line arrives; tool calls are gathered
// once each; counts and timings come from the lines that carry them.
//
// A line is capped: a server that never ends a line gets an error instead
// of filling memory. A reply is complete only with a line whose "done" is
// true; a body that ends before it is a failure, never a finished reply.
//
// Threading: OllamaStreamReader is used from the one thread that calls
// chat(); the cancel flag may be set from any thread and is read once per
// line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/json.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/http/http_client.h"

namespace kavrik {

// The text of a reply whose body ended before its "done" line.
inline constexpr std::string_view kOllamaStreamEndedEarly =
    "model server stream ended before its final line";

// The longest line of a reply that is held while waiting for its line feed.
inline constexpr std::size_t kOllamaMaxLineBytes = 16u * 1024u * 1024u;

struct OllamaChatOptions {
  std::string model;
  std::optional<bool> think;
  std::optional<std::string> keep_alive;
  std::uint32_t num_ctx = 0;
  std::int32_t num_predict = 0;
  std::optional<float> temperature;
};

// The request body; keys in their fixed order, "stream" always true.
base::Json ollama_chat_body(const OllamaChatOptions& options, const std::vector<Message>& messages,
                            const std::vector<base::Json>& tools);

// A failed send: a time-out anywhere in the chain is Timeout (mid_reply =
// first_chunk_seen); else a failed connection is Unreachable with the
// innermost cause; else Http with the client's description.
KernelError classify_transport_error(const HttpError& error, bool first_chunk_seen);

class OllamaStreamReader {
 public:
  // `flag` may be null; on_delta may be empty.
  OllamaStreamReader(CancelFlag flag, OnDelta on_delta,
                     std::size_t max_line_bytes = kOllamaMaxLineBytes);

  // One piece of the body. Returns false when reading must stop (the done
  // line, the cancel flag, or a failure).
  bool on_chunk(std::string_view chunk);
  // The body ended normally: handles a last line without a line feed.
  void on_end();
  // The transfer failed while the body was read.
  void on_transport_error(const HttpError& error);

  bool first_chunk_seen() const { return first_chunk_seen_; }
  // Whole lines handled so far: the reply's progress, as opposed to bytes
  // that only keep the connection busy.
  std::size_t lines_handled() const { return lines_handled_; }
  // The reply, or why it failed; call once reading ended.
  ChatResult finish();

 private:
  void handle_line(std::string_view line);
  void apply(const base::Json& chunk, Message message);

  CancelFlag flag_;
  OnDelta on_delta_;
  std::size_t max_line_bytes_;
  std::string buffer_;
  // Where the search for the next line feed resumes in buffer_.
  std::size_t scanned_ = 0;
  ChatReply reply_;
  std::string thinking_;
  bool first_chunk_seen_ = false;
  std::size_t lines_handled_ = 0;
  bool done_ = false;
  bool cancelled_ = false;
  std::optional<KernelError> error_;
};

// Sends one request and reads its streamed reply to its end. With a
// `quiet_limit`, a reply whose next whole line does not come within it ends
// as a read time-out even while bytes keep arriving (a server that trickles
// a byte now and then).
ChatResult ollama_chat_streamed(
    const HttpClient& client, const std::string& base_url, const base::Json& body,
    const CancelFlag& flag, const OnDelta& on_delta,
    std::optional<std::chrono::milliseconds> quiet_limit = std::nullopt);

}  // namespace kavrik
