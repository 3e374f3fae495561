/*
 * Turns a stored conversation into the JSON message objects of an OpenAI-style chat request.
 * to_openai_messages walks the messages once and carries two queues along: the ids it made up for
 * assistant tool calls, which later tool results take from the front, and the images of tool
 * results, which wait until the run of tool messages ends. A result is tied to its call by order
 * alone, so the order of the input messages matters. Images travel as base64 data URLs inside the
 * content parts.
 */
#include "kavrik_conversation/openai/openai_messages.h"

#include <deque>
#include <string>

#include <fmt/format.h>

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

base::Json text_part(std::string_view text) {
  base::Json part = base::Json::object();
  part["type"] = "text";
  part["text"] = text;
  return part;
}

// Compares the first characters of the base64 text, so nothing has to be decoded. Leading space is
// skipped for the test, and an empty or unrecognised image counts as PNG.
std::string_view mime_type_of(std::string_view image) {
  const std::string_view text = trim_space_start(image);
  if (text.starts_with("iVBORw0KGgo")) {
    return "image/png";
  }
  if (text.starts_with("/9j/")) {
    return "image/jpeg";
  }
  if (text.starts_with("R0lGOD")) {
    return "image/gif";
  }
  // substr throws when its start lies past the end, so the size is tested first; 16 characters are
  // just enough to hold the five at offsets 11 to 15.
  if (text.starts_with("UklGR") && text.size() >= 16 && text.substr(11, 5) == "XRUJQ") {
    return "image/webp";
  }
  if (text.starts_with("Qk")) {
    return "image/bmp";
  }
  return "image/png";
}

// Null gives "{}", a string is sent as its characters, anything else as
// compact JSON text.
std::string arguments_text(const base::Json& arguments) {
  if (arguments.is_null()) {
    return "{}";
  }
  if (arguments.is_string()) {
    return arguments.get<std::string>();
  }
  return base::dumpCompact(arguments);
}

base::Json user_object(const Message& message) {
  base::Json object = base::Json::object();
  object["role"] = "user";
  if (message.images.empty()) {
    object["content"] = message.content;
    return object;
  }
  base::Json content = base::Json::array();
  content.push_back(text_part(message.content));
  for (const std::string& image : message.images) {
    content.push_back(image_url_part(image));
  }
  object["content"] = std::move(content);
  return object;
}

base::Json assistant_object(const Message& message, std::size_t position,
                            std::deque<std::string>& pending_ids) {
  base::Json object = base::Json::object();
  object["role"] = "assistant";
  object["content"] = message.content.empty() ? base::Json() : base::Json(message.content);
  if (message.tool_calls.empty()) {
    return object;
  }
  base::Json calls = base::Json::array();
  for (std::size_t i = 0; i < message.tool_calls.size(); ++i) {
    const ToolCall& call = message.tool_calls[i];
    // The position is the number of objects already in the output, which differs for each
    // assistant message, so ids do not repeat within one conversion. After one system and one user
    // message, two calls get call_2_0 and call_2_1.
    std::string id = fmt::format("call_{}_{}", position, i);
    base::Json function = base::Json::object();
    function["name"] = call.function.name;
    function["arguments"] = arguments_text(call.function.arguments);
    base::Json entry = base::Json::object();
    entry["id"] = id;
    entry["type"] = "function";
    entry["function"] = std::move(function);
    if (call.extra_content) {
      entry["extra_content"] = *call.extra_content;
    }
    calls.push_back(std::move(entry));
    pending_ids.push_back(std::move(id));
  }
  object["tool_calls"] = std::move(calls);
  return object;
}

}  // namespace

base::Json image_url_part(std::string_view image) {
  base::Json url = base::Json::object();
  url["url"] = fmt::format("data:{};base64,{}", mime_type_of(image), image);
  base::Json part = base::Json::object();
  part["type"] = "image_url";
  part["image_url"] = std::move(url);
  return part;
}

void flush_tool_result_images(std::vector<base::Json>& output, std::vector<base::Json>& pending) {
  if (pending.empty()) {
    return;
  }
  base::Json content = base::Json::array();
  content.push_back(text_part(kToolImagesNote));
  for (base::Json& part : pending) {
    content.push_back(std::move(part));
  }
  // The parts have been moved from, so the list must be empty before the next flush looks at it.
  pending.clear();
  base::Json note = base::Json::object();
  note["role"] = "user";
  note["content"] = std::move(content);
  output.push_back(std::move(note));
}

std::vector<base::Json> to_openai_messages(const std::vector<Message>& messages) {
  std::vector<base::Json> output;
  std::deque<std::string> pending_ids;
  std::vector<base::Json> pending_images;
  for (const Message& message : messages) {
    if (message.role == Role::Tool) {
      base::Json object = base::Json::object();
      object["role"] = "tool";
      // A result for which no queued id is left still needs a tool_call_id, so it gets a fixed
      // one.
      if (pending_ids.empty()) {
        object["tool_call_id"] = "call_0";
      } else {
        object["tool_call_id"] = pending_ids.front();
        pending_ids.pop_front();
      }
      object["content"] = message.content;
      output.push_back(std::move(object));
      for (const std::string& image : message.images) {
        pending_images.push_back(image_url_part(image));
      }
      continue;
    }
    // A user message between tool messages would separate the later results from the assistant
    // message they answer, so the images wait for the first message of another role.
    flush_tool_result_images(output, pending_images);
    switch (message.role) {
      case Role::System: {
        base::Json object = base::Json::object();
        object["role"] = "system";
        object["content"] = message.content;
        output.push_back(std::move(object));
        break;
      }
      case Role::User:
        output.push_back(user_object(message));
        break;
      case Role::Assistant:
        output.push_back(assistant_object(message, output.size(), pending_ids));
        break;
      case Role::Tool:
        break;
    }
  }
  // The conversation may end with tool results, whose images no later message would flush.
  flush_tool_result_images(output, pending_images);
  return output;
}

}  // namespace kavrik
