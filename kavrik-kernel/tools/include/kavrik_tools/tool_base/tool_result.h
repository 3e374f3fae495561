#pragma once
// ToolResult: what one tool call answers. The text goes back to the model
// as it is; the outcome says how the call ended (ran, changed nothing,
// failed, refused by which gate) and is set where the text is made, never
// read back from the text. The runner adds what the guards of the turn
// read after a call: the sub-agent's breaker cause and the scope gate's
// notes.
//
// Threading: a plain value.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrik_tools/safety/safety_policy.h"

namespace kavrik {

struct ToolResult {
  // The text for the model.
  std::string text;
  ToolOutcome outcome = ToolOutcome::ok();
  // Filled by the runner. Set once the sub-agent's breaker has tripped:
  // its cause (empty when none was recorded).
  std::optional<std::string> child_violation;
  // Filled by the runner: the notes the scope gate left during the call,
  // in order.
  std::vector<std::string> scope_notes;
  // A web search whose engines answered without a relevant result (the
  // turn's web guards count these).
  bool found_nothing = false;
  // The required argument whose absence stopped the call.
  std::optional<std::string> missing_argument;

  static ToolResult ok(std::string text) { return {std::move(text), ToolOutcome::ok()}; }
  static ToolResult nochange(std::string text) {
    return {std::move(text), ToolOutcome::nochange()};
  }
  static ToolResult error(std::string text) { return {std::move(text), ToolOutcome::error()}; }
  static ToolResult refused(RefusalKind kind, std::string text) {
    return {std::move(text), ToolOutcome::refused(kind, false)};
  }
};

// The outcome that the result's leading tag stands for; none for a result
// without one of the known tags (the call counts as ok). The tools give
// their outcome with their text; this reading serves texts from outside
// the agent (below) and stored results, which keep only their text.
std::optional<ToolOutcome> classify_tool_result(std::string_view result);

// A text that comes from outside the agent (the answer of an MCP caller
// that gives only text) with the outcome of its leading tag; ok without
// one.
ToolResult outside_tool_result(std::string text);

}  // namespace kavrik
