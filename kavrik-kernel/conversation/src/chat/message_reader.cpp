// Reading messages back: from parsed JSON values (semantic checks) and from
// text (syntax errors with a position, known fields given twice).

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/errors/json_reading.h"

namespace kavrik {
namespace detail {

std::string describe_value(const base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::null:
      return "null";
    case base::Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case base::Json::value_t::number_unsigned:
    case base::Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.dump());
    case base::Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case base::Json::value_t::string:
      return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case base::Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

KernelError json_syntax_error(std::string_view text, const base::Json::parse_error& error) {
  std::string message = error.what();
  // nlohmann's text repeats the position in its own words; keep the reason.
  const auto at = message.find("parse error");
  const auto colon = at == std::string::npos ? std::string::npos : message.find(": ", at);
  if (colon != std::string::npos) {
    message.erase(0, colon + 2);
  }
  std::size_t end = std::min<std::size_t>(error.byte, text.size());
  // A token cut off by a line break is reported on its own line.
  if (end > 0 && text[end - 1] == '\n') {
    --end;
  }
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return KernelError::json(std::move(message), line, column);
}

}  // namespace detail

namespace {

// Internal only: unwinds the reader to its entry point, where it becomes a
// KernelError::Json. Never leaves this file.
struct MessageReadError {
  std::string message;
};

[[noreturn]] void invalid_type(const base::Json& value, std::string_view expected) {
  throw MessageReadError{
      fmt::format("invalid type: {}, expected {}", detail::describe_value(value), expected)};
}

const base::Json& require_object(const base::Json& value, std::string_view what) {
  if (!value.is_object()) {
    invalid_type(value, what);
  }
  return value;
}

// A member that may be absent or null; nullptr in both cases.
const base::Json* optional_member(const base::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

std::optional<std::string> optional_text(const base::Json& object, const char* key) {
  const base::Json* member = optional_member(object, key);
  if (member == nullptr) {
    return std::nullopt;
  }
  if (!member->is_string()) {
    invalid_type(*member, "a string");
  }
  return member->get<std::string>();
}

Role read_role(const base::Json& object) {
  const auto it = object.find("role");
  if (it == object.end()) {
    throw MessageReadError{"missing field `role`"};
  }
  if (!it->is_string()) {
    invalid_type(*it, "variant identifier");
  }
  constexpr std::array<Role, 4> roles = {Role::System, Role::User, Role::Assistant, Role::Tool};
  for (Role role : roles) {
    if (it->get_ref<const std::string&>() == role_word(role)) {
      return role;
    }
  }
  throw MessageReadError{
      fmt::format("unknown variant `{}`, expected one of `system`, `user`, `assistant`, `tool`",
                  it->get_ref<const std::string&>())};
}

FunctionCall read_function(const base::Json& value) {
  const base::Json& object = require_object(value, "struct FunctionCall");
  const auto name = object.find("name");
  if (name == object.end()) {
    throw MessageReadError{"missing field `name`"};
  }
  if (!name->is_string()) {
    invalid_type(*name, "a string");
  }
  const auto arguments = object.find("arguments");
  return FunctionCall{name->get<std::string>(),
                      arguments == object.end() ? base::Json() : *arguments};
}

ToolCall read_tool_call(const base::Json& value) {
  const base::Json& object = require_object(value, "struct ToolCall");
  const auto function = object.find("function");
  if (function == object.end()) {
    throw MessageReadError{"missing field `function`"};
  }
  ToolCall call{read_function(*function), std::nullopt};
  if (const base::Json* extra = optional_member(object, "extra_content")) {
    call.extra_content = *extra;
  }
  return call;
}

const base::Json* optional_array(const base::Json& object, const char* key) {
  const base::Json* member = optional_member(object, key);
  if (member != nullptr && !member->is_array()) {
    invalid_type(*member, "a sequence");
  }
  return member;
}

std::optional<std::string> read_thinking(const base::Json& object) {
  if (object.contains("thinking") && object.contains("reasoning_content")) {
    throw MessageReadError{"duplicate field `thinking`"};
  }
  const char* key = object.contains("thinking") ? "thinking" : "reasoning_content";
  return optional_text(object, key);
}

Message read_message(const base::Json& value) {
  const base::Json& object = require_object(value, "struct Message");
  Message message;
  message.role = read_role(object);
  message.content = optional_text(object, "content").value_or("");
  message.thinking = read_thinking(object);
  if (const base::Json* calls = optional_array(object, "tool_calls")) {
    for (const base::Json& call : *calls) {
      message.tool_calls.push_back(read_tool_call(call));
    }
  }
  message.tool_name = optional_text(object, "tool_name");
  if (const base::Json* images = optional_array(object, "images")) {
    for (const base::Json& image : *images) {
      if (!image.is_string()) {
        invalid_type(image, "a string");
      }
      message.images.push_back(image.get<std::string>());
    }
  }
  return message;
}

// The structured objects whose known fields must not repeat.
enum class Frame { Message, MessageList, ToolCallList, ToolCall, Function, Other };

// The canonical field a key names within a frame, or empty for keys that are
// skipped (repeating those is harmless).
std::string_view field_of(Frame frame, std::string_view key) {
  static constexpr std::array<std::string_view, 6> message_fields = {
      "role", "content", "thinking", "tool_calls", "tool_name", "images"};
  switch (frame) {
    case Frame::Message:
      if (key == "reasoning_content") {
        return "thinking";
      }
      for (std::string_view field : message_fields) {
        if (key == field) {
          return field;
        }
      }
      return {};
    case Frame::ToolCall:
      return key == "function" || key == "extra_content" ? key : std::string_view();
    case Frame::Function:
      return key == "name" || key == "arguments" ? key : std::string_view();
    default:
      return {};
  }
}

// Watches the nesting while nlohmann's parser runs, to see repeated fields
// that the parsed value would silently collapse, and to refuse a document
// nested too deeply.
class DuplicateFieldCheck {
 public:
  explicit DuplicateFieldCheck(bool root_is_list) : root_is_list_(root_is_list) {}

  void push(bool is_object) {
    // Copying and comparing values recurse once per level: a reply line
    // from outside that nests without end must not exhaust the stack.
    if (stack_.size() > static_cast<std::size_t>(base::kMaxJsonDepth)) {
      throw MessageReadError{"recursion limit exceeded"};
    }
    stack_.push_back(Level{child_frame(is_object), {}, {}});
  }
  void pop() { stack_.pop_back(); }

  void key(const std::string& key) {
    Level& level = stack_.back();
    level.last_key = key;
    const std::string_view field = field_of(level.frame, key);
    if (field.empty()) {
      return;
    }
    for (const std::string& seen : level.seen) {
      if (seen == field) {
        throw MessageReadError{fmt::format("duplicate field `{}`", field)};
      }
    }
    level.seen.emplace_back(field);
  }

 private:
  struct Level {
    Frame frame;
    std::string last_key;
    std::vector<std::string> seen;
  };

  Frame child_frame(bool is_object) const {
    if (stack_.empty()) {
      if (root_is_list_) {
        return is_object ? Frame::Other : Frame::MessageList;
      }
      return is_object ? Frame::Message : Frame::Other;
    }
    const Level& parent = stack_.back();
    if (parent.frame == Frame::MessageList && is_object) {
      return Frame::Message;
    }
    if (parent.frame == Frame::Message && !is_object && parent.last_key == "tool_calls") {
      return Frame::ToolCallList;
    }
    if (parent.frame == Frame::ToolCallList && is_object) {
      return Frame::ToolCall;
    }
    if (parent.frame == Frame::ToolCall && is_object && parent.last_key == "function") {
      return Frame::Function;
    }
    return Frame::Other;
  }

  bool root_is_list_;
  std::vector<Level> stack_;
};

template <typename T, typename Read>
tl::expected<T, KernelError> read_message_text(std::string_view text, bool root_is_list,
                                               Read read) {
  try {
    DuplicateFieldCheck check(root_is_list);
    return read(detail::parse_watched(text, check));
  } catch (const MessageReadError& error) {
    return tl::unexpected(KernelError::json(error.message));
  } catch (const base::Json::parse_error& error) {
    return tl::unexpected(detail::json_syntax_error(text, error));
  } catch (const base::Json::out_of_range&) {
    // A number beyond a double's range (1e400) is refused by the JSON reader
    // with an exception of its own; it is bad input like any other.
    return tl::unexpected(KernelError::json("number out of range"));
  }
}

}  // namespace

tl::expected<Message, KernelError> message_from_json(const base::Json& value) {
  try {
    return read_message(value);
  } catch (const MessageReadError& error) {
    return tl::unexpected(KernelError::json(error.message));
  }
}

tl::expected<Message, KernelError> message_from_json_text(std::string_view text) {
  return read_message_text<Message>(text, false, read_message);
}

tl::expected<std::vector<Message>, KernelError> messages_from_json_text(std::string_view text) {
  return read_message_text<std::vector<Message>>(text, true, [](base::Json value) {
    if (!value.is_array()) {
      invalid_type(value, "a sequence");
    }
    std::vector<Message> messages;
    messages.reserve(value.size());
    for (base::Json& item : value) {
      messages.push_back(read_message(item));
      // Each message's tree goes once it is read, so a long conversation
      // is never held twice over.
      item = nullptr;
    }
    return messages;
  });
}

}  // namespace kavrik
