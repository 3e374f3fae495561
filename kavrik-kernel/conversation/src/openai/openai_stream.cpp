/*
 * Reads a streamed chat reply and builds one ChatResult from it, passing text and thinking to a
 * callback as they arrive. Chunks are collected into lines, each data line is parsed as an event,
 * and its choices add to one shared state: content, thinking, tool calls, usage and finish reason.
 * Once the stream is done, cancelled or failed, on_chunk returns false and takes no more input.
 * finish turns the state into the reply and belongs after the last chunk, because it also releases
 * text held back as a possible tag.
 */
#include "kavrik_conversation/openai/openai_stream.h"

#include "base/text.h"
#include "kavrik_conversation/errors/json_reading.h"
#include "kavrik_conversation/text/unicode_space.h"
#include "kavrik_conversation/text/utf8_walk.h"

namespace kavrik {
namespace {

constexpr std::string_view kStreamOpenTag = "<think>";
constexpr std::string_view kStreamCloseTag = "</think>";

// Gives null for a missing member and for one that is not a string, JSON null included. The
// pointer refers into the object, so it is valid only as long as that object is.
const std::string* text_member(const base::Json& object, const char* key) {
  const base::Json* value = detail::json_member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Length of the longest tail of `text` (shorter than the tag) that is the
// start of `tag` and begins at a character boundary.
std::size_t partial_tag_length(std::string_view text, std::string_view tag) {
  // Tries the longest tail first and stops one short of the full tag, which split_content has
  // already searched for. For "a<th" and "<think>", length 4 fails and length 3 matches "<th".
  for (std::size_t length = std::min(text.size(), tag.size() - 1); length > 0; --length) {
    const std::string_view tail = text.substr(text.size() - length);
    if (tag.starts_with(tail) && !detail::is_continuation_byte(tail.front())) {
      return length;
    }
  }
  return 0;
}

}  // namespace

ChatStreamReader::ChatStreamReader(CancelFlag flag, OnDelta on_delta)
    : flag_(std::move(flag)), on_delta_(std::move(on_delta)) {}

// The view points into the caller's string, in split_content a local one, so a callback that keeps
// the text has to copy it.
void ChatStreamReader::emit(StreamDeltaKind kind, std::string_view text) {
  if (on_delta_ && !text.empty()) {
    on_delta_(StreamDelta{kind, text});
  }
}

bool ChatStreamReader::on_chunk(std::string_view chunk) {
  // Whatever follows the final event, in this chunk or a later one, is not
  // part of the reply.
  if (state_.done || error_) {
    return false;
  }
  if (is_cancelled(flag_)) {
    cancelled_ = true;
    return false;
  }
  // An unfinished line stays in the buffer until its newline arrives. UTF-8 is repaired per whole
  // line, so a character cut in two by a chunk border is joined again before the repair sees it.
  state_.line_buffer.append(chunk);
  std::size_t newline;
  while (!state_.done && !error_ &&
         (newline = state_.line_buffer.find('\n')) != std::string::npos) {
    const std::string raw = state_.line_buffer.substr(0, newline + 1);
    state_.line_buffer.erase(0, newline + 1);
    handle_line(trim_space(base::repairUtf8(raw)));
  }
  return !state_.done && !error_;
}

// A set cancel flag takes precedence, so a transport failure during a stop is reported as a
// cancellation and not as a model error.
void ChatStreamReader::on_stream_error(const HttpError& error) {
  if (is_cancelled(flag_)) {
    cancelled_ = true;
    return;
  }
  error_ = ModelError::Other{error.text};
}

void ChatStreamReader::handle_line(std::string_view line) {
  if (line.size() < 5 || !line.starts_with("data:")) {
    return;
  }
  const std::string_view payload = trim_space(line.substr(5));
  if (payload == "[DONE]") {
    state_.done = true;
    return;
  }
  const base::Json event =
      base::tryParseJson(payload).value_or(base::Json(base::Json::value_t::discarded));
  // An event that is not a JSON object is passed over and the stream goes on.
  if (event.is_discarded() || !event.is_object()) {
    return;
  }
  apply_event(event);
}

void ChatStreamReader::apply_event(const base::Json& event) {
  if (const base::Json* error = detail::json_member(event, "error");
      error != nullptr && !error->is_null()) {
    error_ = ModelError::Other{detail::server_error_text(*error)};
    return;
  }
  // Usage is merged key by key before the choices are looked at, because an event may carry usage
  // and no choices. A later value replaces an earlier one, and keys seen once are kept.
  if (const base::Json* usage = detail::json_member(event, "usage");
      usage != nullptr && usage->is_object()) {
    for (const auto& [key, value] : usage->items()) {
      state_.usage[key] = value;
    }
  }
  const base::Json* choices = detail::json_member(event, "choices");
  if (choices == nullptr || !choices->is_array()) {
    return;
  }
  for (const base::Json& choice : *choices) {
    if (choice.is_object()) {
      apply_choice(choice);
    }
  }
}

void ChatStreamReader::apply_choice(const base::Json& choice) {
  // A null finish_reason yields no string here, so it does not wipe out a reason already stored.
  if (const std::string* finish = text_member(choice, "finish_reason")) {
    state_.finish_reason = *finish;
  }
  const base::Json* delta = detail::json_member(choice, "delta");
  if (delta == nullptr || !delta->is_object()) {
    return;
  }
  if (const std::string* content = text_member(*delta, "content"); content && !content->empty()) {
    split_content(*content);
  }
  const char* reasoning_key =
      delta->contains("reasoning_content") ? "reasoning_content" : "reasoning";
  if (const std::string* reasoning = text_member(*delta, reasoning_key);
      reasoning && !reasoning->empty()) {
    emit(StreamDeltaKind::Thinking, *reasoning);
    state_.thinking += *reasoning;
  }
  const base::Json* calls = detail::json_member(*delta, "tool_calls");
  if (calls != nullptr && calls->is_array()) {
    for (const base::Json& fragment : *calls) {
      if (fragment.is_object()) {
        apply_tool_fragment(fragment);
      }
    }
  }
}

// Separates thinking from text by the think tags, which may be split over several deltas. With "Hi
// <thi" the four characters "<thi" are held back and "Hi " is emitted; when "nk>ok" follows, the
// tag is complete and "ok" goes out as thinking.
void ChatStreamReader::split_content(std::string_view text) {
  state_.pending += text;
  std::string text_piece;
  std::string thinking_piece;
  while (true) {
    // Only the tag that would change the current state is searched for, so an opening tag inside
    // thinking is ordinary thinking text.
    const std::string_view tag = state_.in_think ? kStreamCloseTag : kStreamOpenTag;
    const auto at = state_.pending.find(tag);
    if (at == std::string::npos) {
      break;
    }
    (state_.in_think ? thinking_piece : text_piece) += state_.pending.substr(0, at);
    state_.pending.erase(0, at + tag.size());
    state_.in_think = !state_.in_think;
  }
  const std::string_view tag = state_.in_think ? kStreamCloseTag : kStreamOpenTag;
  const std::size_t keep = partial_tag_length(state_.pending, tag);
  (state_.in_think ? thinking_piece : text_piece) +=
      state_.pending.substr(0, state_.pending.size() - keep);
  state_.pending.erase(0, state_.pending.size() - keep);
  if (!text_piece.empty()) {
    emit(StreamDeltaKind::Text, text_piece);
    state_.content += text_piece;
  }
  if (!thinking_piece.empty()) {
    emit(StreamDeltaKind::Thinking, thinking_piece);
    state_.thinking += thinking_piece;
  }
}

// Merges one piece of a tool call into its slot. A usable index decides; otherwise a known id
// finds its slot and a new id opens the next one; with neither, the piece belongs to the last
// slot. Without indexes, ids "a" and "b" get slots 0 and 1, and a following piece without id goes
// to slot 1.
void ChatStreamReader::apply_tool_fragment(const base::Json& fragment) {
  auto& calls = state_.tool_calls;
  const base::Json* index = detail::json_member(fragment, "index");
  const std::string* id = text_member(fragment, "id");
  std::uint64_t slot = 0;
  // A negative index is not used as a slot; the choice then falls to the id.
  if (index != nullptr && index->is_number_integer() &&
      (index->is_number_unsigned() || index->get<std::int64_t>() >= 0)) {
    slot = index->get<std::uint64_t>();
  } else if (id != nullptr) {
    auto found = std::find_if(calls.begin(), calls.end(),
                              [&](const auto& entry) { return entry.second.id == *id; });
    slot = found != calls.end() ? found->first : (calls.empty() ? 0 : calls.rbegin()->first + 1);
  } else {
    slot = calls.empty() ? 0 : calls.rbegin()->first;
  }
  PartialToolCall& call = calls[slot];
  // The id is replaced, while name and arguments are appended, since they come in pieces such as
  // {"a": and 1}. The id only serves to match pieces and is not passed on to the reply.
  if (id != nullptr) {
    call.id = *id;
  }
  if (const base::Json* extra = detail::json_member(fragment, "extra_content");
      extra && !extra->is_null()) {
    call.extra_content = *extra;
  }
  const base::Json* function = detail::json_member(fragment, "function");
  if (function == nullptr || !function->is_object()) {
    return;
  }
  if (const std::string* name = text_member(*function, "name")) {
    call.name += *name;
  }
  if (const std::string* arguments = text_member(*function, "arguments")) {
    call.arguments += *arguments;
  }
}

// Checks failure first, then cancellation, then a missing end marker, so a partial reply is not
// returned as a complete one.
ChatResult ChatStreamReader::finish() {
  if (error_) {
    return tl::unexpected(*error_);
  }
  if (cancelled_) {
    return tl::unexpected(ModelError::cancelled());
  }
  if (!state_.done) {
    return tl::unexpected(ModelError(ModelError::Other{std::string(kStreamEndedEarly)}));
  }
  // What is still held back began like a tag that never came to completion, so it is ordinary
  // output of the current kind and is emitted like the rest.
  if (!state_.pending.empty()) {
    const StreamDeltaKind kind =
        state_.in_think ? StreamDeltaKind::Thinking : StreamDeltaKind::Text;
    emit(kind, state_.pending);
    (state_.in_think ? state_.thinking : state_.content) += state_.pending;
    state_.pending.clear();
  }
  ChatReply reply;
  reply.message.content = state_.content;
  if (!state_.thinking.empty()) {
    reply.message.thinking = state_.thinking;
  }
  // Arguments are parsed only now because the joined pieces form the JSON text, not the single
  // ones.
  for (const auto& [index, call] : state_.tool_calls) {
    reply.message.tool_calls.push_back(ToolCall{
        FunctionCall{call.name, parse_tool_arguments(call.arguments)}, call.extra_content});
  }
  if (state_.finish_reason) {
    reply.done_reason = state_.finish_reason;
  } else {
    // Without a reason from the server, it is inferred from whether there are tool calls.
    reply.done_reason = reply.message.tool_calls.empty() ? "stop" : "tool_calls";
  }
  reply.prompt_tokens = detail::token_count(state_.usage, "prompt_tokens");
  reply.reply_tokens = detail::token_count(state_.usage, "completion_tokens");
  return reply;
}

ChatResult openai_chat_streamed(const HttpClient& client, const OpenAiEndpoint& endpoint,
                                const base::Json& body, const CancelFlag& flag,
                                const OnDelta& on_delta) {
  std::optional<HttpResponseHead> head;
  std::string error_body;
  ChatStreamReader reader(flag, on_delta);
  HttpStreamHandlers handlers;
  handlers.on_head = [&head](const HttpResponseHead& h) { head = h; };
  // Relies on the client calling on_head before the first chunk, since head is dereferenced here.
  // The body of a failed response is collected for the error message and kept away from the
  // reader.
  handlers.on_chunk = [&](std::string_view chunk) {
    if (!head->is_success()) {
      error_body.append(chunk);
      return true;
    }
    return reader.on_chunk(chunk);
  };
  HttpRequest request = openai_chat_request(endpoint, body);
  // The client looks at the flag while it waits, so a stop ends a request
  // to which the server has sent nothing yet.
  request.cancel = flag;
  auto sent = client.send_streamed(request, handlers);
  if (!sent && sent.error().kind == HttpErrorKind::Cancelled && is_cancelled(flag)) {
    return tl::unexpected(ModelError::cancelled());
  }
  // Without a head the result must hold an error, because its error is read here.
  if (!head) {
    return tl::unexpected(model_error_from_transport(sent.error()));
  }
  if (!head->is_success()) {
    // The body goes into the error only if it was received to the end; after a broken transfer the
    // text stays empty.
    return tl::unexpected(ModelError(
        ModelError::Http{head->status, sent ? base::repairUtf8(error_body) : std::string()}));
  }
  // Our own stop (done, cancelled, an error event) shows as Cancelled here.
  if (!sent && sent.error().kind != HttpErrorKind::Cancelled) {
    reader.on_stream_error(sent.error());
  }
  return reader.finish();
}

}  // namespace kavrik
