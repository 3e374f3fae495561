// The checks after one tool call: enabling tools, the corrector for a call
// that keeps failing, the anti-loop verdicts (missing arguments, repeated
// failures, same-tool streaks, web and todo streaks, scattered edits,
// read-only streaks, stale plans), budget reminders and the circling
// ladder.
#include <algorithm>
#include <cmath>

#include <base/text.h>
#include <fmt/format.h>

#include "agent/reply_steps.h"
#include "kavrik_agent/agent/harness_reports.h"
#include "kavrik_agent/guards/call_repair.h"
#include "kavrik_agent/guards/corrector_verdict.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/safety/tool_name.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik {
namespace {

constexpr std::size_t kCorrectorTaskLimit = 100000;
// Lengths of a read-only streak at which idle_streak speaks up.
constexpr std::uint64_t kTaskIdleNudgeFirst = 12;
constexpr std::uint64_t kTaskIdleNudgeSecond = 24;
constexpr std::uint32_t kStalePlanWrites = 4;
constexpr std::uint32_t kMaxStalePlanReminders = 2;

// Accepts the tool names either as an array or as one comma-separated string. "a, ,b" gives a and
// b; array items that are not strings, and any other shape of arguments, add nothing.
std::vector<std::string> enabled_names(const base::Json& arguments) {
  std::vector<std::string> names;
  if (!arguments.is_object()) return names;
  auto tools = arguments.find("tools");
  if (tools == arguments.end()) return names;
  if (tools->is_array()) {
    for (const base::Json& item : *tools) {
      if (item.is_string()) names.push_back(item.get<std::string>());
    }
  } else if (tools->is_string()) {
    // The view points into the JSON string, so the arguments must stay unchanged during the loop.
    // Names are copied out as they are found.
    std::string_view text = tools->get_ref<const std::string&>();
    while (!text.empty()) {
      const std::size_t comma = text.find(',');
      const std::string_view piece = base::trim(text.substr(0, comma));
      if (!piece.empty()) names.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
  }
  return names;
}

// Holds references to the turn's state for the checks after a single tool call. It owns nothing
// and is meant to live no longer than the call to run. The checks talk to the model by appending
// user notes to the conversation and to the user by lines on the sink, and they remember streaks
// in ReplyTurnState.
class AfterCall {
 public:
  AfterCall(ReplyEnv& env, ReplyTurnState& state, std::vector<Message>& conversation,
            const detail::CallFacts& facts)
      : env_(env), state_(state), conversation_(conversation), facts_(facts) {}

  void run();

 private:
  std::string prefix() const { return fmt::format("[{}]", state_.iteration); }
  void line(const std::string& text) const { emit_line(env_.sink, text); }
  void note(std::string text) { detail::append_user_note(conversation_, std::move(text)); }

  void consult_corrector(std::uint32_t failures);
  void run_correction(const CorrectionVerdict& correction, std::uint32_t failures);
  void failure_verdicts();
  void same_tool_streak();
  void web_streaks();
  void todo_streak();
  void edit_scatter();
  void idle_streak();
  void budget();
  void circling();
  void stale_plan();

  ReplyEnv& env_;
  ReplyTurnState& state_;
  std::vector<Message>& conversation_;
  const detail::CallFacts& facts_;
};

// Runs the checks in a fixed order, which is also the order of their notes in the conversation.
// Failures and successes take separate paths first, then come the streak checks shared by both.
// The budget and circling checks do not depend on anti_loop, since each has its own setting.
void AfterCall::run() {
  const bool anti_loop = env_.settings.anti_loop;
  if (is_tool(facts_.name, ToolName::enable_tools)) {
    for (const std::string& name : enabled_names(facts_.arguments)) {
      note_tool_used(env_.face, name);
    }
  }
  // The key covers name and arguments, so only an identical call adds to the same failure count. A
  // success with that key clears it.
  const CorrectorCallKey key = corrector_call_key(facts_.name, facts_.arguments);
  if (facts_.failed) {
    const std::uint32_t failures = count_failure(state_.corrector, key);
    consult_corrector(failures);
    // This works on a separate count in the tracker, kept by tool and missing argument rather than
    // by exact arguments, so it also catches retries that vary.
    if (anti_loop) failure_verdicts();
  } else {
    forget_failures(state_.corrector, key);
    note_target_path(state_.tracker, facts_.name);
    // Called without the anti_loop condition because the setting is handed on to
    // repeat_call_verdict, which takes it into account.
    same_tool_streak();
  }
  if (anti_loop) {
    web_streaks();
    todo_streak();
    edit_scatter();
    idle_streak();
  }
  budget();
  circling();
  if (anti_loop) stale_plan();
}

// Asks the model, in a separate prompt, what to do about a call that keeps failing with identical
// arguments. The answer ends in one of three ways: the call is given up and the verdict stored, a
// corrected call is run, or the result is logged as unclear. Question turns skip it.
void AfterCall::consult_corrector(std::uint32_t failures) {
  if (!env_.settings.corrector || state_.question.mode() == TurnMode::question) return;
  // A missing argument has its own remedy in failure_verdicts, which prescribes a different shape
  // of call.
  if (facts_.missing_argument) return;
  const CorrectorCallKey key = corrector_call_key(facts_.name, facts_.arguments);
  if (!should_consult(state_.corrector, key, failures)) return;
  const std::array<Message, 2> prompt =
      build_corrector_prompt(last_user_text_clipped(conversation_, kCorrectorTaskLimit),
                             facts_.name, facts_.arguments, facts_.result, failures);
  const std::optional<Message> answer = env_.services.ask_model(
      std::vector<Message>(prompt.begin(), prompt.end()), "corrector", true);
  // Without an answer a default verdict is used, so a failed consultation does not interrupt the
  // checks.
  const CorrectorVerdict verdict =
      answer ? interpret_corrector_reply(*answer,
                                         FunctionCall{std::string(facts_.name), facts_.arguments})
             : CorrectorVerdict{};
  const std::string head = fmt::format(
      "{} \u26A0\uFE0F corrector consulted: {} failed {}\u00D7 with identical "
      "arguments; verdict: ",
      prefix(), facts_.name, failures);
  if (verdict.kind == CorrectorVerdict::Kind::give_up) {
    // The stored verdict belongs to this exact call. The lookup below uses it later to turn down
    // the same call when it is proposed as a correction.
    store_verdict(state_.corrector, key, verdict.reason);
    line(head + "give up: " + verdict.reason);
    return;
  }
  if (verdict.kind == CorrectorVerdict::Kind::correction &&
      verdict.correction.kind == CorrectionVerdict::Kind::corrected) {
    const CorrectionVerdict& correction = verdict.correction;
    const std::string call_text =
        correction.name + " " + detail::arguments_line(correction.arguments);
    // A proposal that an earlier verdict already blocked is not run, or the corrector could lead
    // the turn back into a call known to fail.
    if (verdict_for(state_.corrector, corrector_call_key(correction.name, correction.arguments))) {
      line(head + fmt::format("unclear (the only alternative proposed was `{}`, which an earlier "
                              "verdict already blocked)",
                              call_text));
      return;
    }
    run_correction(correction, failures);
    return;
  }
  line(head + "unclear");
}

// Runs the corrected call and records it as if the model had made it. Call and result are appended
// as a pair before the note, because the note refers to the result above it. The start and done
// events let a listener show it like any other call.
void AfterCall::run_correction(const CorrectionVerdict& correction, std::uint32_t failures) {
  const std::string call_text =
      correction.name + " " + detail::arguments_line(correction.arguments);
  emit_event(env_.sink, TurnEvent::ToolCallStarted{
                            ToolCall{FunctionCall{correction.name, correction.arguments}, {}}});
  // This really executes the tool, with whatever effects it has. It goes straight to the service,
  // so this call does not pass through the checks of this class.
  ToolRun ran = env_.services.run_tool(correction.name, correction.arguments);
  conversation_.push_back(assistant_call_message(correction.name, correction.arguments));
  conversation_.push_back(Message::tool(correction.name, ran.result));
  const bool fix_failed = tool_call_failed(ran.outcome);
  emit_event(env_.sink, TurnEvent::ToolCallDone{correction.name, ran.result, correction.arguments,
                                                false, fix_failed});
  line(fmt::format(
      "{} \u26A0\uFE0F corrector consulted: {} failed {}\u00D7 with identical "
      "arguments; verdict: retry {} \u2192 {}",
      prefix(), facts_.name, failures, call_text, truncate_chars(one_line_text(ran.result), 160)));
  // Both notes tell the model not to repeat the original call. After a working fix it continues
  // from the new result; after a failed one it is told to report the step as blocked instead of
  // trying further.
  if (!fix_failed) {
    note(
        fmt::format("\u26A0\uFE0F Corrector: your `{}` call had failed {} times with the same "
                    "arguments, so an isolated retry ran `{}` instead (fix ran ok); its result is "
                    "above. Continue from that result and do not repeat the failed call.",
                    facts_.name, failures, call_text));
    return;
  }
  note(
      fmt::format("\u26A0\uFE0F Corrector: your `{}` call had failed {} times with the same "
                  "arguments, so an isolated retry tried `{}` instead (fix failed too); it failed "
                  "as well (result above). Treat this step as blocked: do not repeat either call, "
                  "do not invent the missing input. State the failure in the deliverable and in "
                  "the finish summary, then finish.",
                  facts_.name, failures, call_text));
}

// Turns repeated failures of one tool into advice. Each kind of verdict has its own remedy: a
// missing argument gets a new call shape, failed edits lose the edit tool, and other failures get
// a hint chosen by their cause.
void AfterCall::failure_verdicts() {
  const std::optional<std::string>& missing = facts_.missing_argument;
  const TargetFailureVerdict verdict =
      count_repeat_target(state_.tracker, facts_.name,
                          missing ? std::optional<std::string_view>(*missing) : std::nullopt);
  const std::string name(facts_.name);
  switch (verdict.kind) {
    case TargetFailureVerdict::Kind::none:
      return;
    case TargetFailureVerdict::Kind::missing_argument: {
      // The failed calls are taken out before the note is added, so the model has no faulty
      // examples left to copy. The note says so, since the history no longer shows them.
      const std::size_t groups =
          collapse_missing_argument_retries(conversation_, name, verdict.argument);
      line(
          fmt::format("{} \u26A0\uFE0F {} missing argument '{}' {} times in a row; removed {} "
                      "failed call group(s), prescribing the chunked shape",
                      prefix(), name, verdict.argument, verdict.count, groups));
      note(fmt::format(
          "You have called {0} {1} times in a row without the argument '{2}' (the failed calls "
          "have been removed from the conversation; do not copy them). Do not resend the same "
          "content in one piece. Use a different call shape: first {0}({2}=\"<filename>\", "
          "content=\"<the first few lines>\") to create the file, then "
          "append_file(path=\"<filename>\", content=\"<the rest>\") piece by piece. Every call "
          "must carry both '{2}' and content, with {2} first.",
          name, verdict.count, verdict.argument));
      return;
    }
    case TargetFailureVerdict::Kind::edit_failures:
      // The tool is disabled before the note that announces it, and the note names create_file as
      // the way to go on changing files.
      disable_tool(env_.face, tool_name_word(ToolName::edit_file));
      note(
          "\u26A0\uFE0F edit_file has failed 3 times in a row and is now disabled. From now on "
          "change files by writing the complete content with create_file.");
      return;
    case TargetFailureVerdict::Kind::repeated_failure:
      break;
  }
  std::string_view hint =
      "\u26A0\uFE0F Check the real state with list_dir / read_file first and rebuild the "
      "arguments, or try a different approach.";
  const ToolOutcome& outcome = facts_.outcome;
  // The kind of refusal is tested before the tool name. A run_bash call refused for its path
  // therefore gets the advice on paths outside the working directory, not the general shell
  // advice.
  if (outcome.is_refused() &&
      (outcome.kind() == RefusalKind::boundary || outcome.kind() == RefusalKind::substitute ||
       outcome.kind() == RefusalKind::child)) {
    hint =
        "\u26A0\uFE0F The rejected path is outside the working directory. All of the task's input "
        "files are already in your working directory: run list_dir(path='.') now, read the files "
        "it lists, and do not touch any path outside the working directory again.";
  } else if (is_tool(facts_.name, ToolName::run_bash)) {
    hint =
        "\u26A0\uFE0F Do not cd to absolute paths like /workspace. The working directory is "
        "already set: run commands directly or use relative paths; check the directory with "
        "list_dir and the real state with read_file/pwd first.";
  }
  note(
      fmt::format("\u26A0\uFE0F Your last {} {} calls all failed. Stop retrying now and change "
                  "strategy: {}",
                  verdict.count, name, hint));
}

// Handles successful calls of the same tool in a row. A stop verdict disables the tool, while a
// nudge only adds a note and leaves it usable. finish is exempt, as disabling it would take away
// the way to end the task.
void AfterCall::same_tool_streak() {
  if (is_tool(facts_.name, ToolName::finish)) return;
  // The arguments are compared in their compact JSON form, so repetition means the same serialised
  // text.
  const RepeatVerdict verdict = repeat_call_verdict(
      state_.tracker, facts_.name, base::dumpCompact(facts_.arguments), env_.settings.anti_loop);
  const std::string name(facts_.name);
  if (verdict.kind == RepeatVerdict::Kind::stop) {
    disable_tool(env_.face, name);
    line(fmt::format("{} \u26A0\uFE0F {} {} in a row is now disabled", prefix(), verdict.streak,
                     name));
    note(
        fmt::format("\u26A0\uFE0F {} has been called {} times in a row and is now disabled. Stop "
                    "repeating it and get on with the real work (write files / run / call "
                    "finish).",
                    name, verdict.streak));
  } else if (verdict.kind == RepeatVerdict::Kind::nudge) {
    line(fmt::format("{} \u26A0\uFE0F streak note: {} {} in a row, last call repeated", prefix(),
                     verdict.streak, name));
    note(
        fmt::format("\u26A0\uFE0F You have called {} {} times in a row and the last call repeated "
                    "the one before it. If nothing new is coming out, stop repeating: combine "
                    "what you have and move to the next step (write a file / use another tool / "
                    "call finish).",
                    name, verdict.streak));
  }
}

// Updates the web streaks after failed and successful calls alike. The two verdicts are
// independent, so one call can bring both notes.
void AfterCall::web_streaks() {
  const WebVerdict verdict =
      update_call_streaks(state_.tracker, facts_.name, facts_.result, facts_.found_nothing);
  if (verdict.two_empty) {
    line(fmt::format("{} \u26A0\uFE0F two web searches in a row found nothing", prefix()));
    note(
        "\u26A0\uFE0F Two web searches in a row found nothing relevant. The web is not where "
        "this answer is: use the files and commands in the workspace, or answer with what you "
        "have.");
  }
  // All three web tools go together; otherwise the same query could simply move on to another of
  // them. The note names enable_tools as the way back.
  if (verdict.repeated) {
    for (std::string_view web :
         {tool_name_word(ToolName::web_search), tool_name_word(ToolName::web_fetch),
          tool_name_word(ToolName::web_search_multi)}) {
      disable_tool(env_.face, web);
    }
    note(
        fmt::format("\u26A0\uFE0F You have repeated the exact same web query {} times without "
                    "producing any file. The web tools are now disabled: take a genuinely "
                    "different angle, or write what you have found to a file with create_file "
                    "and then call finish. To search again, rephrase the query and re-enable the "
                    "tools with enable_tools.",
                    *verdict.repeated));
  }
}

void AfterCall::todo_streak() {
  const std::optional<TodoVerdict> verdict = todo_streak_check(state_.tracker, facts_.name);
  if (!verdict) return;
  disable_tool(env_.face, tool_name_word(ToolName::todo));
  note(
      fmt::format("\u26A0\uFE0F todo is now disabled (the same call {} times in a row / {} calls "
                  "with no real work). Switch to producing tools now: create_file for output "
                  "files, run_bash to verify; if you need to record a plan, write it into an "
                  "output file.",
                  verdict->identical_repeats, verdict->todo_count));
}

void AfterCall::edit_scatter() {
  // Only an edit that was written counts.
  if (!is_tool(facts_.name, ToolName::edit_file) ||
      facts_.outcome.variant() != ToolOutcome::Variant::ok || facts_.failed) {
    return;
  }
  // The path feeds the edit streak, which is kept in the turn state apart from the tracker. The
  // same hint text goes to the log and to the model.
  const std::optional<std::string> hint =
      edit_streak_nudge(state_.edit_streak, detail::text_argument(facts_.arguments, "path"));
  if (!hint) return;
  line(fmt::format("{} \u26A0\uFE0F shotgun-edit hint: {}", prefix(), *hint));
  note(*hint);
}

// Reminds the model when a task turn has only been reading. Question turns are left alone, because
// reading is their normal work.
void AfterCall::idle_streak() {
  if (state_.question.mode() == TurnMode::question) return;
  const std::uint64_t count = state_.question.read_only_streak();
  // The comparison is for equality, so a streak is mentioned at 12 and at 24 calls and not on each
  // call in between or after.
  if (count != kTaskIdleNudgeFirst && count != kTaskIdleNudgeSecond) return;
  note(
      fmt::format("\u26A0\uFE0F The last {} calls only read (files, listings, searches, read-only "
                  "commands); nothing was written, edited or run that changes anything. If the "
                  "user's instruction is already satisfied, call finish now with a one-line "
                  "summary. Otherwise do the first real step now: write or edit the file, or run "
                  "the command. If something blocks you, call finish and say what it is.",
                  count));
  // The counter is raised while the line is formatted, so the first nudge is logged as 1. It lives
  // in the turn state and goes on counting over later streaks.
  line(fmt::format("{} \u26A0\uFE0F idle streak: {} read-only calls without progress, nudge {}",
                   prefix(), count, ++state_.idle_nudges));
}

// Adds a reminder when the time used reaches a new level of the budget. Without a positive budget,
// and in question turns, nothing is measured or saved.
void AfterCall::budget() {
  const ReplySettings& settings = env_.settings;
  // Written as a negated comparison so that a NaN budget is treated like none.
  if (!(settings.budget_seconds > 0) || state_.question.mode() == TurnMode::question) return;
  // Time from earlier runs is added to the time of this one. With 600 seconds stored and 300
  // elapsed, the check sees 900 and the log shows 15min.
  const double elapsed = settings.stored_elapsed + env_.services.elapsed_seconds();
  // Saved after each call, before it is known whether a reminder is due, so that a later run can
  // continue from a recent value.
  if (!settings.elapsed_sidecar.empty()) save_elapsed_seconds(settings.elapsed_sidecar, elapsed);
  std::optional<std::string> reminder =
      budget_reminder(state_.budget_levels, settings.budget_seconds, elapsed);
  if (!reminder) return;
  note(std::move(*reminder));
  line(fmt::format("{} \u23F1 budget nudge injected ({:.0f}min used)", prefix(), elapsed / 60.0));
}

// Feeds the call into the failure ladder and acts on the verdict. Rung 1 asks the model for a
// hypothesis and one check; the next rung tells it to stop and report to the user. The ladder
// returns a verdict only when its rung rises, so neither message repeats on that ladder.
void AfterCall::circling() {
  if (!env_.settings.checkpoint) return;
  ToolResultFacts facts;
  std::string command;
  if (is_tool(facts_.name, ToolName::run_bash)) {
    // Only a shell result with a readable exit code can extend a command's failure run. Other
    // calls still go to the ladder, where they add to the number of tool calls.
    if (const std::optional<std::int32_t> code = result_exit_code(facts_.result)) {
      command = detail::text_argument(facts_.arguments, "command");
      facts.shell_with_exit_code = true;
      facts.exit_code = *code;
      facts.command = command;
    }
  }
  facts.result = facts_.result;
  // A batch carries the refusal of one of its calls; the call itself was
  // not refused.
  const bool refused_by_scope = facts_.outcome.is_refused() &&
                                facts_.outcome.kind() == RefusalKind::scope &&
                                !is_tool(facts_.name, ToolName::batch_tools);
  // This must be reached for each call while checkpoints are on, even successful ones: they end
  // failure runs and count towards the limits for a busy turn.
  const std::optional<FailureVerdict> verdict =
      note_tool_result(state_.failures, facts, refused_by_scope);
  if (!verdict) return;
  if (verdict->rung == 1) {
    note(
        fmt::format("\u26A0\uFE0F {}. Before the next call, write in one or two lines where the "
                    "task stands: your hypothesis about what still blocks it, and the one check "
                    "that would show it is done. Then run that check.",
                    verdict->reason));
    line(fmt::format("{} [circling] stage 1: {}", prefix(), verdict->reason));
    return;
  }
  note(
      fmt::format("\u26A0\uFE0F Stop here ({}). Report to the user in a few lines: what you "
                  "tried, what the checks showed, what is still unknown, and what you would try "
                  "next. No more tool calls this turn; the user will say how to go on.",
                  verdict->reason));
  line(fmt::format("{} [circling] checkpoint: {}", prefix(), verdict->reason));
  // Set only for the final stage and not cleared here. The note alone merely asks the model to
  // stop; the flag records the hold in the turn state.
  state_.checkpoint_hold = true;
}

void AfterCall::stale_plan() {
  if (is_tool(facts_.name, ToolName::todo)) {
    state_.writes_since_todo = 0;
    return;
  }
  if (!detail::is_writing_file_tool(facts_.name)) return;
  ++state_.writes_since_todo;
  // Three writes pass unnoticed and the fourth leads to a look at the plan. The plan is loaded
  // only after this test, which spares a read on most calls.
  if (state_.writes_since_todo < kStalePlanWrites ||
      state_.stale_plan_reminders >= kMaxStalePlanReminders) {
    return;
  }
  const std::vector<TodoItem> plan = load_todo(env_.settings.plan_dir());
  const auto done = static_cast<std::size_t>(
      std::count_if(plan.begin(), plan.end(), [](const TodoItem& item) { return item.done; }));
  // An empty plan ends here too, since 0 equals 0. The write counter is kept in that case, so the
  // next write looks at the plan again.
  if (done == plan.size()) return;
  note(open_plan_notice(plan));
  ++state_.stale_plan_reminders;
  line(fmt::format("{} \U0001F4CC stale-plan reminder ({}/{}, {} steps without an update)",
                   prefix(), done, plan.size(), state_.writes_since_todo));
  // Reset only after the line above has printed the count. Another four writes are then needed
  // before the second reminder.
  state_.writes_since_todo = 0;
  // The plan still has open items: some may go to sub-agents after all.
  if (state_.stale_plan_reminders < kMaxStalePlanReminders) {
    env_.services.dispatch_plan(conversation_);
  }
}

}  // namespace

// Entry point for the rest of the agent. The object is a temporary, so whatever must last until
// the next call has to be stored in state, env or the conversation.
void detail::run_after_call_checks(ReplyEnv& env, ReplyTurnState& state,
                                   std::vector<Message>& conversation, const CallFacts& facts) {
  AfterCall(env, state, conversation, facts).run();
}

}  // namespace kavrik
