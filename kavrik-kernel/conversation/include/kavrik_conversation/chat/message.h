#pragma once
// Conversation records: a conversation is a list of Message values (system
// prompt, user messages, the model's replies with their tool calls, and tool
// results). One JSON form serves Ollama's chat interface, the session files
// and run checkpoints, and is the input of the OpenAI-compatible message
// form. Writing and then reading a message gives an equal message; reading
// what the writer wrote and writing it again gives the same bytes.
//
// Threading: plain values and pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/json.h"
#include "base/json_sink.h"
#include "kavrik_conversation/errors/kernel_error.h"

namespace kavrik {

enum class Role { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view role_word(Role role);

struct FunctionCall {
  std::string name;
  // Normally an object; null when the server gave none. Kept exactly as read.
  base::Json arguments;
};

struct ToolCall {
  FunctionCall function;
  // Opaque value some servers attach and expect back unchanged.
  std::optional<base::Json> extra_content;
};

struct Message {
  Role role = Role::User;
  std::string content;
  std::optional<std::string> thinking;
  std::vector<ToolCall> tool_calls;
  // Base64 texts of image files, without any "data:" prefix.
  std::vector<std::string> images;
  // For role tool: the tool whose result the content is.
  std::optional<std::string> tool_name;

  static Message system(std::string content);
  static Message user(std::string content);
  static Message assistant(std::string content);
  static Message tool(std::string tool_name, std::string content);
};

bool operator==(const FunctionCall& a, const FunctionCall& b);
bool operator==(const ToolCall& a, const ToolCall& b);
bool operator==(const Message& a, const Message& b);

// JSON equality as the tool-call comparison needs it: objects compare by key
// set whatever the order, arrays element-wise, and numbers only within one
// kind (non-negative integers, negative integers, floating point), so 1 and
// 1.0 differ.
bool json_values_equal(const base::Json& a, const base::Json& b);

// Equal names, equal arguments and equal (or both absent) extra content,
// under json_values_equal.
bool tool_calls_equal(const ToolCall& a, const ToolCall& b);

// Whether the two values are written as the same compact JSON text: the
// same kinds, object keys in the same order, numbers of the same kind and
// value (a float to the bit, as 0.0 and -0.0 are written apart).
bool same_json_text(const base::Json& a, const base::Json& b);

// Whether the two messages are written as the same JSON text (their wire
// form): what a cache of written or hashed messages keys on.
bool same_wire_form(const Message& a, const Message& b);

// The JSON object of one message, keys in their fixed order.
base::Json message_to_json(const Message& message);
base::Json messages_to_json(const std::vector<Message>& messages);

// Writes the message's JSON object to the sink in pieces, byte for byte as
// dumpCompact(message_to_json(message)) gives it, without copying its texts
// and images. False when one of its texts is not valid UTF-8: the sink may
// then hold part of the message, and the caller starts over from
// message_to_json, whose dump replaces such bytes.
[[nodiscard]] bool write_message_json(base::JsonSink& sink, const Message& message);

// dumpCompact(message_to_json(message)), written without the JSON tree.
std::string message_json_text(const Message& message);

// dumpCompact(messages_to_json(messages)), written without the JSON tree.
std::string messages_json_text(const std::vector<Message>& messages);

// Reads a message from a parsed JSON value. Fails as a whole, with the JSON
// reader's error text (missing field, unknown variant, invalid type). Keys
// given twice cannot be seen in a parsed value; read from text to catch them.
tl::expected<Message, KernelError> message_from_json(const base::Json& value);

// Reads one message (an object) or a list of messages (an array) from text.
// Syntax errors carry their line and column; a known field given twice fails
// with the duplicate-field error.
tl::expected<Message, KernelError> message_from_json_text(std::string_view text);
tl::expected<std::vector<Message>, KernelError> messages_from_json_text(std::string_view text);

}  // namespace kavrik
