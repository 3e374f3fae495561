#pragma once
// One model call to an OpenAI-compatible server: the request body and the
// HTTP request (shared by both reply modes), the reading of a whole
// (non-streamed) reply, and the pieces both modes share: the mapping of a
// failed send onto ModelError and the reading of tool-call arguments.
//
// Threading: pure functions, except openai_chat_plain which blocks the
// calling thread for the exchange and calls on_delta on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/http/http_client.h"

namespace kavrik {

struct OpenAiChatOptions {
  std::string model;
  bool stream = false;
  // Only ever false in practice: sent to switch a server's thinking off.
  std::optional<bool> enable_thinking;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
};

// Where a request goes. The key is only ever put in the Authorization header.
struct OpenAiEndpoint {
  std::string base_url;  // the /v1 URL, no trailing "/"
  std::string api_key;   // may be empty
  bool stream = false;   // local engine (streams) or cloud endpoint
};

// The request body; keys in their fixed order.
base::Json openai_chat_body(const OpenAiChatOptions& options, const std::vector<Message>& messages,
                            const std::vector<base::Json>& tools);

// POST <base>/chat/completions with the JSON body. A streaming endpoint sends
// "Authorization" only with a key; the cloud endpoint always sends it.
HttpRequest openai_chat_request(const OpenAiEndpoint& endpoint, const base::Json& body);

// Sends the request, waits for the whole answer and reads it. The finished
// text and thinking reach on_delta once each, just before returning; a failed
// call delivers nothing.
ChatResult openai_chat_plain(const HttpClient& client, const OpenAiEndpoint& endpoint,
                             const base::Json& body, const OnDelta& on_delta);

// The reply read from a parsed 2xx answer (without on_delta). An answer that
// carries an "error" member is a failure; one that lacks the expected
// members is an empty reply.
ChatResult openai_reply_from_json(const base::Json& root);

// A failed send: a connection failure is NotReachable with the innermost
// cause; anything else is Other with the client's description.
ModelError model_error_from_transport(const HttpError& error);

// Blank text gives {}, JSON text gives its value, other text {"_raw": text}.
base::Json parse_tool_arguments(std::string_view text);

// Visible and think text of a content holding "<think>" blocks, both trimmed.
struct ThinkSplit {
  std::string visible;
  std::string think;
};
ThinkSplit split_think_blocks(std::string_view content);

namespace detail {

// A token count: only a non-negative integer counts.
std::optional<std::uint64_t> token_count(const base::Json& usage, const char* key);
// The display text of an "error" member a server put in its answer.
std::string server_error_text(const base::Json& error);

}  // namespace detail
}  // namespace kavrik
