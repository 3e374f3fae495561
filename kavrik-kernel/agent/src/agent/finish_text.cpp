// Replies without tool calls: empty replies with their nudges and context
// resets, repeated and text-only replies, a question's answer, a reported
// follow-up, the holds before a text ends the turn; and the iteration cap.
#include <algorithm>

#include <fmt/format.h>

#include "agent/reply_steps.h"
#include "kavrik_agent/agent/compaction.h"
#include "kavrik_agent/agent/finish_gates.h"
#include "kavrik_agent/agent/harness_reports.h"
#include "kavrik_agent/guards/claim_checks.h"
#include "kavrik_agent/guards/file_checks.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik {
namespace {

// The trace line for a reset spells out this 6 and the 3 of kMaxResets, so they have to be changed
// together.
constexpr std::uint64_t kEmptyRepliesBeforeReset = 6;
constexpr std::uint32_t kMaxResets = 3;
// Applies once all resets are used. In an unbroken run, resets come at empty replies 6, 12 and 18,
// and the turn fails at the 21st.
constexpr std::uint64_t kEmptyRepliesAfterResets = 3;
// Applies just to profiles where text ends the turn; they leave at the second empty reply in a
// row, well before the nudge or a reset.
constexpr std::uint64_t kEmptyRepliesEndingText = 2;
constexpr std::uint64_t kEmptyRepliesBeforeNudge = 3;

constexpr std::string_view kKeepGoingNote =
    "Continue: keep making real progress with tools, or call finish only when fully "
    "verified/answered.";

// Handles one reply without tool calls and decides whether the model is asked again or the turn
// ends. Counters, flags and the plan snapshot are kept in state_, since this object lasts for a
// single reply.
class TextEnding {
 public:
  TextEnding(ReplyEnv& env, ReplyTurnState& state, std::vector<Message>& conversation,
             const Message& reply)
      : env_(env), state_(state), conversation_(conversation), reply_(reply) {}

  TurnStep run();

 private:
  std::string prefix() const { return fmt::format("[{}]", state_.iteration); }
  void line(const std::string& text) const { emit_line(env_.sink, text); }
  void note(std::string text) { detail::append_user_note(conversation_, std::move(text)); }
  std::string_view profile_name() const { return env_.settings.profile.name; }

  TurnStep empty_reply();
  TurnStep guided_text(const ReplyVerdict& verdict);
  TurnStep text_that_may_end();
  std::optional<TurnStep> named_writes_hold();
  std::optional<TurnStep> plan_hold();

  ReplyEnv& env_;
  ReplyTurnState& state_;
  std::vector<Message>& conversation_;
  const Message& reply_;
};

// Emptiness is tested first, after any thinking part is discounted, so an empty reply never enters
// the count of repeated texts. Other replies are counted before the profile decides which path
// they take.
TurnStep TextEnding::run() {
  if (reply_is_empty_after_think(reply_.content)) return empty_reply();
  const ReplyVerdict verdict = note_text_reply(state_.replies, reply_.content);
  if (!env_.settings.profile.text_ends_turn) return guided_text(verdict);
  return text_that_may_end();
}

// The order of checks matters: giving up comes before resetting, and both before the milder
// nudges. The streak starts again at each reset, while the total keeps counting for the messages.
TurnStep TextEnding::empty_reply() {
  const std::uint64_t streak = ++state_.replies.empty_reply_streak;
  const std::uint32_t total = ++state_.endings.empty_total;
  TextEndingCounters& endings = state_.endings;
  if (endings.resets >= kMaxResets && streak >= kEmptyRepliesAfterResets) {
    line(fmt::format("{} {} empty turns in total and 3 resets had no effect; exiting gracefully",
                     prefix(), total));
    return TurnStep::fail(
        KernelError::Aborted{fmt::format("{} empty turns after 3 context resets", total)});
  }
  if (streak >= kEmptyRepliesBeforeReset && endings.resets < kMaxResets) {
    ++endings.resets;
    // Without this the very next empty reply would trigger another reset; now six more are needed.
    state_.replies.empty_reply_streak = 0;
    // The reset text carries the task, the plan and the list of files, so the model can resume
    // after the context has been replaced.
    reset_turn_context(
        conversation_, state_.instruction,
        empty_reset_text(state_.instruction, todo_list_text(env_.settings.plan_dir()),
                         files_ledger(env_.settings.workdir)));
    line(
        fmt::format("{} \u26A0\uFE0F 6 consecutive empty turns, hard-resetting the context ({}/3, "
                    "{} empty turns in total)",
                    prefix(), endings.resets, total));
    return TurnStep::next();
  }
  if (env_.settings.profile.text_ends_turn && streak >= kEmptyRepliesEndingText) {
    line(
        fmt::format("{} two empty replies in a row; the turn ends ({})", prefix(), profile_name()));
    return TurnStep::end();
  }
  const QuestionGuard& question = state_.question;
  // Offered once per turn, and it returns early, so the general nudge below is not added to the
  // same reply.
  if (question.mode() == TurnMode::follow_up && question.made_progress() &&
      !endings.follow_up_nudged) {
    endings.follow_up_nudged = true;
    note(
        "If the user's instruction is done, say so in one line and stop. Otherwise make the next "
        "tool call.");
    return TurnStep::next();
  }
  // An exact match, so the note comes once per streak; the 4th and 5th empty replies add nothing
  // to the conversation.
  if (streak == kEmptyRepliesBeforeNudge) {
    note(
        "\u26A0\uFE0F You have output empty text repeatedly. Call a tool and do real work now: "
        "read_file to read, run_bash to run a command, create_file to write. Do not output empty "
        "text.");
  }
  return TurnStep::next();
}

// For profiles where a text alone does not end the turn. Repeated text is answered first, then a
// question's answer, and then the rung sets the tone: 0 encourages, 1 demands a tool call, higher
// ends the turn.
TurnStep TextEnding::guided_text(const ReplyVerdict& verdict) {
  // A repeated reply draws a note but does not end the turn here, whatever its rung.
  if (!verdict.is_new) {
    line(fmt::format("{} \u26A0\uFE0F repeated output detected ({})", prefix(), verdict.count));
    if (verdict.rung >= 1) {
      note(
          "\u26A0\uFE0F You have output nearly identical content repeatedly; this counts as a "
          "dead loop. Call finish now to end this turn. Do not repeat yourself.");
    } else {
      note(std::string(kKeepGoingNote));
    }
    return TurnStep::next();
  }
  // Comes before the rungs, so a text accepted as an answer gets its own note and not the demand
  // for a tool call.
  if (std::optional<TextAnswerEnding> ending = state_.question.on_text_answer(state_.iteration)) {
    if (ending->trace) line(*ending->trace);
    note(std::move(ending->note));
    return TurnStep::next();
  }
  if (verdict.rung == 0) {
    note(std::string(kKeepGoingNote));
    return TurnStep::next();
  }
  if (verdict.rung == 1) {
    note(
        "\u26A0\uFE0F You have replied in text without calling any tool. Reply with a tool call "
        "(create_file / run_bash / read_file \u2026) to do the work, or call finish(summary=your "
        "answer) if the text already answers the user. Do not reply with more text.");
    return TurnStep::next();
  }
  line(
      fmt::format("{} \u26A0\uFE0F {} consecutive text-only turns with no tool call; ending the "
                  "turn",
                  prefix(), verdict.count));
  // Added although the turn ends, so the conversation records why it stopped.
  note(
      "\u26A0\uFE0F You have replied in text several times without calling a tool. The turn ends "
      "here; your earlier text stands as the answer.");
  return TurnStep::end();
}

// Runs the holds one after another; the first that applies sends the model back, and the next text
// reply passes through all of them again. With none left the text stands as the ending.
TurnStep TextEnding::text_that_may_end() {
  if (auto step = detail::stop_hook_hold(env_, state_,
                                         [this](std::string text) { note(std::move(text)); })) {
    return *step;
  }
  if (auto step = named_writes_hold()) return *step;
  if (auto step = plan_hold()) return *step;
  // The same claims check as in the finish gates, applied to the reply itself in place of a
  // summary.
  if (env_.settings.claims_hold) {
    std::optional<std::string> hold = check_claims_after_write(
        state_.iteration, reply_.content, state_.records, last_user_text(conversation_),
        state_.claims_held, [this](const std::string& text) { line(text); });
    if (hold) {
      note(std::move(*hold));
      return TurnStep::next();
    }
  }
  line(fmt::format("{} text reply ends the turn ({})", prefix(), profile_name()));
  return TurnStep::end();
}

// Holds a reply once per turn. Its flag is separate from the finish gate's counter, so a hold here
// does not use up the rejection a finish call may get.
std::optional<TurnStep> TextEnding::named_writes_hold() {
  if (!env_.settings.profile.finish_gates.has(FinishGateSet::named_writes) ||
      state_.endings.named_writes_held) {
    return std::nullopt;
  }
  const std::vector<MisplacedWrite> findings = unwritten_instruction_files(
      state_.instruction, reply_.content, state_.records, env_.settings.workdir);
  if (findings.empty()) return std::nullopt;
  state_.endings.named_writes_held = true;
  const NamedFileTargets targets = named_file_targets_note(findings);
  line(
      fmt::format("{} \u26A0\uFE0F named-write check: the instruction names {} but nothing was "
                  "written to them this turn{}, reply held once",
                  prefix(), detail::join_names(targets.names), targets.note));
  note(unwritten_files_message("Your reply was held", findings, env_.settings.workdir));
  return TurnStep::next();
}

// Has no fixed limit: it can hold the reply again as long as the plan or the progress count has
// changed since the last hold.
std::optional<TurnStep> TextEnding::plan_hold() {
  if (!env_.settings.profile.finish_gates.has(FinishGateSet::plan_sync) ||
      !env_.settings.plan_hold) {
    return std::nullopt;
  }
  const std::vector<TodoItem> plan = load_todo(env_.settings.plan_dir());
  const CheckVerdict verdict = last_check_verdict(plan, reply_.content, state_.records);
  const auto done =
      std::count_if(plan.begin(), plan.end(), [](const TodoItem& item) { return item.done; });
  if (verdict.kind == CheckVerdict::Kind::no_open_plan) return std::nullopt;
  if (verdict.kind == CheckVerdict::Kind::waived) {
    line(fmt::format("{} plan open ({}/{}) at the text ending; waived: {}", prefix(), done,
                     plan.size(), verdict.reason));
    return std::nullopt;
  }
  TextEndingCounters& endings = state_.endings;
  // Suppose a hold was made at progress 7. If the next text finds the same plan and still 7, the
  // hold is released; at 8 the reply is held again. The first operand also guards the dereference
  // when no hold has been made yet.
  if (endings.plan_at_hold && plan_unchanged(plan, state_.progress_calls, *endings.plan_at_hold,
                                             endings.progress_at_hold)) {
    line(fmt::format("{} plan hold released: no progress since the last hold ({}/{})", prefix(),
                     done, plan.size()));
    return std::nullopt;
  }
  // Plan and progress are stored together, since the next comparison needs both from the same
  // moment.
  endings.plan_at_hold = plan;
  endings.progress_at_hold = state_.progress_calls;
  line(fmt::format("{} \u26A0\uFE0F plan hold ({}/{}), reply held", prefix(), done, plan.size()));
  note(open_plan_notice(plan));
  return TurnStep::next();
}

}  // namespace

TurnStep handle_text_reply(ReplyEnv& env, ReplyTurnState& state, std::vector<Message>& conversation,
                           const Message& reply) {
  return TextEnding(env, state, conversation, reply).run();
}

// Ends the turn with the reason "max-iter", distinct from the "done" of a completed finish.
TurnStep iteration_cap_exit(const TurnEventSink& sink) {
  emit_line(sink, "===== MAX ITERATIONS =====");
  emit_event(sink, TurnEvent::TurnLimit{});
  return TurnStep::end("max-iter");
}

// Puts the full task first, because after a reset this text has to stand in for the lost
// conversation.
std::string empty_reset_text(std::string_view task, std::string_view plan, std::string_view files) {
  return fmt::format(
      "{}\n\n\u26A0\uFE0F [system] Several consecutive empty outputs; the context has been reset. "
      "Progress snapshot:\nPlan:\n{}\nFiles already in the working directory:\n{}\nContinue from "
      "the first unfinished step and make progress with tools immediately. Do not output empty "
      "text.",
      task, plan, files);
}

// Both the plan and the progress count must match. An identical plan with progress 8 against 7
// counts as changed, so work that ticks off no item still keeps the hold alive.
bool plan_unchanged(const std::vector<TodoItem>& items, std::uint64_t progress,
                    const std::vector<TodoItem>& snapshot, std::uint64_t snapshot_progress) {
  return items.size() == snapshot.size() && same_plan(items, snapshot) &&
         progress == snapshot_progress;
}

}  // namespace kavrik
