/*
 * Derives an outcome from the bracketed tag that opens a result text. outside_tool_result uses
 * this to wrap a plain text as a ToolResult, taking a text without a known tag as ok.
 */
#include "kavrik_tools/tool_base/tool_result.h"

#include <array>

#include "kavrik_conversation/text/unicode_space.h"

namespace kavrik {
namespace {

enum class TagOutcome { nochange, refused, error };

// kind is read only for refused tags; in the other rows the default just fills the field.
struct ResultTag {
  std::string_view prefix;
  TagOutcome outcome;
  RefusalKind kind = RefusalKind::danger;
};

// First match wins; "[tool " stays last so that the longer tags win.
constexpr std::array<ResultTag, 25> kResultTags = {{
    {"[no change", TagOutcome::nochange},
    {"[blocked: path out of bounds", TagOutcome::refused, RefusalKind::boundary},
    {"[safety gate", TagOutcome::refused, RefusalKind::boundary},
    {"[child safety gate", TagOutcome::refused, RefusalKind::boundary},
    {"[scope gate", TagOutcome::refused, RefusalKind::scope},
    {"[safety net", TagOutcome::refused, RefusalKind::risk},
    {"[tool error", TagOutcome::error},
    {"[not run:", TagOutcome::error},
    {"[interrupted:", TagOutcome::error},
    {"[offline:", TagOutcome::error},
    {"[no access", TagOutcome::error},
    {"[edit failed", TagOutcome::error},
    {"[overwrite guard", TagOutcome::error},
    {"[not found", TagOutcome::error},
    {"[not a file", TagOutcome::error},
    {"[not a dir", TagOutcome::error},
    {"[unknown tool", TagOutcome::error},
    {"[invalid tool name", TagOutcome::error},
    {"[mcp_call error", TagOutcome::error},
    {"[MCP server", TagOutcome::error},
    {"[web_fetch error", TagOutcome::error},
    {"[web_search error", TagOutcome::error},
    {"[spawn failed", TagOutcome::error},
    {"[skill '", TagOutcome::error},
    {"[tool ", TagOutcome::error},
}};

}  // namespace

std::optional<ToolOutcome> classify_tool_result(std::string_view result) {
  // Leading space is skipped, but the tag must come next, so "Log: [tool error" matches nothing.
  const std::string_view text = trim_space_start(result);
  // The declared array size must equal the number of rows. A spare element would have an empty
  // prefix, which every text starts with, and would hide the no-match result. For a text such as
  // "[scope gate: x]" the loop ends at the scope row and returns a refusal of that kind.
  for (const ResultTag& tag : kResultTags) {
    if (!text.starts_with(tag.prefix)) {
      continue;
    }
    switch (tag.outcome) {
      case TagOutcome::nochange:
        return ToolOutcome::nochange();
      case TagOutcome::refused:
        return ToolOutcome::refused(tag.kind, false);
      case TagOutcome::error:
        return ToolOutcome::error();
    }
  }
  return std::nullopt;
}

ToolResult outside_tool_result(std::string text) {
  // Classified in its own statement because the next one moves the text away before it reaches the
  // outcome.
  const std::optional<ToolOutcome> outcome = classify_tool_result(text);
  return {std::move(text), outcome.value_or(ToolOutcome::ok()), {}, {}};
}

}  // namespace kavrik
