/*
 * Builds the chat request and turns a whole, unstreamed answer into a ChatReply. openai_chat_plain
 * collects the body, sorts failures by how far the exchange got, and hands the parsed JSON to
 * openai_reply_from_json, which gathers text, thinking, tool calls and token counts. Reading is
 * lenient: a missing or wrongly typed field becomes an empty or default value, while an error
 * member fails the whole reply.
 */
#include "kavrik_conversation/openai/openai_chat.h"

#include <cmath>

#include "base/text.h"
#include "kavrik_conversation/errors/json_reading.h"
#include "kavrik_conversation/openai/openai_messages.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

std::string string_or_empty(const base::Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Once reasoning_content is found its value decides, and a value that is not a string reads as
// empty; reasoning is consulted only when the first key is not found.
std::string reasoning_text(const base::Json& message) {
  if (const base::Json* reasoning = detail::json_member(message, "reasoning_content")) {
    return string_or_empty(reasoning);
  }
  return string_or_empty(detail::json_member(message, "reasoning"));
}

// Arguments may come as JSON text or as a ready object; anything else leaves the empty object. A
// missing function gives an empty name, not an error.
ToolCall tool_call_from(const base::Json& element) {
  const base::Json* function = detail::json_member(element, "function");
  ToolCall call{
      FunctionCall{string_or_empty(function ? detail::json_member(*function, "name") : nullptr),
                   base::Json::object()},
      std::nullopt};
  const base::Json* arguments = function ? detail::json_member(*function, "arguments") : nullptr;
  if (arguments != nullptr && arguments->is_string()) {
    call.function.arguments = parse_tool_arguments(arguments->get_ref<const std::string&>());
  } else if (arguments != nullptr && arguments->is_object()) {
    call.function.arguments = *arguments;
  }
  const base::Json* extra = detail::json_member(element, "extra_content");
  if (extra != nullptr && !extra->is_null()) {
    call.extra_content = *extra;
  }
  return call;
}

// The pointer leads into root and is valid only while root lives unchanged. An empty list gives
// null, so index 0 is not read from it.
const base::Json* first_choice(const base::Json& root) {
  const base::Json* choices = detail::json_member(root, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) {
    return nullptr;
  }
  return &(*choices)[0];
}

}  // namespace

namespace detail {

// Only whole numbers that are not negative count: 12 is kept, while -1, 12.5 and "12" give none.
std::optional<std::uint64_t> token_count(const base::Json& usage, const char* key) {
  const base::Json* value = detail::json_member(usage, key);
  if (value == nullptr || !value->is_number_integer()) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  const auto number = value->get<std::int64_t>();
  return number < 0 ? std::nullopt : std::optional<std::uint64_t>(number);
}

// Takes the message member first, then an error that is itself a string; any other shape is shown
// whole as compact JSON.
std::string server_error_text(const base::Json& error) {
  const base::Json* message = detail::json_member(error, "message");
  if (message != nullptr && message->is_string()) {
    return "model server error: " + message->get<std::string>();
  }
  if (error.is_string()) {
    return "model server error: " + error.get<std::string>();
  }
  return "model server error: " + base::dumpCompact(error);
}

}  // namespace detail

base::Json openai_chat_body(const OpenAiChatOptions& options, const std::vector<Message>& messages,
                            const std::vector<base::Json>& tools) {
  base::Json body = base::Json::object();
  body["model"] = options.model;
  body["messages"] = to_openai_messages(messages);
  body["stream"] = options.stream;
  // An unset option leaves its key out entirely. The retry in OpenAiBackend::chat depends on this,
  // as the server there refuses the key itself.
  if (options.enable_thinking) {
    body["enable_thinking"] = *options.enable_thinking;
  }
  if (options.max_tokens) {
    body["max_tokens"] = *options.max_tokens;
  }
  if (options.temperature) {
    const double widened = static_cast<double>(*options.temperature);
    // JSON has no NaN or infinity, so such a temperature is sent as null.
    body["temperature"] = std::isfinite(widened) ? base::Json(widened) : base::Json();
  }
  if (!tools.empty()) {
    body["tools"] = tools;
    body["tool_choice"] = "auto";
  }
  return body;
}

HttpRequest openai_chat_request(const OpenAiEndpoint& endpoint, const base::Json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint.base_url + "/chat/completions";
  request.headers.push_back({"Content-Type", "application/json"});
  // A streamed request without a key carries no Authorization header; a plain one always has it,
  // even with an empty key. The URL above needs a base_url without a trailing slash.
  if (!endpoint.stream || !endpoint.api_key.empty()) {
    request.headers.push_back({"Authorization", "Bearer " + endpoint.api_key});
  }
  request.body = base::dumpCompact(body);
  return request;
}

ModelError model_error_from_transport(const HttpError& error) {
  if (error.is_connect()) {
    return ModelError::NotReachable{error.cause};
  }
  return ModelError::Other{error.text};
}

// Blank text means no arguments. Valid JSON is returned as it is, also when it is an array or a
// number, so the result need not be an object. Text that does not parse is kept under _raw: the
// cut-off {"a": becomes an object whose _raw holds those five characters.
base::Json parse_tool_arguments(std::string_view text) {
  if (is_blank(text)) {
    return base::Json::object();
  }
  base::Json value = base::tryParseJson(text).value_or(base::Json(base::Json::value_t::discarded));
  if (!value.is_discarded()) {
    return value;
  }
  base::Json raw = base::Json::object();
  raw["_raw"] = text;
  return raw;
}

// Each pass moves one block to think and the text before it to visible: a<think>b</think>c<think>d
// gives visible ac and think bd. A block left open runs to the end. Blocks do not nest, as the
// first closing tag ends one, and a closing tag without an opening one stays visible.
ThinkSplit split_think_blocks(std::string_view content) {
  std::string visible;
  std::string think;
  std::string_view rest = content;
  while (!rest.empty()) {
    const auto open = rest.find(kOpenTag);
    if (open == std::string_view::npos) {
      visible += rest;
      break;
    }
    visible += rest.substr(0, open);
    rest.remove_prefix(open + kOpenTag.size());
    const auto close = rest.find(kCloseTag);
    if (close == std::string_view::npos) {
      think += rest;
      break;
    }
    think += rest.substr(0, close);
    rest.remove_prefix(close + kCloseTag.size());
  }
  return ThinkSplit{std::string(trim_space(visible)), std::string(trim_space(think))};
}

ChatResult openai_reply_from_json(const base::Json& root) {
  if (const base::Json* error = detail::json_member(root, "error");
      error != nullptr && !error->is_null()) {
    return tl::unexpected(ModelError(ModelError::Other{detail::server_error_text(*error)}));
  }
  const base::Json* choice = first_choice(root);
  const base::Json* message = choice ? detail::json_member(*choice, "message") : nullptr;
  // Stands in for a missing message, so that the reads below need no null tests; it must outlive
  // the reference bound to it.
  const base::Json empty = base::Json::object();
  const base::Json& reply_message = message != nullptr ? *message : empty;

  std::string content = string_or_empty(detail::json_member(reply_message, "content"));
  std::string think;
  // Splitting also trims the visible text, so content without an opening tag skips it and keeps
  // its outer white space.
  if (content.find(kOpenTag) != std::string::npos) {
    ThinkSplit split = split_think_blocks(content);
    content = std::move(split.visible);
    think = std::move(split.think);
  }
  ChatReply reply;
  reply.message.content = std::move(content);
  // The reasoning field comes first and the think blocks follow without a separator; thinking
  // stays unset when only white space remains.
  const std::string thinking(trim_space(reasoning_text(reply_message) + think));
  if (!thinking.empty()) {
    reply.message.thinking = thinking;
  }
  const base::Json* calls = detail::json_member(reply_message, "tool_calls");
  if (calls != nullptr && calls->is_array()) {
    for (const base::Json& element : *calls) {
      reply.message.tool_calls.push_back(tool_call_from(element));
    }
  }
  const base::Json* finish = choice ? detail::json_member(*choice, "finish_reason") : nullptr;
  if (finish != nullptr && finish->is_string()) {
    reply.done_reason = finish->get<std::string>();
  } else {
    // Without a finish reason from the server, one is derived from the calls, which must therefore
    // be read first.
    reply.done_reason = reply.message.tool_calls.empty() ? "stop" : "tool_calls";
  }
  if (const base::Json* usage = detail::json_member(root, "usage")) {
    reply.prompt_tokens = detail::token_count(*usage, "prompt_tokens");
    reply.reply_tokens = detail::token_count(*usage, "completion_tokens");
  }
  return reply;
}

ChatResult openai_chat_plain(const HttpClient& client, const OpenAiEndpoint& endpoint,
                             const base::Json& body, const OnDelta& on_delta) {
  std::optional<HttpResponseHead> head;
  std::string text;
  HttpStreamHandlers handlers;
  handlers.on_head = [&head](const HttpResponseHead& h) { head = h; };
  handlers.on_chunk = [&text](std::string_view chunk) {
    text.append(chunk);
    return true;
  };
  auto sent = client.send_streamed(openai_chat_request(endpoint, body), handlers);
  // Without a head the send has to have failed, so sent holds an error to read here.
  if (!head) {
    return tl::unexpected(model_error_from_transport(sent.error()));
  }
  // Status and body are both kept because OpenAiBackend::chat searches a 400 body for the refused
  // key.
  if (!head->is_success()) {
    // A body that could not be read whole counts as unreadable.
    return tl::unexpected(
        ModelError(ModelError::Http{head->status, sent ? base::repairUtf8(text) : std::string()}));
  }
  // The server had already answered with success, so a break in the body is reported as Other, not
  // as NotReachable.
  if (!sent) {
    return tl::unexpected(ModelError(ModelError::Other{sent.error().text}));
  }
  base::Json root;
  try {
    root = base::parseJson(text);
  } catch (const base::JsonError& error) {
    return tl::unexpected(ModelError(
        ModelError::Other{std::string("error decoding response body: ") + error.what()}));
  }
  ChatResult reply = openai_reply_from_json(root);
  // Gives a caller that expects deltas the whole reply as at most two, text before thinking; empty
  // parts are left out.
  if (reply && on_delta) {
    if (!reply->message.content.empty()) {
      on_delta(StreamDelta{StreamDeltaKind::Text, reply->message.content});
    }
    if (reply->message.thinking) {
      on_delta(StreamDelta{StreamDeltaKind::Thinking, *reply->message.thinking});
    }
  }
  return reply;
}

}  // namespace kavrik
