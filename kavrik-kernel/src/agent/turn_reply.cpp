// What the loop does with a reply: the assistant message is recorded, each
// tool call runs through the tool spine with its result appended as a tool
// message, a finish call ends the turn, and a reply without calls ends it
// as a text reply.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "kavrik_kernel/guards/call_repair.h"
#include "kavrik_kernel/sessions/run_checkpoint.h"
#include "kavrik_kernel/text/text_helpers.h"
#include "kavrik_kernel/tools/tool_runner.h"
#include "turn_run.h"

namespace kavrik::detail {
namespace {

constexpr std::size_t kTracedArgumentChars = 90;
constexpr std::size_t kTracedResultChars = 160;

std::string one_line(std::string_view text, std::size_t limit) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return truncate_chars(flat, limit);
}

// Runs one call and appends its tool message; the ToolCallStarted,
// ToolCallDone events and the call's trace line go to the host.
std::string run_reply_call(TurnRun& run, const ToolCall& call) {
  Agent& agent = run.agent;
  const std::string& name = call.function.name;
  emit_event(run.sink(), TurnEvent::ToolCallStarted{call});
  std::string result = run_tool_call(agent.tools, name, call.function.arguments);
  run.conversation.push_back(Message::tool(name, result));
  const std::optional<std::string> label = agent.tools.outcome.label();
  const std::string refusal =
      agent.tools.outcome.is_refused() && label ? " \u27C2" + *label : std::string();
  run.line(fmt::format("[{}|+{:.0f}s] \u2699 {} {} -> {}{}", run.request_number,
                       run.seconds_since_start(), name,
                       one_line(call.function.arguments.dump(), kTracedArgumentChars),
                       one_line(result, kTracedResultChars), refusal));
  emit_event(run.sink(), TurnEvent::ToolCallDone{name, result, call.function.arguments,
                                                 agent.tools.outcome.is_refused()});
  return result;
}

std::string finish_summary(const ToolCall& call) {
  const base::Json arguments = arguments_as_json(call.function.arguments);
  const auto summary = arguments.find("summary");
  if (summary == arguments.end() || !summary->is_string()) return {};
  return summary->get<std::string>();
}

TurnEnd complete_task(TurnRun& run, const std::string& summary, const std::string& reply_text) {
  const std::string final_text = summary.empty() ? reply_text : summary;
  run.line("\n===== TASK COMPLETE =====");
  run.line(final_text);
  emit_event(run.sink(), TurnEvent::TaskComplete{final_text});
  return TurnEnd{"done", std::nullopt};
}

}  // namespace

std::optional<TurnEnd> handle_reply(TurnRun& run, ChatReply reply) {
  Agent& agent = run.agent;
  Message message = std::move(reply.message);
  const std::vector<ToolCall> calls = message.tool_calls;
  const std::string reply_text = message.content;
  run.conversation.push_back(std::move(message));
  if (run.checkpoint && !agent.checkpoint_path.empty()) {
    save_agent_state(agent.checkpoint_path, run.conversation);
  }
  if (calls.empty()) {
    run.line(fmt::format("{}text reply ends the turn ({})", run.tag(), run.profile.name));
    return TurnEnd{};
  }
  for (const ToolCall& call : calls) {
    run_reply_call(run, call);
    if (agent.tools.breaker_tripped) {
      const std::string violation = agent.tools.breaker_cause.value_or("");
      run.line(fmt::format("[child-mode] serious violation, circuit broken (exit 53): {}",
                           truncate_chars(violation, 160)));
      return TurnEnd{std::nullopt, KernelError::ChildTerminated{violation}};
    }
    if (call.function.name == "finish") return complete_task(run, finish_summary(call), reply_text);
  }
  return std::nullopt;
}

}  // namespace kavrik::detail
