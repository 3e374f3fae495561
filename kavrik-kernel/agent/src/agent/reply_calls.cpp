// Taking a reply's tool calls one by one: the loop's own checks before a
// call runs, running it, and recording its result.
#include <cmath>

#include <fmt/format.h>

#include "agent/reply_steps.h"
#include "kavrik_agent/agent/compaction.h"
#include "kavrik_agent/agent/finish_gates.h"
#include "kavrik_agent/agent/harness_reports.h"
#include "kavrik_agent/agent/reply_handling.h"
#include "kavrik_agent/guards/call_repair.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik {
namespace {

// Bounds the blocks in check_duplicate: with the counter at 0, 1 or 2 a repeat is blocked, at 3 it
// goes on to the later checks and may run.
constexpr std::uint64_t kMaxBlockedDuplicates = 3;
// Limits the trace lines alone; truncated calls past the third are still counted and answered.
constexpr std::uint32_t kTracedTruncations = 3;
constexpr std::uint32_t kCheckpointRefusalLimit = 2;
constexpr std::size_t kTraceArgumentChars = 90;
constexpr std::size_t kTraceResultChars = 160;
constexpr std::size_t kShellLineChars = 120;
constexpr std::size_t kViolationChars = 160;

constexpr std::string_view kCheckpointAnswer =
    "[checkpoint: report to the user in text; no more tool calls this turn]";

// The first line of a shell result's output, past its exit tag.
std::string shell_first_line(std::string_view result) {
  // For "[exit 0]", an empty line, "hello" and "world" on separate lines the result is "hello":
  // the tag is skipped, then leading blanks and line breaks, and the text is cut at the next
  // newline. A tag with no closing bracket gives an empty line.
  std::string_view text = result;
  if (text.starts_with("[exit ")) {
    const std::size_t end = text.find(']');
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' ')) {
    text.remove_prefix(1);
  }
  return truncate_chars(text.substr(0, text.find('\n')), kShellLineChars);
}

// Handles the calls of one reply in turn. It holds references to the environment, the turn state,
// the conversation and the analysed reply, so these have to outlive it. A check_ method returns
// true when it has dealt with the call, which then must not run; false passes the call to the next
// check.
class CallHandler {
 public:
  CallHandler(ReplyEnv& env, ReplyTurnState& state, std::vector<Message>& conversation,
              const AnalysedReply& reply)
      : env_(env), state_(state), conversation_(conversation), reply_(reply) {}

  // nullopt: go on with the next call of the reply.
  std::optional<TurnStep> handle(const ToolCall& call);

 private:
  std::string line_prefix() const { return fmt::format("[{}]", state_.iteration); }
  void line(const std::string& text) const { emit_line(env_.sink, text); }

  // A call the loop answers without running it.
  void answer_blocked(const ToolCall& call, std::string answer) {
    // The message is built while `answer` still has its text; the event then moves it out. The
    // final true marks the call as refused. A call answered here skips record_result, so it adds
    // no record and gets no after-call checks.
    conversation_.push_back(Message::tool(call.function.name, answer));
    emit_event(env_.sink, TurnEvent::ToolCallDone{call.function.name, std::move(answer),
                                                  call.function.arguments, true});
  }

  // True when the call was answered as unavailable; `step` is set when the
  // answer reset the turn.
  bool check_availability(const ToolCall& call, const std::string& argument_text,
                          std::optional<TurnStep>& step);
  bool check_truncated(const ToolCall& call);
  bool check_corrector_verdict(const ToolCall& call);
  bool check_duplicate(const ToolCall& call, const std::string& argument_text);
  bool check_question_guard(const ToolCall& call);
  std::optional<TurnStep> run(const ToolCall& call, const std::string& argument_text);
  // `argument_text` is the call's arguments as compact JSON.
  void record_result(const ToolCall& call, const std::string& argument_text, const ToolRun& run);

  ReplyEnv& env_;
  ReplyTurnState& state_;
  std::vector<Message>& conversation_;
  const AnalysedReply& reply_;
};

// The order of the checks decides which answer the model sees when several would apply. finish
// passes through them too, but then goes to handle_finish_call, so run() and its bookkeeping do
// not see it.
std::optional<TurnStep> CallHandler::handle(const ToolCall& call) {
  const std::string argument_text = base::dumpCompact(call.function.arguments);
  std::optional<TurnStep> step;
  // `step` is empty when the call got an ordinary error result, and the loop goes on with the next
  // call; it is set after a context reset.
  if (check_availability(call, argument_text, step)) return step;
  if (check_truncated(call) || check_corrector_verdict(call) ||
      check_duplicate(call, argument_text) || check_question_guard(call)) {
    return std::nullopt;
  }
  if (is_tool(call.function.name, ToolName::finish)) {
    return detail::handle_finish_call(env_, state_, conversation_, call, reply_.message.content);
  }
  return run(call, argument_text);
}

bool CallHandler::check_availability(const ToolCall& call, const std::string& argument_text,
                                     std::optional<TurnStep>& step) {
  const std::string& name = call.function.name;
  std::optional<std::string> answer = unavailable_tool_answer(name, env_.face, state_.offered);
  if (!answer) return false;
  const std::string excerpt = short_excerpt(name);
  // The count decides how strong the reaction is: 1 adds a warning and still records the error
  // result, 2 rebuilds the conversation, and other values give just the error result.
  switch (count_key_calls(state_.tracker, name)) {
    case 1:
      detail::append_user_note(
          conversation_,
          fmt::format("\u26A0\uFE0F The tool {} is unavailable (disabled or not assembled) and you "
                      "have tried it several times. Calling it again will not run and it will no "
                      "longer appear in your tool list. Change action now: write output files "
                      "with create_file; use read_file/list_dir to inspect what exists.",
                      excerpt));
      break;
    case 2: {
      line(
          fmt::format("{} \u26A0\uFE0F {} called 10 times after being disabled, hard-resetting "
                      "the context",
                      line_prefix(), excerpt));
      // The text has to start with the instruction followed by kResetNote, or a later reset could
      // not find it. No tool result is recorded in this branch: the assistant message that held
      // the call has been cut away, so a result would answer nothing.
      reset_turn_context(
          conversation_, state_.instruction,
          fmt::format("{}\n\n\u26A0\uFE0F [system] The context has been reset: the tool {} is "
                      "disabled, calling it again will not run, and it will no longer appear in "
                      "your tool list. Progress snapshot:\nPlan:\n{}\nFiles already in the "
                      "working directory:\n{}\nSwitch to create_file now and write the output "
                      "files to move the task forward.",
                      state_.instruction, excerpt, todo_list_text(env_.settings.plan_dir()),
                      files_ledger(env_.settings.workdir)));
      // A set step makes handle_reply return, so the remaining calls of this reply are dropped
      // along with the old context.
      step = TurnStep::next();
      return true;
    }
    default:
      break;
  }
  // The answer is wrapped as a run with an error outcome, so it takes the same path through trace,
  // events and after-call checks as a call that ran, and counts as failed.
  ToolRun run{std::move(*answer), ToolOutcome::error(), {}, {}, {}};
  record_result(call, argument_text, run);
  return true;
}

bool CallHandler::check_truncated(const ToolCall& call) {
  // The match is by name, so a complete call can hit the entry of a cut one. Two create_file
  // calls, the first whole and the second cut, give one entry; the first call finds it too, but
  // passes because nothing is missing from its own arguments.
  const auto found = std::find_if(
      reply_.truncated.begin(), reply_.truncated.end(),
      [&](const TruncatedCall& truncated) { return truncated.name == call.function.name; });
  if (found == reply_.truncated.end()) return false;
  const std::vector<std::string> missing_now =
      missing_required_arguments(call.function.name, arguments_as_json(call.function.arguments));
  if (missing_now.empty()) return false;
  const std::string eval = reply_.eval ? std::to_string(*reply_.eval) : std::string("?");
  const std::string limit =
      env_.settings.num_predict ? std::to_string(*env_.settings.num_predict) : std::string("?");
  const std::string names = detail::join_names(missing_now);
  ++state_.truncated_calls;
  if (state_.truncated_calls <= kTracedTruncations) {
    line(fmt::format("{} \u26A0\uFE0F tool call truncated: {} missing {} (eval={})", line_prefix(),
                     call.function.name, names, eval));
  }
  answer_blocked(call, fmt::format("[tool error: the {} call was truncated by the generation token "
                                   "limit ({}) (done_reason=length, eval={}); arguments "
                                   "incomplete, missing {}. The arguments were not wrong: the "
                                   "output did not fit in one turn. Do not resend the same "
                                   "content unchanged.]",
                                   call.function.name, limit, eval, names));
  return true;
}

bool CallHandler::check_corrector_verdict(const ToolCall& call) {
  // The key is built from name and arguments, so a verdict on one call leaves the tool usable with
  // other arguments.
  const std::optional<std::string> reason = verdict_for(
      state_.corrector, corrector_call_key(call.function.name, call.function.arguments));
  if (!reason) return false;
  line(fmt::format("{} \u26A0\uFE0F blocked by corrector verdict: {}", line_prefix(),
                   call.function.name));
  answer_blocked(call, fmt::format("[blocked: the corrector judged this exact {} call cannot "
                                   "succeed here ({}). Do not retry it. Report the failure in the "
                                   "deliverable and finish honestly.]",
                                   call.function.name, *reason));
  return true;
}

// Compares with the single call held in last_call: A, A is caught, but A, B, A is not once B has
// run. Name and compact argument text both have to be equal. finish is exempt, so repeating it is
// not blocked here.
bool CallHandler::check_duplicate(const ToolCall& call, const std::string& argument_text) {
  const std::string& name = call.function.name;
  if (!env_.settings.anti_loop || is_tool(name, ToolName::finish)) return false;
  const auto& last = state_.tracker.last_call;
  if (!last || last->first != name || last->second != argument_text) return false;
  if (state_.tracker.duplicates_blocked >= kMaxBlockedDuplicates) return false;
  ++state_.tracker.duplicates_blocked;
  answer_blocked(call, fmt::format("[blocked: you just made this exact {} call (identical "
                                   "arguments); the result will not change. Change strategy: "
                                   "read_file to see the real state, or try a different "
                                   "approach.]",
                                   name));
  line(fmt::format("{} \u26A0\uFE0F duplicate call blocked: {}", line_prefix(), name));
  detail::append_user_note(
      conversation_,
      "\u26A0\uFE0F The last call was judged a duplicate (identical to an earlier one); the result "
      "will not change. Do not retry it unchanged: check the current state with "
      "read_file/list_dir first, or move forward with a different approach.");
  return true;
}

bool CallHandler::check_question_guard(const ToolCall& call) {
  // Counterpart of after_call in run(). The guard is asked last, so calls stopped by an earlier
  // check do not reach it.
  std::optional<BlockedCall> blocked =
      state_.question.before_call(call.function.name, state_.iteration);
  if (!blocked) return false;
  line(blocked->trace);
  answer_blocked(call, std::move(blocked->tool_result));
  if (blocked->reminder) detail::append_user_note(conversation_, std::move(*blocked->reminder));
  return true;
}

std::optional<TurnStep> CallHandler::run(const ToolCall& call, const std::string& argument_text) {
  const std::string& name = call.function.name;
  emit_event(env_.sink, TurnEvent::ToolCallStarted{call});
  ToolRun ran = env_.services.run_tool(name, call.function.arguments);
  // Noted whatever the outcome, so repeating a failed call unchanged is also a duplicate. Calls
  // answered by a check return before this point.
  remember_last_call(state_.tracker, name, argument_text);
  std::optional<std::string> nudge =
      state_.question.after_call(name, call.function.arguments, env_.settings.host_tools);
  // Read after after_call, when the guard has already been told of this call. A streak of zero is
  // taken as progress.
  if (state_.question.read_only_streak() == 0) ++state_.progress_calls;
  // A violation skips record_result: the result enters the conversation, but no ToolCallDone event
  // is sent and no after-call checks run. handle_reply still saves the conversation before it
  // returns the failure.
  if (ran.child_violation) {
    conversation_.push_back(Message::tool(name, ran.result));
    line(fmt::format("[child-mode] serious violation, circuit broken (exit 53): {}",
                     truncate_chars(*ran.child_violation, kViolationChars)));
    return TurnStep::fail(KernelError::ChildTerminated{*ran.child_violation});
  }
  record_result(call, argument_text, ran);
  if (nudge) {
    detail::append_user_note(conversation_, std::move(*nudge));
    // The nudge counter is raised inside this trace call, so dropping the line would also stop the
    // count.
    line(fmt::format("{} \u26A0\uFE0F idle streak: {} read-only calls without progress, nudge {}",
                     line_prefix(), state_.question.read_only_streak(), ++state_.idle_nudges));
  }
  return std::nullopt;
}

// Common end of calls that ran and calls answered as unavailable. The conversation gets the result
// first; the after-call checks come last, when the records and events already include the call.
void CallHandler::record_result(const ToolCall& call, const std::string& argument_text,
                                const ToolRun& ran) {
  const std::string& name = call.function.name;
  const base::Json& arguments = call.function.arguments;
  conversation_.push_back(Message::tool(name, ran.result));
  const std::optional<std::string> label = ran.outcome.label();
  const std::string refusal =
      ran.outcome.is_refused() && label ? " \u27C2" + *label : std::string();
  // Rounded down: 12.9 elapsed seconds show as +12s.
  const auto seconds = static_cast<long long>(std::floor(env_.services.elapsed_seconds()));
  line(fmt::format("[{}|+{}s] \u2699 {} {} -> {}{}", state_.iteration, seconds, name,
                   truncate_chars(one_line_text(argument_text), kTraceArgumentChars),
                   truncate_chars(one_line_text(ran.result), kTraceResultChars), refusal));
  // Wider than refused: in the ToolCallDone event below an error sets just `failed`, while a
  // refusal sets both flags.
  const bool failed = tool_call_failed(ran.outcome);
  if (is_tool(name, ToolName::run_bash)) {
    const std::string command = detail::text_argument(arguments, "command");
    line(fmt::format("{} \U0001F41A {}: {}", line_prefix(), command, shell_first_line(ran.result)));
    // The records later feed circling_report. Shell calls are recorded from command and output,
    // writing tools from their path and success; other tools add no record here.
    state_.records.push_back(check_failure_line(command, ran.result));
  } else if (detail::is_writing_file_tool(name)) {
    state_.records.push_back(
        command_record(name, detail::text_argument(arguments, "path"), !failed));
  }
  if (auto rebased = parse_path_rebase_note(ran.result)) {
    line(fmt::format("{} \U0001F4C1 path rebased: {} \u2192 {}", line_prefix(), rebased->first,
                     rebased->second));
  }
  if (!ran.new_destinations.empty()) {
    line(fmt::format("{} [egress] {}", line_prefix(), join_with_details(ran.new_destinations)));
    emit_event(env_.sink, TurnEvent::Egress{ran.new_destinations});
  }
  emit_event(env_.sink, TurnEvent::ToolCallDone{name, ran.result, arguments,
                                                ran.outcome.is_refused(), failed});
  for (const std::string& note : ran.scope_notes) {
    line(fmt::format("{} \u26A0\uFE0F scope gate {}", line_prefix(), note));
  }
  detail::run_after_call_checks(env_, state_, conversation_,
                                detail::CallFacts{name, arguments, ran.result, ran.outcome, failed,
                                                  ran.found_nothing, ran.missing_argument});
}

// The checkpoint hold: every call of the reply is refused; the second such
// reply ends the turn with the loop's own report.
TurnStep refuse_after_checkpoint(ReplyEnv& env, ReplyTurnState& state,
                                 std::vector<Message>& conversation, const Message& reply) {
  // Each call gets its own answer, so the assistant message already in the conversation has no
  // call left without a result.
  for (const ToolCall& call : reply.tool_calls) {
    conversation.push_back(Message::tool(call.function.name, std::string(kCheckpointAnswer)));
    emit_event(env.sink, TurnEvent::ToolCallDone{call.function.name, std::string(kCheckpointAnswer),
                                                 call.function.arguments, true});
  }
  // Counted once per reply, not per call: a reply with five refused calls adds 1. At 1 the model
  // gets another turn of the loop; at 2 the limit is reached and the report follows.
  ++state.checkpoint_refusals;
  emit_line(env.sink, fmt::format("[{}] [circling] tool call refused after the checkpoint ({})",
                                  state.iteration, state.checkpoint_refusals));
  if (state.checkpoint_refusals < kCheckpointRefusalLimit) return TurnStep::next();
  emit_line(env.sink, fmt::format("[{}] [circling] harness report after {} refused calls",
                                  state.iteration, state.checkpoint_refusals));
  std::string report =
      circling_report(state.failures, state.records, env.services.elapsed_seconds());
  // The event is given the report before the next line moves the string into the conversation.
  emit_event(env.sink, TurnEvent::Text{report});
  conversation.push_back(Message::assistant(std::move(report)));
  emit_line(env.sink, fmt::format("[{}] [circling] the report ends the turn", state.iteration));
  return TurnStep::end();
}

}  // namespace

namespace detail {

std::string arguments_line(const base::Json& arguments) {
  return one_line_text(base::dumpCompact(arguments));
}

}  // namespace detail

TurnStep handle_reply(ReplyEnv& env, ReplyTurnState& state, std::vector<Message>& conversation,
                      ChatReply reply) {
  AnalysedReply analysed = analyse_reply(env, state, std::move(reply));
  // The conversation gets a copy, while the calls are read from `analysed`. Handling a call
  // appends to the conversation and may cut it back, which would invalidate references into it.
  conversation.push_back(analysed.message);
  // Saved before a call runs, so a run killed inside a tool still has the reply that asked for it.
  env.services.save_checkpoint(conversation);
  if (analysed.message.tool_calls.empty()) {
    return handle_text_reply(env, state, conversation, analysed.message);
  }
  // A reply with calls breaks a series of text or empty replies, even when the hold below refuses
  // those calls.
  state.replies.text_reply_count = 0;
  state.replies.empty_reply_streak = 0;
  if (state.checkpoint_hold) {
    return refuse_after_checkpoint(env, state, conversation, analysed.message);
  }
  CallHandler handler(env, state, conversation, analysed);
  for (const ToolCall& call : analysed.message.tool_calls) {
    std::optional<TurnStep> step = handler.handle(call);
    // Each result is kept before anything else happens: a run killed while
    // it waits for the next reply resumes after the call instead of running
    // it (and its side effects) again.
    env.services.save_checkpoint(conversation);
    if (step) return *step;
    // A hold raised while this call was handled leaves the remaining calls of the reply unhandled.
    // If it still stands at the next reply with calls, refuse_after_checkpoint answers that one.
    if (state.checkpoint_hold) break;
  }
  return TurnStep::next();
}

}  // namespace kavrik
