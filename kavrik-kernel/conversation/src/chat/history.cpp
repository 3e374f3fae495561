#include "kavrik_conversation/chat/history.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <base/json_sink.h>
#include <base/text.h>

#include "kavrik_conversation/chat/injected_notes.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

constexpr std::size_t kResultHeadChars = 200;

constexpr std::array<std::string_view, 28> kFailureMarkers = {
    // Tool tags.
    "[edit failed", "[not run:", "[interrupted:", "[offline:", "[no access", "[tool error",
    "[not found", "[web_search error", "[web_fetch error", "[mcp_call error",
    "[edit failed:", "[tool error:", "[not found:",
    // Shell and system wording.
    "not found in", "error:", "cannot find the path", "no such file", "is not recognized",
    "command not found", "not recognized as", "access is denied", "did not match",
    "fatal:", "unknown option",
    // Guard tags.
    "[safety gate", "[safety net", "[child safety gate", "[overwrite guard"};

// Characters of valid UTF-8 are its bytes that do not continue a character;
// an invalid byte may count differently than in a full decode, which a
// rough estimate tolerates. Every request counts the whole conversation, so
// the continuation bytes (10xxxxxx) are counted eight at a time, each of the
// eight byte lanes of a sum gaining at most one per word; the lanes are
// added up once per block of words that cannot overflow them.
std::uint64_t estimate_char_count(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  constexpr std::uint64_t kByteLanes = 0x00FF00FF00FF00FFull;
  constexpr std::uint64_t kWideLanes = 0x0001000100010001ull;
  constexpr std::size_t kBlockWords = 255;
  const std::size_t words = text.size() / 8;
  std::uint64_t continuations = 0;
  std::size_t word = 0;
  while (word < words) {
    const std::size_t block_end = std::min(words, word + kBlockWords);
    std::uint64_t lanes = 0;
    for (; word < block_end; ++word) {
      std::uint64_t bytes = 0;
      std::memcpy(&bytes, text.data() + word * 8, sizeof bytes);
      // A one in each byte whose top bit is set and the next one clear.
      lanes += (bytes & ~(bytes << 1) & kHighBits) >> 7;
    }
    // Byte lanes of at most 255 into four 16-bit lanes, then into the top.
    const std::uint64_t wide = (lanes & kByteLanes) + ((lanes >> 8) & kByteLanes);
    continuations += (wide * kWideLanes) >> 48;
  }
  for (std::size_t i = words * 8; i < text.size(); ++i) {
    continuations += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  }
  return text.size() - continuations;
}

std::uint64_t text_tokens(std::string_view text) {
  return text.empty() ? 0 : estimate_char_count(text) / 3 + 1;
}

// Counts the characters of the compact JSON text as it is written, without
// gathering it: the tool definitions and call arguments are counted on
// every request.
class CharCountSink final : public base::JsonSink {
 public:
  void write(std::string_view piece) override { count += estimate_char_count(piece); }
  std::uint64_t count = 0;
};

std::uint64_t json_tokens(const base::Json& value) {
  CharCountSink sink;
  // Text that is not UTF-8 is written with replacements, which only the
  // whole text gives.
  if (!base::writeJsonCompact(sink, value)) return text_tokens(base::dumpCompact(value));
  return sink.count / 3 + 1;
}

std::uint64_t definition_tokens(const base::Json& definition) {
  const auto function = definition.is_object() ? definition.find("function") : definition.end();
  if (function == definition.end() || !function->is_object()) return text_tokens("null");
  std::uint64_t tokens = 0;
  if (const auto name = function->find("name"); name != function->end() && name->is_string()) {
    tokens += text_tokens(name->get_ref<const std::string&>());
  }
  if (const auto text = function->find("description");
      text != function->end() && text->is_string()) {
    tokens += text_tokens(text->get_ref<const std::string&>());
  }
  const auto parameters = function->find("parameters");
  tokens += parameters == function->end() ? text_tokens("null") : json_tokens(*parameters);
  return tokens;
}

bool is_blank_reply(const Message& message) {
  return message.tool_calls.empty() && is_blank(message.content);
}

}  // namespace

std::uint64_t estimate_tokens(const std::vector<Message>& messages,
                              const std::vector<base::Json>& tool_definitions) {
  std::uint64_t tokens = 0;
  for (const Message& message : messages) {
    tokens += text_tokens(message.content);
    if (!message.images.empty()) {
      std::uint64_t image_bytes = 0;
      for (const std::string& image : message.images) image_bytes += image.size();
      tokens += image_bytes / 4;
    }
    for (const ToolCall& call : message.tool_calls) {
      tokens += text_tokens(call.function.name);
      tokens += json_tokens(call.function.arguments);
    }
  }
  for (const base::Json& definition : tool_definitions) tokens += definition_tokens(definition);
  return tokens;
}

void merge_trailing_assistants(std::vector<Message>& conversation) {
  while (conversation.size() >= 2 && conversation.back().role == Role::Assistant &&
         conversation[conversation.size() - 2].role == Role::Assistant) {
    Message later = std::move(conversation.back());
    conversation.pop_back();
    Message& earlier = conversation.back();
    if (is_blank_reply(later)) continue;
    if (is_blank_reply(earlier)) {
      earlier = std::move(later);
      continue;
    }
    earlier.content += '\n';
    earlier.content += later.content;
    if (!later.tool_calls.empty()) earlier.tool_calls = std::move(later.tool_calls);
  }
}

bool is_user_turn_start(const Message& message) {
  if (message.role != Role::User) return false;
  const std::string_view text = trim_space(message.content);
  return !text.empty() && !text.starts_with("[tool") && !is_injected_note(text);
}

std::vector<std::size_t> user_turn_starts(const std::vector<Message>& messages) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (is_user_turn_start(messages[i])) starts.push_back(i);
  }
  return starts;
}

std::string first_user_text(const std::vector<Message>& messages) {
  const auto first = std::find_if(messages.begin(), messages.end(), [](const Message& message) {
    return message.role == Role::User;
  });
  return first == messages.end() ? std::string() : first->content;
}

std::optional<std::string> missing_argument_name(std::string_view result) {
  constexpr std::string_view kMark = "is missing argument '";
  const std::string head = truncate_chars(result, kResultHeadChars);
  if (!std::string_view(head).starts_with("[tool error:")) return std::nullopt;
  const std::size_t at = head.find(kMark);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + kMark.size();
  const std::size_t end = head.find('\'', start);
  return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool result_reports_failure(std::string_view result) {
  const std::string head = base::toLower(truncate_chars(result, kResultHeadChars));
  return std::any_of(kFailureMarkers.begin(), kFailureMarkers.end(),
                     [&head](std::string_view m) { return head.find(m) != std::string::npos; });
}

std::string engine_error_text(std::string_view engine_label, const ModelError& error) {
  const std::string_view engine = engine_label.substr(0, engine_label.find(" (from "));
  if (engine.empty()) return error.text();
  return std::string(engine) + ": " + error.text();
}

}  // namespace kavrik
