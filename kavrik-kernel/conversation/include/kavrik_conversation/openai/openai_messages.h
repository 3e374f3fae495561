#pragma once
// The "messages" array of an OpenAI-compatible chat request, made from a
// kavrik conversation. Tool-call ids, which the Message record does not keep,
// are made up per request and handed to the tool messages in order; images
// travel only in user messages as data URLs, so a tool result's images move
// into a user note placed right after the tool messages.
//
// Threading: pure functions, safe from any thread.

#include <string_view>
#include <vector>

#include "base/json.h"
#include "kavrik_conversation/chat/message.h"

namespace kavrik {

// The text of the user note that carries tool-result images.
inline constexpr std::string_view kToolImagesNote =
    "[the image(s) attached by the tool results above]";

// The whole conversion; never fails. Thinking and tool names are not sent.
std::vector<base::Json> to_openai_messages(const std::vector<Message>& messages);

// One image part for one base64 image text; the MIME type is guessed from
// the text's first characters (PNG when nothing fits).
base::Json image_url_part(std::string_view image);

// Appends the image note when images are pending, and empties the list.
void flush_tool_result_images(std::vector<base::Json>& output, std::vector<base::Json>& pending);

}  // namespace kavrik
