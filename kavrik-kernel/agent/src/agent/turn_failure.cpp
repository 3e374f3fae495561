// A failed model call: a cancel during the call and a read time-out end the
// turn; every other failure is sorted into its kind and the retry table
// chooses what happens (repair and retry, stop, compact, restart the
// engine, recover from a server error, back off).
#include <fmt/format.h>

#include <string>
#include <utility>

#include "agent/turn_run.h"
#include "kavrik_agent/agent/retry_decision.h"
#include "kavrik_agent/guards/call_repair.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_conversation/chat/history.h"
#include "kavrik_conversation/config/run_switches.h"

namespace kavrik::detail {
namespace {

// Serves both as the message sent and as the mark by which an earlier note is recognised, so the
// two cannot drift apart.
constexpr std::string_view kContinueNote =
    "\u26A0\uFE0F System note: the previous request hit a server error. Carry on from the "
    "progress you already have; try a different formulation or move on to the next step.";

// An end with an error and no status makes finish_turn return the error in place of the
// conversation.
TurnEnd failed_turn(std::string text) {
  return TurnEnd{std::nullopt, KernelError::Ollama{std::move(text)}};
}

// The turn ends with a status and no error, so finish_turn still hands the conversation back to
// the caller. The user sees both an error event and a text that explains the time-out.
TurnEnd read_timeout_end(TurnRun& run, const ModelError::ReadTimeout& timeout) {
  const std::uint64_t seconds = api_timeout_secs();
  const std::string_view phase = timeout.mid_reply ? "mid-reply" : "before the first token";
  run.line(fmt::format("{}\u23F1 reply timeout {}: nothing for {}s, turn ended, not resent",
                       run.tag(), phase, seconds));
  const std::string& model = run.agent.settings.model;
  emit_event(run.sink(),
             TurnEvent::Error{fmt::format("No reply from {} within {} s", model, seconds)});
  emit_event(run.sink(), TurnEvent::Text{stream_timeout_note(model, seconds, timeout.mid_reply,
                                                             run.last_estimate)});
  merge_trailing_assistants(run.conversation);
  return TurnEnd{"timeout", std::nullopt};
}

// Only an unreachable engine has its own wording; any other kind that arrives here is reported as
// a 4xx error.
TurnEnd stop_turn(TurnRun& run, ModelFailureKind kind, const std::string& error) {
  if (kind == ModelFailureKind::engine_unreachable) {
    run.line(
        fmt::format("{}engine not reachable and not ours to start (--no-start-engine), stopped: {}",
                    run.tag(), error));
    return failed_turn(error + "; kavrik does not start the engine under --no-start-engine");
  }
  run.line(fmt::format("{}API 4xx error (retrying is pointless, stopped): {}", run.tag(), error));
  return failed_turn(error);
}

// Only the latest user message counts. Assistant or tool messages after it are passed over, and an
// older note behind a newer user message is not found.
bool last_user_is_continue_note(const std::vector<Message>& conversation) {
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (it->role == Role::User) return it->content == kContinueNote;
  }
  return false;
}

// Compacts one level above the last one, up to 3: a last level of 1 gives 2, while at 3 there is
// no further compaction and only the note and the wait remain. The note is not added again while
// it is still the latest user message, so repeated errors do not pile up copies.
void recover_from_server_error(TurnRun& run) {
  if (run.last_level < 3) {
    const std::uint8_t level = run.last_level + 1;
    compact_turn(run, level, true, true);
    run.line(
        fmt::format("{}500 error, compacted the context (L{}) and retrying", run.tag(), level));
  }
  if (!last_user_is_continue_note(run.conversation)) {
    run.conversation.push_back(user_text_message(std::string(kContinueNote)));
    run.line(run.tag() + "500 error, injected a continue note (breaks the dead-loop path)");
  }
  scaled_sleep(2, run.sleep_scale());
}

void restart_engine(TurnRun& run) {
  // Under --no-start-engine the engine is not kavrik's to restart either.
  const RestartOutcome outcome = run.retry.engine_not_ours ? RestartOutcome::NotApplicable
                                                           : run.agent.backend->restart_engine();
  // This path returns before note_engine_restart, so it does not count as a restart.
  if (outcome == RestartOutcome::NotApplicable) {
    run.line(fmt::format(
        "{}{} consecutive 500s (this engine cannot be restarted by kavrik; compacting and "
        "retrying)",
        run.tag(), run.retry.failures));
    recover_from_server_error(run);
    return;
  }
  // The count shown is the one that led to the restart, taken before the
  // restart resets it.
  const std::uint32_t failures = note_engine_restart(run.retry);
  run.line(fmt::format(
      "{}{} consecutive 500s \u2192 ollama process judged degraded, restarting automatically "
      "({}/{})...",
      run.tag(), failures, run.retry.restarts, kMaxEngineRestarts));
  // Either way the turn goes on; an engine that is not ready yet shows up as another failed
  // request.
  if (outcome == RestartOutcome::Restarted) {
    run.line(run.tag() + "\u2713 ollama restarted, resuming the task");
  } else {
    run.line(run.tag() + "\u26A0 ollama not ready after restart, still retrying");
  }
  scaled_sleep(3, run.sleep_scale());
}

// An empty result lets the loop send the request again; when the decision is to give up, the turn
// ends with the error text.
std::optional<TurnEnd> back_off(TurnRun& run, const RetryDecision& decision,
                                const std::string& error) {
  run.line(fmt::format("{}API error: {} (retry {}, wait {}s)", run.tag(), error, run.retry.failures,
                       decision.delay_seconds));
  scaled_sleep(decision.delay_seconds, run.sleep_scale());
  if (!decision.give_up) return std::nullopt;
  run.line(
      "===== FAILED: repeated ollama errors (still failing after restart), stopped. Fix the "
      "engine and resume to continue from the checkpoint =====");
  return failed_turn(error);
}

}  // namespace

// Returns nothing when the loop should try again, or the end of the turn. The cancel check comes
// first, because an interrupted stream also arrives as a failed call and must not be retried. Its
// end has neither status nor error, which finish_turn records as interrupted.
std::optional<TurnEnd> handle_failed_request(TurnRun& run, const ModelError& error) {
  if (is_cancelled(run.agent.cancel)) {
    run.line("[stopped] cancelled by user (stream interrupted)");
    merge_trailing_assistants(run.conversation);
    return TurnEnd{};
  }
  // Handled ahead of the retry table, so a read time-out is never resent.
  if (const auto* timeout = error.get_if<ModelError::ReadTimeout>()) {
    return read_timeout_end(run, *timeout);
  }
  const std::string text = error.text();
  const ModelFailure failure = classify_model_failure(error, run.conversation);
  // The decision depends on the kind of this failure and on the retry state that the turn carries
  // from one failure to the next.
  const RetryDecision decision = retry_decision(run.retry, failure.kind);
  using Action = RetryDecision::Action;
  switch (decision.action) {
    case Action::RetryNow:
      run.line(fmt::format("{}repaired {}, retrying", run.tag(), failure.repair.value_or("")));
      scaled_sleep(1, run.sleep_scale());
      return std::nullopt;
    case Action::StopTurn:
      return stop_turn(run, failure.kind, text);
    // Goes straight to level 3, where a server error climbs one level at a time.
    case Action::CompactAndRetry:
      run.line(run.tag() +
               "\u26A0\uFE0F context-overflow error \u2192 forcing L3 compaction and retrying");
      compact_turn(run, 3, true, true);
      scaled_sleep(1, run.sleep_scale());
      return std::nullopt;
    case Action::RestartEngine:
      restart_engine(run);
      return std::nullopt;
    case Action::ServerErrorRecovery:
      recover_from_server_error(run);
      return std::nullopt;
    case Action::BackOff:
      return back_off(run, decision, text);
  }
  // Each listed action has returned by now; a value outside the list would count as a retry.
  return std::nullopt;
}

}  // namespace kavrik::detail
