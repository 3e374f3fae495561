/*
 * Clips long top-level string arguments of tool calls in place; strings nested in arrays or inner
 * objects stay whole.
 */
#include "kavrik_kernel/agent/compaction.h"

#include <fmt/format.h>

#include <base/text.h>

#include "kavrik_kernel/text/text_helpers.h"

namespace kavrik {
namespace {

constexpr std::size_t kLongArgumentChars = 160;
constexpr std::size_t kShortArgumentChars = 80;

}  // namespace

void shorten_call_arguments(std::vector<ToolCall>& calls) {
  for (ToolCall& call : calls) {
    if (!call.function.arguments.is_object()) continue;
    for (auto& [key, value] : call.function.arguments.items()) {
      if (!value.is_string()) continue;
      std::string& text = value.get_ref<std::string&>();
      const std::size_t length = base::codePointCount(text);
      if (length <= kLongArgumentChars) continue;
      // A 200-character text becomes 80 characters plus "… (200 chars)", 93 in all. That is below
      // the threshold, so a second pass changes nothing.
      text = fmt::format("{}\u2026 ({} chars)", truncate_chars(text, kShortArgumentChars), length);
    }
  }
}

}  // namespace kavrik
