/*
 * Builds the JSON body of a chat, posts it, and folds the streamed answer into one reply. Chunks
 * from the HTTP client go to OllamaStreamReader, which cuts them into lines, parses each, passes
 * text and thinking to on_delta and gathers the rest. The reader stops for good once it is done,
 * cancelled or in error. After the transfer comes on_end or on_transport_error where needed, and
 * then finish, which turns the state into a reply or an error.
 */
#include "kavrik_conversation/ollama/ollama_chat.h"

#include <fmt/format.h>

#include "base/text.h"
#include "ollama/ollama_json.h"

namespace kavrik {
namespace {

// An error answer's body is only shown; more than this is never needed.
constexpr std::size_t kMaxErrorBodyBytes = 1024 * 1024;

bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

}  // namespace

// For think, keep_alive and temperature it is presence that counts, not the value: a think set to
// false is still sent, while an unset one leaves the key out.
base::Json ollama_chat_body(const OllamaChatOptions& options, const std::vector<Message>& messages,
                            const std::vector<base::Json>& tools) {
  base::Json body = base::Json::object();
  body["model"] = options.model;
  body["messages"] = messages_to_json(messages);
  if (!tools.empty()) {
    body["tools"] = tools;
  }
  body["stream"] = true;
  if (options.think) {
    body["think"] = *options.think;
  }
  if (options.keep_alive) {
    body["keep_alive"] = *options.keep_alive;
  }
  base::Json settings = base::Json::object();
  settings["num_ctx"] = options.num_ctx;
  settings["num_predict"] = options.num_predict;
  // For example, 0.1f widened directly would be sent as 0.10000000149011612; going through the
  // text "0.1" sends 0.1.
  if (options.temperature) {
    // The shortest decimal form of the 32-bit value, not of its widening.
    settings["temperature"] = std::stod(fmt::format("{}", *options.temperature));
  }
  body["options"] = std::move(settings);
  return body;
}

// The time-out test comes first, so a connect error that is also a time-out is reported as
// Timeout, not as Unreachable.
KernelError classify_transport_error(const HttpError& error, bool first_chunk_seen) {
  if (error.is_timeout()) {
    return KernelError::Timeout{first_chunk_seen};
  }
  if (error.kind == HttpErrorKind::Connect) {
    return KernelError::Unreachable{error.cause.empty() ? error.text : error.cause};
  }
  return KernelError::http(error.text);
}

OllamaStreamReader::OllamaStreamReader(CancelFlag flag, OnDelta on_delta,
                                       std::size_t max_line_bytes)
    : flag_(std::move(flag)), on_delta_(std::move(on_delta)), max_line_bytes_(max_line_bytes) {}

// Returns false when no more bytes are wanted. A chunk may end in the middle of a line; the rest
// stays in buffer_ until its newline arrives.
bool OllamaStreamReader::on_chunk(std::string_view chunk) {
  if (done_ || cancelled_ || error_) {
    return false;
  }
  buffer_.append(chunk);
  std::size_t start = 0;
  std::size_t newline;
  // The search skips bytes already known to hold no newline: with 10 bytes left over and 5 new
  // ones, it starts at offset 10. Without this a long line in small chunks would be searched again
  // from its start each time.
  while (!done_ && !cancelled_ && !error_ &&
         (newline = buffer_.find('\n', std::max(start, scanned_))) != std::string::npos) {
    const std::string_view line(buffer_.data() + start, newline + 1 - start);
    start = newline + 1;
    if (!is_blank_line(line)) {
      handle_line(line);
    }
  }
  // Erased only after the loop, because each line handled above is a view into buffer_.
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  // Measured after the whole lines are taken out, so this bounds the unfinished rest that is held
  // between chunks.
  if (!done_ && !cancelled_ && !error_ && buffer_.size() > max_line_bytes_) {
    error_ = KernelError::Json{
        fmt::format("model server sent a line longer than {} bytes", max_line_bytes_)};
    buffer_.clear();
  }
  return !done_ && !cancelled_ && !error_;
}

void OllamaStreamReader::on_end() {
  // The last line may come without a newline; it is handled here like any other.
  if (!done_ && !cancelled_ && !error_ && !is_blank_line(buffer_)) {
    handle_line(buffer_);
  }
  buffer_.clear();
}

void OllamaStreamReader::on_transport_error(const HttpError& error) {
  if (!error_) {
    error_ = classify_transport_error(error, first_chunk_seen_);
  }
}

// Tries the fast scan first and falls back to the full reader, whose error text is the one
// reported.
void OllamaStreamReader::handle_line(std::string_view line) {
  std::optional<OllamaChatChunk> plain = scan_plain_ollama_chunk(line);
  tl::expected<OllamaChatChunk, KernelError> chunk =
      plain ? tl::expected<OllamaChatChunk, KernelError>(std::move(*plain))
            : read_ollama_chunk(line);
  if (!chunk) {
    error_ = std::move(chunk.error());
    return;
  }
  // Set only after a line has parsed. The caller takes a change in the line count as progress, so
  // blank lines do not count.
  first_chunk_seen_ = true;
  ++lines_handled_;
  // Checked before the line is used, so a cancelled chat sends no further deltas.
  if (is_cancelled(flag_)) {
    cancelled_ = true;
    return;
  }
  const Message& message = chunk->message;
  if (!message.content.empty()) {
    if (on_delta_) {
      on_delta_(StreamDelta{StreamDeltaKind::Text, message.content});
    }
    reply_.message.content += message.content;
  }
  if (message.thinking && !message.thinking->empty()) {
    if (on_delta_) {
      on_delta_(StreamDelta{StreamDeltaKind::Thinking, *message.thinking});
    }
    thinking_ += *message.thinking;
  }
  // Equal calls are kept once, even within one line, since each kept call is at once part of the
  // list that is searched.
  for (const ToolCall& call : message.tool_calls) {
    bool seen = false;
    for (const ToolCall& gathered : reply_.message.tool_calls) {
      seen = seen || tool_calls_equal(gathered, call);
    }
    if (!seen) {
      reply_.message.tool_calls.push_back(call);
    }
  }
  if (chunk->prompt_eval_count) {
    reply_.prompt_tokens = chunk->prompt_eval_count;
  }
  if (chunk->eval_count) {
    reply_.reply_tokens = chunk->eval_count;
  }
  if (chunk->done_reason) {
    reply_.done_reason = chunk->done_reason;
  }
  // One duration is enough to replace all three timings; those absent from this line become 0.
  if (chunk->load_duration || chunk->prompt_eval_duration || chunk->eval_duration) {
    reply_.timings = ChatTimings{std::chrono::nanoseconds(chunk->load_duration.value_or(0)),
                                 std::chrono::nanoseconds(chunk->prompt_eval_duration.value_or(0)),
                                 std::chrono::nanoseconds(chunk->eval_duration.value_or(0))};
  }
  done_ = chunk->done;
}

// An error wins over a cancel, and a cancel over a missing final line. The gathered reply is moved
// out, so this may be called once.
ChatResult OllamaStreamReader::finish() {
  if (error_) {
    return tl::unexpected(model_error_from_kernel_error(*error_));
  }
  if (cancelled_) {
    return tl::unexpected(ModelError::cancelled());
  }
  if (!done_) {
    return tl::unexpected(ModelError::Other{std::string(kOllamaStreamEndedEarly)});
  }
  ChatReply reply = std::move(reply_);
  reply.message.role = Role::Assistant;
  if (!thinking_.empty()) {
    reply.message.thinking = std::move(thinking_);
  }
  return reply;
}

ChatResult ollama_chat_streamed(const HttpClient& client, const std::string& base_url,
                                const base::Json& body, const CancelFlag& flag,
                                const OnDelta& on_delta,
                                std::optional<std::chrono::milliseconds> quiet_limit) {
  HttpRequest request;
  request.method = "POST";
  request.url = base_url + "/api/chat";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = base::dumpCompact(body);
  // The client looks at the flag while it waits, so a stop ends a request
  // to which the server has sent nothing yet.
  request.cancel = flag;

  OllamaStreamReader reader(flag, on_delta);
  std::optional<std::uint16_t> status;
  std::string error_body;
  bool reader_stopped = false;
  // The time-out bounds the wait for each line of the reply, not only the
  // gap between two bytes.
  auto last_progress = std::chrono::steady_clock::now();
  bool went_quiet = false;
  HttpStreamHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) { status = head.status; };
  handlers.on_chunk = [&](std::string_view chunk) {
    // The body of a failed status is collected instead of parsed. Bytes beyond the cap are
    // dropped, but reading goes on to the end.
    if (status && (*status < 200 || *status > 299)) {
      error_body.append(
          chunk.substr(0, kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, error_body.size())));
      return true;
    }
    const std::size_t lines_before = reader.lines_handled();
    reader_stopped = !reader.on_chunk(chunk);
    const auto now = std::chrono::steady_clock::now();
    // Bytes that complete no line leave last_progress alone. With a limit of 60 s, a server that
    // sends a byte every 10 s without a newline is stopped at the first chunk 60 s after the last
    // line.
    if (reader.lines_handled() != lines_before) {
      last_progress = now;
    } else if (!reader_stopped && quiet_limit && now - last_progress >= *quiet_limit) {
      went_quiet = true;
      reader_stopped = true;
    }
    return !reader_stopped;
  };
  auto sent = client.send_streamed(request, handlers);
  if (!sent && sent.error().kind == HttpErrorKind::Cancelled && is_cancelled(flag)) {
    return tl::unexpected(ModelError::cancelled());
  }
  const bool failed_status = status && (*status < 200 || *status > 299);
  if (failed_status) {
    // A body that could not be read whole counts as the empty text.
    const std::string text = sent ? base::repairUtf8(error_body) : std::string();
    return tl::unexpected(model_error_from_kernel_error(KernelError::Status{*status, text}));
  }
  if (!sent && !status) {
    return tl::unexpected(
        model_error_from_kernel_error(classify_transport_error(sent.error(), false)));
  }
  // Tested before the transport result, because stopping the transfer ourselves may also show up
  // there as an error.
  if (went_quiet) {
    return tl::unexpected(ModelError(ModelError::ReadTimeout{reader.first_chunk_seen()}));
  }
  // A failed transfer counts only if the reader did not ask for the stop; otherwise the reader's
  // own state already decides the result.
  if (!sent && !reader_stopped) {
    reader.on_transport_error(sent.error());
  } else if (sent) {
    reader.on_end();
  }
  return reader.finish();
}

}  // namespace kavrik
