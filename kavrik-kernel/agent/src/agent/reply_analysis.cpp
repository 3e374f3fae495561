// Reading a model reply before its calls are taken: the burnt generation
// budget, an empty body after reasoning, calls written as text, foreign
// tool names and calls cut off by the token limit; and the small helpers the
// call handling shares.
#include <algorithm>

#include <base/text.h>
#include <fmt/format.h>

#include "kavrik_agent/agent/reply_handling.h"
#include "kavrik_agent/guards/call_repair.h"
#include "kavrik_agent/guards/command_classifiers.h"
#include "kavrik_agent/guards/leaked_calls.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tool_base/tool_definitions.h"
#include "kavrik_tools/tools/tool_aliases.h"
#include "kavrik_tools/tools/tool_runner.h"

namespace kavrik {
namespace {

constexpr std::size_t kThinkingExcerptChars = 600;
constexpr std::size_t kMaxToolNameChars = 80;
// Start of what a reset appends to the instruction. CallHandler::check_availability writes the
// same characters into its reset message and reset_turn_context looks for them to recognise that
// message, so the two must change together.
constexpr std::string_view kResetNote = "\n\n\u26A0\uFE0F [system]";

// Accepts 1 to 80 bytes of ASCII letters, digits, '-', '.' and '_'. The dot has to pass because
// unavailable_tool_answer treats dotted names in a later step.
bool valid_tool_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxToolNameChars) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::isAsciiDigit(c) || c == '-' ||
           c == '.' || c == '_';
  });
}

std::string eval_text(const std::optional<std::uint64_t>& eval) {
  return eval ? std::to_string(*eval) : std::string("?");
}

std::string salvaged_call_names(const std::vector<ToolCall>& calls) {
  std::string names;
  for (const ToolCall& call : calls) {
    if (!names.empty()) names += ", ";
    names += call.function.name;
  }
  return names;
}

}  // namespace

ReplyTurnState::ReplyTurnState(TurnMode mode, std::string instruction_text, bool anti_loop)
    : instruction(std::move(instruction_text)),
      question(mode, anti_loop,
               [](std::string_view command) { return is_read_only_command(command); }) {}

// The order of the steps matters: the budget check sees the reply before salvage can add calls to
// it, aliases are mapped after salvage so that salvaged names are covered too, and missing
// arguments are looked up last, under the final names.
AnalysedReply analyse_reply(const ReplyEnv& env, ReplyTurnState& state, ChatReply reply) {
  AnalysedReply analysed{std::move(reply.message), {}, reply.reply_tokens};
  Message& message = analysed.message;
  const bool cut_by_limit = reply.done_reason == "length";
  const std::uint64_t iteration = state.iteration;
  // Content made of blanks and newlines counts as empty, but a reply with at least one call does
  // not qualify. The flag is set here and not cleared again by this function.
  if (cut_by_limit && base::trim(message.content).empty() && message.tool_calls.empty()) {
    state.budget_burnt = true;
    emit_line(env.sink,
              fmt::format("[{}] \u26A0\uFE0F done_reason=length with no text and no calls "
                          "(eval={}): the generation budget was probably burnt",
                          iteration, eval_text(analysed.eval)));
  }
  const std::string thinking = message.thinking.value_or("");
  if (reply_is_empty_after_think(message.content) && !thinking.empty() &&
      message.tool_calls.empty()) {
    emit_line(env.sink, fmt::format("[{}] \U0001F4AD thinking {} chars, empty body. Excerpt: {}",
                                    iteration, base::codePointCount(thinking),
                                    truncate_chars(thinking, kThinkingExcerptChars)));
  }
  // The text is searched when the reply has no structured call, so a real call is not doubled by
  // prose that mentions it. In question mode the text is left as it is.
  if (env.settings.salvage && state.question.mode() != TurnMode::question &&
      message.tool_calls.empty()) {
    if (auto salvaged =
            salvage_prose_call(message.content, env.settings.finish_rescue, is_builtin_tool_name)) {
      message.tool_calls = std::move(salvaged->calls);
      const std::string_view note = salvaged->finish_rescue ? " (profile finish-prose rescue)"
                                    : salvaged->native      ? " (gemma native)"
                                                            : "";
      emit_line(env.sink, fmt::format("[{}] \u26A1 salvaged tool call(s) from text{}: {}",
                                      iteration, note, salvaged_call_names(message.tool_calls)));
    }
  }
  for (ToolCall& call : message.tool_calls) {
    const std::string_view canonical = canonical_tool_name(call.function.name);
    if (canonical == call.function.name) continue;
    // Traced before the assignment because the line prints the old name. Renaming here lets the
    // stored history and the later checks see the canonical name.
    emit_line(env.sink, fmt::format("[{}] \u26A1 alias mapped: {} -> {}", iteration,
                                    call.function.name, canonical));
    call.function.name = std::string(canonical);
  }
  // For a reply that was not cut the list stays empty, so check_truncated lets its calls through
  // and missing arguments are not blamed on the token limit.
  if (cut_by_limit) analysed.truncated = missing_arguments_of(message.tool_calls);
  return analysed;
}

// nullopt lets the call go on; a string is the answer to give instead of running it. The disabled
// lookup comes before the finish exception and the offered list, so a disabled name is answered as
// disabled even if it is offered.
std::optional<std::string> unavailable_tool_answer(std::string_view name, const ToolFace& face,
                                                   const std::vector<std::string>& offered) {
  if (!valid_tool_name(name)) {
    return fmt::format(
        "[invalid tool name {}: it contains whitespace or markup, which is chat-template text that "
        "leaked into the call's name. The name must be exactly one entry from your tool list; a "
        "shell command belongs in the `command` argument of run_bash.]",
        short_excerpt(name));
  }
  // Dotted names leave before the disabled and offered lookups, so neither list decides about them
  // here.
  if (name.find('.') != std::string_view::npos) return std::nullopt;
  if (face.disabled.contains(name)) {
    return fmt::format(
        "[tool {} is disabled for this run. Do not try to read the same content through another "
        "tool: write the output file with create_file, or call finish if you already have "
        "enough.]",
        short_excerpt(name));
  }
  // finish ends every turn, also one whose offer leaves it out (a question).
  if (is_tool(name, ToolName::finish)) return std::nullopt;
  if (std::find(offered.begin(), offered.end(), name) != offered.end()) return std::nullopt;
  return fmt::format(
      "[tool {} is not available (not in the tool list assembled for this run: either its "
      "category was not loaded, or the name does not exist). Do not invent tool names: "
      "create_file for output files, edit_file/create_file to change files, read_file to read; "
      "the full list is in your tool definitions.]",
      short_excerpt(name));
}

Message assistant_call_message(std::string name, base::Json arguments) {
  Message message = Message::assistant("");
  message.tool_calls.push_back(ToolCall{FunctionCall{std::move(name), std::move(arguments)}, {}});
  return message;
}

// Calls with nothing missing get no entry, so positions in the result do not match positions in
// `calls`; check_truncated finds its entry by name.
std::vector<TruncatedCall> missing_arguments_of(const std::vector<ToolCall>& calls) {
  std::vector<TruncatedCall> truncated;
  for (const ToolCall& call : calls) {
    std::vector<std::string> missing =
        missing_required_arguments(call.function.name, arguments_as_json(call.function.arguments));
    if (!missing.empty()) truncated.push_back({call.function.name, std::move(missing)});
  }
  return truncated;
}

bool tool_call_failed(const ToolOutcome& outcome) {
  return outcome.variant() == ToolOutcome::Variant::error ||
         outcome.variant() == ToolOutcome::Variant::refused;
}

// Cuts the conversation back to just before the current request and appends `text`. The request
// itself is dropped, so `text` has to repeat the instruction. With system, request, assistant,
// tool the request is at index 1: keep becomes 1 and system, `text` remain.
void reset_turn_context(std::vector<Message>& conversation, std::string_view instruction,
                        std::string text) {
  std::size_t keep = conversation.size();
  // Searching from the end finds the latest match, so earlier turns survive even when one of them
  // had the same instruction.
  for (std::size_t i = conversation.size(); i-- > 0;) {
    const Message& message = conversation[i];
    if (message.role != Role::User) continue;
    const std::string_view content = message.content;
    const bool request = content == instruction;
    const bool earlier_reset = !instruction.empty() && content.starts_with(instruction) &&
                               content.substr(instruction.size()).starts_with(kResetNote);
    if (request || earlier_reset) {
      keep = i;
      break;
    }
  }
  // No match was found: the leading system messages stay and the rest goes, earlier turns
  // included.
  if (keep == conversation.size()) {
    keep = 0;
    while (keep < conversation.size() && conversation[keep].role == Role::System) ++keep;
  }
  conversation.resize(keep);
  conversation.push_back(Message::user(std::move(text)));
}

}  // namespace kavrik
