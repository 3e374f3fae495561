#pragma once
// The steps of reply handling that its source files share: what one call
// that ran (or was answered as unavailable) left behind, the checks after a
// call, and the handling of a finish call.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_agent/agent/reply_handling.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik::detail {

// One call after its result went into the conversation.
struct CallFacts {
  std::string_view name;
  const base::Json& arguments;
  std::string_view result;
  ToolOutcome outcome;
  bool failed = false;
  bool found_nothing = false;
  const std::optional<std::string>& missing_argument;
};

// A text argument of the call; empty when missing or not text.
inline std::string text_argument(const base::Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return {};
  auto member = arguments.find(std::string(key));
  if (member == arguments.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

// The four file tools that write.
inline bool is_writing_file_tool(std::string_view name) {
  return is_any_tool(name, {ToolName::create_file, ToolName::append_file, ToolName::edit_file,
                            ToolName::delete_file});
}

// The names joined by ", ".
inline std::string join_names(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

inline void append_user_note(std::vector<Message>& conversation, std::string text) {
  conversation.push_back(Message::user(std::move(text)));
}

// The anti-loop, corrector, budget and circling checks after one call.
void run_after_call_checks(ReplyEnv& env, ReplyTurnState& state, std::vector<Message>& conversation,
                           const CallFacts& facts);

// The finish gates for one finish call; next_iteration when a gate
// rejected it (its answer is in the conversation), end_turn otherwise.
TurnStep handle_finish_call(ReplyEnv& env, ReplyTurnState& state,
                            std::vector<Message>& conversation, const ToolCall& call,
                            std::string_view reply_text);

// The Stop hook, once per turn: when it blocks, emits its lines, calls
// `hold` with the user message "[stop hook] {reason}" and gives
// next_iteration; a second block in the turn is ignored.
std::optional<TurnStep> stop_hook_hold(ReplyEnv& env, ReplyTurnState& state,
                                       const std::function<void(std::string)>& hold);

// The arguments on one line, as compact JSON.
std::string arguments_line(const base::Json& arguments);

}  // namespace kavrik::detail
