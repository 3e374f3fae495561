// Reading a document through a vision model, and a model's capabilities.

#include "corvanta_core/vision/vision_client.h"

#include "vision/base64.h"

namespace corvanta {

// Sends the prompt and the images as one user message, then unpacks two layers of JSON: the
// server's reply, and the model's own answer inside message.content. Errors from postToModelServer
// pass through; an answer of the wrong shape becomes an ExtractError naming the model.
base::Json askVision(const std::string& address, const std::string& model,
                     const ExtractRequest& request,
                     const std::vector<std::vector<std::uint8_t>>& images,
                     const VisionTimeouts& timeouts) {
  base::Json encoded = base::Json::array();
  for (const std::vector<std::uint8_t>& image : images) encoded.push_back(detail::base64(image));
  base::Json body = base::Json::object();
  body["model"] = model;
  // postToModelServer parses the body as a single JSON value, so the reply must come whole and not
  // in pieces.
  body["stream"] = false;
  body["format"] = request.schema;
  body["options"] = {{"temperature", 0}};
  body["messages"] = base::Json::array(
      {base::Json{{"role", "user"}, {"content", request.prompt}, {"images", std::move(encoded)}}});
  const base::Json answer =
      postToModelServer(address, "/api/chat", body, timeouts.chat, timeouts.connect);
  const std::string shape = model + " did not answer in the shape asked";
  auto message = answer.find("message");
  if (message == answer.end() || !message->is_object()) throw ExtractError(shape);
  auto content = message->find("content");
  if (content == message->end() || content->is_null()) throw ExtractError(shape);
  // Content that is already JSON is turned back into text, so both forms pass through the same
  // parse and object check. The text "[1]" parses but is still refused.
  const std::string text =
      content->is_string() ? content->get<std::string>() : base::dumpCompact(*content);
  std::optional<base::Json> decoded = base::tryParseJson(text);
  if (!decoded || !decoded->is_object()) throw ExtractError(shape);
  return std::move(*decoded);
}

// An empty list means the server answered without naming capabilities; nullopt means the question
// failed or the member had an unexpected form. Callers must keep the two apart.
std::optional<std::vector<std::string>> modelCapabilities(const std::string& address,
                                                          const std::string& model,
                                                          const VisionTimeouts& timeouts) {
  try {
    const base::Json answer = postToModelServer(address, "/api/show", base::Json{{"model", model}},
                                                timeouts.show, timeouts.connect);
    std::vector<std::string> out;
    auto capabilities = answer.find("capabilities");
    if (capabilities == answer.end()) return out;
    if (!capabilities->is_array()) return std::nullopt;
    for (const base::Json& capability : *capabilities) {
      // One entry that is not a string discards the whole list, so a partial list is never
      // returned.
      if (!capability.is_string()) return std::nullopt;
      out.push_back(capability.get<std::string>());
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace corvanta
