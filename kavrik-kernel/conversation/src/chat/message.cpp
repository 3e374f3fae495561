/*
 * Compares chat messages and turns them into JSON, either as a tree or as text written piece by
 * piece to a sink. Two kinds of equality exist side by side: operator== goes through
 * json_values_equal, which looks object members up by key, while same_wire_form goes through
 * same_json_text, which walks members in step and compares doubles by their bits. The text
 * functions use the sink writers first and fall back to the tree builders when a write reports
 * failure. Both routes therefore have to put out the same fields under the same conditions.
 */
#include "kavrik_conversation/chat/message.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace kavrik {
namespace {

// Number kinds that compare with each other; values of different kinds never
// compare equal.
enum class NumberKind { NonNegative, Negative, Float };

NumberKind number_kind(const base::Json& value) {
  if (value.is_number_float()) {
    return NumberKind::Float;
  }
  if (value.is_number_unsigned()) {
    return NumberKind::NonNegative;
  }
  // Signed storage can hold a positive number too, so a signed 5 lands in the same kind as an
  // unsigned 5 and the two can compare equal.
  return value.get<std::int64_t>() < 0 ? NumberKind::Negative : NumberKind::NonNegative;
}

bool numbers_equal(const base::Json& a, const base::Json& b) {
  const NumberKind kind = number_kind(a);
  if (kind != number_kind(b)) {
    return false;
  }
  switch (kind) {
    case NumberKind::Float:
      // Compared by value, so 0.0 equals -0.0 and a NaN equals nothing. An integer 1 and a float
      // 1.0 were already told apart by kind.
      return a.get<double>() == b.get<double>();
    case NumberKind::NonNegative:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case NumberKind::Negative:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  return false;
}

bool objects_equal(const base::Json& a, const base::Json& b) {
  if (a.size() != b.size()) {
    return false;
  }
  // With equal sizes and unique keys, finding each key of a in b is enough; b needs no second
  // pass, and member order plays no part.
  for (const auto& [key, value] : a.items()) {
    const auto other = b.find(key);
    if (other == b.end() || !json_values_equal(value, *other)) {
      return false;
    }
  }
  return true;
}

bool arrays_equal(const base::Json& a, const base::Json& b) {
  // The form with both end iterators returns false for arrays of different length instead of
  // reading past the shorter one.
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const base::Json& x, const base::Json& y) { return json_values_equal(x, y); });
}

base::Json tool_call_to_json(const ToolCall& call) {
  base::Json function = base::Json::object();
  function["name"] = call.function.name;
  function["arguments"] = call.function.arguments;
  base::Json object = base::Json::object();
  object["function"] = std::move(function);
  // An absent extra_content leaves the key out, while arguments is written even when it is null.
  // write_message_json follows the same rule.
  if (call.extra_content) {
    object["extra_content"] = *call.extra_content;
  }
  return object;
}

}  // namespace

std::string_view role_word(Role role) {
  switch (role) {
    case Role::System:
      return "system";
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::Tool:
      return "tool";
  }
  // Reached only by a value outside the four enumerators.
  return "user";
}

Message Message::system(std::string content) {
  return Message{Role::System, std::move(content), {}, {}, {}, {}};
}

Message Message::user(std::string content) {
  return Message{Role::User, std::move(content), {}, {}, {}, {}};
}

Message Message::assistant(std::string content) {
  return Message{Role::Assistant, std::move(content), {}, {}, {}, {}};
}

Message Message::tool(std::string tool_name, std::string content) {
  // Members are filled by position, here and in the other three factories, so they depend on the
  // order in which Message declares them: role and content first, tool_name last.
  return Message{Role::Tool, std::move(content), {}, {}, {}, std::move(tool_name)};
}

bool json_values_equal(const base::Json& a, const base::Json& b) {
  // Numbers go before the type check because the same integer can be stored as signed or unsigned,
  // which are different types to the JSON library.
  if (a.is_number() && b.is_number()) {
    return numbers_equal(a, b);
  }
  if (a.type() != b.type()) {
    return false;
  }
  if (a.is_object()) {
    return objects_equal(a, b);
  }
  if (a.is_array()) {
    return arrays_equal(a, b);
  }
  return a == b;
}

bool tool_calls_equal(const ToolCall& a, const ToolCall& b) {
  if (a.function.name != b.function.name) {
    return false;
  }
  if (!json_values_equal(a.function.arguments, b.function.arguments)) {
    return false;
  }
  if (a.extra_content.has_value() != b.extra_content.has_value()) {
    return false;
  }
  // Both sides are known to agree on presence here, so testing a alone is enough before both are
  // dereferenced. An absent value and a present null were already found unequal.
  return !a.extra_content || json_values_equal(*a.extra_content, *b.extra_content);
}

bool operator==(const FunctionCall& a, const FunctionCall& b) {
  return a.name == b.name && json_values_equal(a.arguments, b.arguments);
}

bool operator==(const ToolCall& a, const ToolCall& b) { return tool_calls_equal(a, b); }

bool operator==(const Message& a, const Message& b) {
  return a.role == b.role && a.content == b.content && a.thinking == b.thinking &&
         a.tool_calls == b.tool_calls && a.images == b.images && a.tool_name == b.tool_name;
}

// Stricter than json_values_equal: the stored types must match exactly, so a signed 5 and an
// unsigned 5 differ here, and so do objects whose members come in another order.
bool same_json_text(const base::Json& a, const base::Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case base::Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // One loop condition serves both iterators because the sizes were found equal just before.
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !same_json_text(x.value(), y.value())) return false;
      }
      return true;
    }
    case base::Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json_text(a[i], b[i])) return false;
      }
      return true;
    }
    case base::Json::value_t::number_float:
      // Comparing bits separates 0.0 from -0.0, which are equal as doubles but print differently.
      return std::bit_cast<std::uint64_t>(a.get<double>()) ==
             std::bit_cast<std::uint64_t>(b.get<double>());
    default:
      return a == b;
  }
}

// The plain fields and the number of tool calls are compared first; the equal counts keep index i
// valid in both lists below.
bool same_wire_form(const Message& a, const Message& b) {
  if (a.role != b.role || a.content != b.content || a.thinking != b.thinking ||
      a.tool_name != b.tool_name || a.images != b.images ||
      a.tool_calls.size() != b.tool_calls.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.tool_calls.size(); ++i) {
    const ToolCall& x = a.tool_calls[i];
    const ToolCall& y = b.tool_calls[i];
    const bool same_extra =
        x.extra_content.has_value() == y.extra_content.has_value() &&
        (!x.extra_content || same_json_text(*x.extra_content, *y.extra_content));
    if (x.function.name != y.function.name ||
        !same_json_text(x.function.arguments, y.function.arguments) || !same_extra) {
      return false;
    }
  }
  return true;
}

base::Json message_to_json(const Message& message) {
  base::Json object = base::Json::object();
  object["role"] = role_word(message.role);
  object["content"] = message.content;
  // Only an absent thinking is left out; a present but empty string is still written. For
  // tool_calls and images, an empty list means no key.
  if (message.thinking) {
    object["thinking"] = *message.thinking;
  }
  if (!message.tool_calls.empty()) {
    base::Json calls = base::Json::array();
    for (const ToolCall& call : message.tool_calls) {
      calls.push_back(tool_call_to_json(call));
    }
    object["tool_calls"] = std::move(calls);
  }
  if (message.tool_name) {
    object["tool_name"] = *message.tool_name;
  }
  if (!message.images.empty()) {
    object["images"] = message.images;
  }
  return object;
}

base::Json messages_to_json(const std::vector<Message>& messages) {
  base::Json array = base::Json::array();
  for (const Message& message : messages) {
    array.push_back(message_to_json(message));
  }
  return array;
}

namespace {

class StringSink final : public base::JsonSink {
 public:
  void write(std::string_view piece) override { text.append(piece); }
  std::string text;
};

// The key is raw JSON, punctuation included, and goes out unescaped; only the text is quoted and
// escaped. On false the key is already in the sink.
bool write_json_text(base::JsonSink& sink, std::string_view key, std::string_view text) {
  sink.write(key);
  return base::writeJsonString(sink, text);
}

}  // namespace

// Returns false as soon as a string or value can't be written. The sink then holds a broken piece
// of a message, so the caller has to throw its contents away.
bool write_message_json(base::JsonSink& sink, const Message& message) {
  if (!write_json_text(sink, "{\"role\":", role_word(message.role)) ||
      !write_json_text(sink, ",\"content\":", message.content)) {
    return false;
  }
  if (message.thinking && !write_json_text(sink, ",\"thinking\":", *message.thinking)) {
    return false;
  }
  if (!message.tool_calls.empty()) {
    sink.write(",\"tool_calls\":[");
    for (std::size_t i = 0; i < message.tool_calls.size(); ++i) {
      const ToolCall& call = message.tool_calls[i];
      if (!write_json_text(sink, i == 0 ? "{\"function\":{\"name\":" : ",{\"function\":{\"name\":",
                           call.function.name)) {
        return false;
      }
      sink.write(",\"arguments\":");
      if (!base::writeJsonCompact(sink, call.function.arguments)) return false;
      // Closes the function object first, so that extra_content becomes its neighbour and not one
      // of its members.
      sink.write("}");
      if (call.extra_content) {
        sink.write(",\"extra_content\":");
        if (!base::writeJsonCompact(sink, *call.extra_content)) return false;
      }
      sink.write("}");
    }
    sink.write("]");
  }
  if (message.tool_name && !write_json_text(sink, ",\"tool_name\":", *message.tool_name)) {
    return false;
  }
  if (!message.images.empty()) {
    for (std::size_t i = 0; i < message.images.size(); ++i) {
      // The first image also opens the list: two images "a" and "b" give ,"images":["a","b"]. The
      // emptiness check above ensures the closing bracket has a partner.
      if (!write_json_text(sink, i == 0 ? ",\"images\":[" : ",", message.images[i])) return false;
    }
    sink.write("]");
  }
  sink.write("}");
  return true;
}

std::string message_json_text(const Message& message) {
  StringSink sink;
  // The text is a member of the sink, not a local variable, so without the move it would be copied
  // on return.
  if (write_message_json(sink, message)) return std::move(sink.text);
  return base::dumpCompact(message_to_json(message));
}

std::string messages_json_text(const std::vector<Message>& messages) {
  StringSink sink;
  sink.write("[");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) sink.write(",");
    // One failing message discards all the text so far, and the whole list is built again through
    // the tree. An empty list gives "[]".
    if (!write_message_json(sink, messages[i]))
      return base::dumpCompact(messages_to_json(messages));
  }
  sink.write("]");
  return std::move(sink.text);
}

}  // namespace kavrik
