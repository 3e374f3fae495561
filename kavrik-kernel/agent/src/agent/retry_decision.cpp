/*
 * Sorts a failed model request into a failure kind and turns that kind into the next action for
 * the turn. The classifier reads the error and may repair the conversation in place; the kind it
 * returns then goes to the decision, which counts failures in the caller's retry state. One
 * failure count serves several kinds, so a back-off after a server error goes on from the same
 * number. After an engine restart the restart has to be noted, which starts that count again and
 * uses up one of the allowed restarts.
 */
#include "kavrik_agent/agent/retry_decision.h"

#include <base/text.h>

#include <algorithm>

#include "kavrik_agent/history/history_queries.h"
#include "kavrik_conversation/chat/history.h"

namespace kavrik {
namespace {

constexpr std::uint32_t kRepairedRetries = 6;
constexpr std::uint32_t kGiveUpAfter = 7;
constexpr std::uint32_t kRestartAfterFailures = 4;

// min(3 * 2^min(f, 10), 60).
std::uint64_t back_off_seconds(std::uint32_t failures_before) {
  // The shift is capped at 10 so that a large count cannot shift past the width of the number.
  // Waits run 3, 6, 12, 24, 48 and then 60 seconds: five earlier failures give 3 << 5 = 96, cut to
  // 60.
  const std::uint64_t doubled = std::uint64_t{3} << std::min<std::uint32_t>(failures_before, 10);
  return std::min<std::uint64_t>(doubled, 60);
}

RetryDecision back_off(RetryState& state) {
  const std::uint32_t before = state.failures;
  state.failures += 1;
  // The wait uses the count before this failure, the give-up flag the count after it, so the flag
  // is first set on the eighth failure.
  return RetryDecision{RetryDecision::Action::BackOff, back_off_seconds(before),
                       state.failures > kGiveUpAfter};
}

RetryDecision decide(RetryDecision::Action action) { return RetryDecision{action, 0, false}; }

bool holds_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

bool is_structure_complaint(std::string_view lower) {
  return holds_any(lower, {"assistant messages at the end", "consecutive"});
}

// The word "image" alone is not enough, since an error may mention images for other reasons; it
// needs one of the format phrases beside it.
bool is_image_complaint(std::string_view lower) {
  const bool image = lower.find("image") != lower.npos &&
                     holds_any(lower, {"decode", "invalid format", "invalid image", "unsupported",
                                       "not support", "only supported"});
  const bool vision = lower.find("vision") != lower.npos && lower.find("not support") != lower.npos;
  return image || vision;
}

bool is_context_overflow(std::string_view lower) {
  return holds_any(lower, {"prompt is too long", "too long", "exceeds context", "context length",
                           "input is too long", "context window"});
}

ModelFailure classify_client_error(std::string_view lower, std::vector<Message>& conversation) {
  if (is_structure_complaint(lower)) {
    const std::size_t before = conversation.size();
    merge_trailing_assistants(conversation);
    // Only a merge that shortened the conversation counts as a repair; otherwise the same request
    // would be sent again and the image check below still gets its chance.
    if (conversation.size() != before) {
      return {ModelFailureKind::client_error_repaired, std::string(kStructureRepair)};
    }
  }
  if (is_image_complaint(lower) &&
      remove_images_with_note(conversation, conversation.size(), kImageNote) > 0) {
    return {ModelFailureKind::client_error_repaired, std::string(kImageRepair)};
  }
  return {ModelFailureKind::client_error, std::nullopt};
}

}  // namespace

RetryDecision retry_decision(RetryState& state, ModelFailureKind kind) {
  using Action = RetryDecision::Action;
  switch (kind) {
    case ModelFailureKind::client_error:
      return decide(Action::StopTurn);
    case ModelFailureKind::client_error_repaired:
      state.failures += 1;
      // From a count of zero, five repaired failures are retried at once and the sixth stops the
      // turn.
      return decide(state.failures < kRepairedRetries ? Action::RetryNow : Action::StopTurn);
    case ModelFailureKind::context_overflow:
      // Compaction changes the request, so the earlier failures no longer count against it.
      state.failures = 0;
      return decide(Action::CompactAndRetry);
    case ModelFailureKind::server_error: {
      const std::uint32_t n = state.failures + 1;
      // Once no restart is left to try (or the engine cannot be restarted
      // and the failures go on), the eighth 500 in a row ends the turn, as
      // the back-off does: retrying a server that keeps failing only burns
      // the turn's requests.
      if (n > kGiveUpAfter) {
        state.failures = n;
        return RetryDecision{Action::BackOff, 0, true};
      }
      // With restarts left, the first 500 waits 3 seconds, the second and third go to recovery,
      // and the fourth asks for a restart.
      if (state.restarts < kMaxEngineRestarts && n >= kRestartAfterFailures) {
        state.failures = n;
        return decide(Action::RestartEngine);
      }
      if (n >= 2) {
        state.failures = n;
        return decide(Action::ServerErrorRecovery);
      }
      return back_off(state);
    }
    case ModelFailureKind::engine_unreachable:
      if (state.engine_not_ours) return decide(Action::StopTurn);
      return back_off(state);
    case ModelFailureKind::other:
      return back_off(state);
  }
  return decide(Action::StopTurn);
}

std::uint32_t note_engine_restart(RetryState& state) {
  const std::uint32_t before = state.failures;
  state.restarts += 1;
  state.failures = 0;
  return before;
}

ModelFailure classify_model_failure(const ModelError& error, std::vector<Message>& conversation) {
  const std::string lower = base::asciiLower(error.text());
  const auto* http = error.get_if<ModelError::Http>();
  if (http && http->status >= 400 && http->status <= 499) {
    return classify_client_error(lower, conversation);
  }
  // This comes before the status 500 check: a 500 whose text says "prompt is too long" needs a
  // shorter conversation, not an engine restart.
  if (is_context_overflow(lower)) return {ModelFailureKind::context_overflow, std::nullopt};
  if (http && http->status == 500) return {ModelFailureKind::server_error, std::nullopt};
  if (error.kind() == ModelErrorKind::NotReachable) {
    return {ModelFailureKind::engine_unreachable, std::nullopt};
  }
  return {ModelFailureKind::other, std::nullopt};
}

}  // namespace kavrik
