#pragma once
// The state of one running turn and the steps of the turn loop that share
// it: the set-up, the model request of an iteration, the handling of a
// reply and the common exit. run_agent_turn strings them together.
//
// Threading: a TurnRun lives on the thread that runs the turn and is
// dropped when the turn ends.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/checkpoint_files.h"
#include "kavrik_agent/agent/reply_handling.h"
#include "kavrik_agent/agent/retry_decision.h"
#include "kavrik_agent/agent/tool_offer.h"
#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_agent/decider/intent_decision.h"
#include "kavrik_agent/guards/turn_profile.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/chat/model_call_log.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/sessions/request_digest.h"
#include "kavrik_tools/tool_base/tool_face.h"
#include "kavrik_tools/tools/host_tools.h"
#include "kavrik_tools/tools/todo_item.h"

namespace kavrik::detail {

// How a turn ends: a status word for the session's meta ("done",
// "max-iter", "timeout" or none, which finish_turn settles) and, for the few exits that fail, the
// error returned after the conversation was saved.
inline constexpr std::string_view kStatusDone = "done";
inline constexpr std::string_view kStatusIterationCap = "max-iter";
inline constexpr std::string_view kStatusTimeout = "timeout";
// A turn that was stopped or failed before it ended the task.
inline constexpr std::string_view kStatusInterrupted = "interrupted";

struct TurnEnd {
  std::optional<std::string> status;
  std::optional<KernelError> error;
};

struct TurnRun {
  TurnRun(Agent& agent, std::vector<Message> conversation, std::optional<std::string> session);

  Agent& agent;
  std::vector<Message> conversation;
  std::optional<std::string> session;

  // Model requests made so far.
  std::uint64_t iteration = 0;
  // The number of the current iteration's request: the coming one before
  // the call, the one just made after it. Trace lines carry it.
  std::uint64_t request_number = 1;
  ModelCallLog usage;
  RetryState retry;
  // The digest of the latest request; at set-up the previous turn's.
  std::optional<RequestDigest> previous_digest;
  bool digest_from_previous_turn = false;
  std::uint8_t last_level = 0;
  std::vector<TodoItem> plan;

  TurnProfile profile;
  // The policy the session last ran under, when known.
  std::optional<std::string> session_policy;
  std::optional<IntentDecision> intent;
  bool question_turn = false;
  ToolCategorySet categories;
  // The offer of the next request, and its names (shared with the
  // availability check installed in the tool context).
  std::shared_ptr<const ToolOffer> offer = empty_tool_offer();
  std::shared_ptr<std::vector<std::string>> offered = std::make_shared<std::vector<std::string>>();
  // Set by the question guard: the next iteration ends the turn.
  bool wrap_up = false;
  // What reply handling keeps for the turn; made at the first reply.
  std::optional<ReplyTurnState> reply_state;

  // Interventions read once per turn.
  bool finish_gate = true;
  bool claims_hold = false;
  bool checkpoint = false;
  bool session_face = true;
  bool flat_prefill = true;
  bool reattribute = true;
  bool anti_loop = true;

  // The checkpoint and the files that go with it (set-up).
  CheckpointFiles checkpoint_files;
  std::optional<double> budget_seconds;
  double elapsed_before = 0;
  std::chrono::steady_clock::time_point started;
  bool ledger_announced = false;
  // The size estimate of the latest request, in tokens.
  std::uint64_t last_estimate = 0;
  // Calls of the dispatcher in this run: the set-up's and at most one after
  // a stale-plan reminder.
  std::uint32_t dispatch_calls = 0;

  const TurnEventSink& sink() const { return agent.sink; }
  const std::vector<base::Json>& tool_definitions() const { return *offer->definitions; }
  // Hands each usage record to the host as a Usage event of this iteration.
  void emit_usage(std::vector<ModelCallRecord> records) const;
  void line(std::string text) const { emit_line(agent.sink, std::move(text)); }
  // "[{iteration}] " for lines about the coming request or the latest one.
  std::string tag() const;
  double context_size() const;
  float sleep_scale() const { return agent.settings.sleep_scale; }
  // The work folder of the plan and queued images.
  std::filesystem::path state_dir() const;
  // Seconds on the agent's clock since the turn started.
  double seconds_since_start() const;
};

// The later set-up steps, in their order (turn_setup_tools.cpp).
void decide_turn_kind(TurnRun& run);
void rebuild_system_prompt(TurnRun& run);
void choose_tool_offer(TurnRun& run);
void note_host_mentions(TurnRun& run);
void dispatch_to_sub_agents(TurnRun& run);
// Hands the plan to the dispatcher when the turn may still dispatch (its
// profile allows it, a task turn, fewer than two calls in this run);
// `conversation` is replaced by the one it returns.
void ask_dispatcher(TurnRun& run, std::vector<Message>& conversation);
void set_tool_switches(TurnRun& run);
void install_scope(TurnRun& run);
void start_budget(TurnRun& run, std::optional<double> budget);
void install_availability_check(TurnRun& run);
// Makes `definitions` (or `offer`) the offer of the next request.
void set_tool_offer(TurnRun& run, std::vector<base::Json> definitions);
void set_tool_offer(TurnRun& run, std::shared_ptr<const ToolOffer> offer);

// The set-up steps in their order. Returns an end when the turn must end
// before its first request (an iteration cap of 0).
std::optional<TurnEnd> set_up_turn(TurnRun& run, std::optional<double> budget);

// One iteration's request: the checks before it, the model call and what a
// failure leads to. Returns the reply to handle, or an end, or neither when
// the iteration is over without a reply (a retry).
struct RequestOutcome {
  std::optional<ChatReply> reply;
  std::optional<TurnEnd> end;
};
RequestOutcome request_model(TurnRun& run);

// A failed model call: the cancel and time-out exits, then the action of
// the retry table (turn_failure.cpp). Returns an end, or none to go on
// with the next iteration.
std::optional<TurnEnd> handle_failed_request(TurnRun& run, const ModelError& error);

// The bookkeeping of a successful reply: failures reset, usage events,
// the context and timing lines, post-reply compaction.
void note_successful_reply(TurnRun& run, const ChatReply& reply);
void compact_after_reply(TurnRun& run, double used);

// Compacts the conversation at `level` with the plan snapshot and the
// files ledger as asked; the level becomes the last one.
void compact_turn(TurnRun& run, std::uint8_t level, bool with_plan, bool with_ledger);

// What a reply leads to: another iteration (none) or the end of the turn.
std::optional<TurnEnd> handle_reply(TurnRun& run, ChatReply reply);

// The definitions of the next request (the face's collected ones, with the
// session's kept names and the host tools when the session face is on).
void refresh_tool_definitions(TurnRun& run);

// The common exit: usage flushed, session saved, the saved line; returns
// the conversation or the exit's error.
tl::expected<std::vector<Message>, KernelError> finish_turn(TurnRun& run, TurnEnd end);

// The iteration-cap exit.
TurnEnd iteration_cap_end(TurnRun& run);

}  // namespace kavrik::detail
