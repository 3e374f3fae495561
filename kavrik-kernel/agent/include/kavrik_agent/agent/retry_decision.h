#pragma once
// What the turn loop does after a failed model request: the failure is
// sorted into one of six kinds (a client error the loop could or could not
// repair, a context overflow, a server error 500, an engine that cannot be
// reached, anything else), and retry_decision maps the kind and the turn's
// retry state to one action: retry at once, stop the turn, compact and
// retry, restart the engine, recover from a server error (compact and
// inject a continue note), or back off for a while.
//
// Threading: plain values and functions, safe from any thread;
// classify_model_failure changes the conversation it is given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_error.h"

namespace kavrik {

// The kinds in their fixed numbering (0 to 5).
enum class ModelFailureKind : std::uint8_t {
  client_error = 0,
  client_error_repaired = 1,
  context_overflow = 2,
  server_error = 3,
  engine_unreachable = 4,
  other = 5,
};

// The retry bookkeeping of one turn.
struct RetryState {
  // Failed requests in a row; a success and a context overflow reset it.
  std::uint32_t failures = 0;
  // Engine restarts done this turn; only grows (at most three).
  std::uint32_t restarts = 0;
  // --no-start-engine: the engine is not kavrik's to start.
  bool engine_not_ours = false;
  friend bool operator==(const RetryState&, const RetryState&) = default;
};

struct RetryDecision {
  enum class Action {
    RetryNow,
    StopTurn,
    CompactAndRetry,
    RestartEngine,
    ServerErrorRecovery,
    BackOff,
  };
  Action action = Action::StopTurn;
  // BackOff only: the pause before the next request, and whether this was
  // the last failure the turn accepts.
  std::uint64_t delay_seconds = 0;
  bool give_up = false;
  friend bool operator==(const RetryDecision&, const RetryDecision&) = default;
};

// The most engine restarts one turn makes.
inline constexpr std::uint32_t kMaxEngineRestarts = 3;

// The action for a failure of the given kind; updates the failure count as
// the kind asks:
//   0 StopTurn;
//   1 failures+1, RetryNow while below 6, else StopTurn;
//   2 failures := 0, CompactAndRetry;
//   3 failures+1 = n: RestartEngine when restarts < 3 and n >= 4, else
//     ServerErrorRecovery when n >= 2, else BackOff;
//   4 StopTurn when the engine is not ours to start, else failures+1 and
//     BackOff;
//   5 failures+1, BackOff.
// A back-off waits min(3 * 2^min(f, 10), 60) seconds, f the count before
// the increase, and gives up when the new count is above 7.
RetryDecision retry_decision(RetryState& state, ModelFailureKind kind);

// Books an engine restart: one more restart, failures back to 0. Returns
// the failure count before the reset, which the restart's trace line shows.
std::uint32_t note_engine_restart(RetryState& state);

// A failed request sorted for retry_decision, with the name of the repair
// made to the conversation when there was one.
struct ModelFailure {
  ModelFailureKind kind = ModelFailureKind::other;
  std::optional<std::string> repair;
};

// Sorts a failed request (not a read time-out or a cancelled call, which
// the loop handles before). An HTTP status from 400 to 499 is a client
// error: a structure complaint ("assistant messages at the end",
// "consecutive") is repaired by merging trailing assistant messages when
// that changes the message count; an image complaint is repaired by
// removing the conversation's images, leaving kImageNote in their place.
// Other errors: a context overflow by its wording, a server error for
// HTTP 500, an unreachable engine, or other. Texts are compared without
// regard to ASCII case.
ModelFailure classify_model_failure(const ModelError& error, std::vector<Message>& conversation);

// The repair names the retry line shows.
inline constexpr std::string_view kStructureRepair =
    "conversation structure (consecutive assistant turns)";
inline constexpr std::string_view kImageRepair =
    "request (the server could not decode an attached image; removed it)";

}  // namespace kavrik
