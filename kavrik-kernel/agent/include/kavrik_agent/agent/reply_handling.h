#pragma once
// What the turn loop does with one model reply: it reads the reply (a
// generation cut by the token limit, an empty body after reasoning, tool
// calls written as text, foreign tool names, calls whose arguments the
// limit cut off), records it, and then takes its tool calls one by one.
// Each call first passes the loop's own checks (an unknown or disabled
// tool, a truncated call, a call the corrector judged hopeless, an exact
// duplicate, the question guard), then runs, and its result goes into the
// conversation; after each call the anti-loop counters decide on nudges and
// on disabling tools. A `finish` call goes to the finish gates and a reply
// without calls to the text endings (agent/finish_gates.h).
//
// The loop hands in what it owns through small parts: the TurnServices
// (running a tool, an extra model request, the Stop hook, the checkpoint,
// the turn clock), the sink, the agent's tool face and the turn's settings.
// Everything that lives for one turn is in ReplyTurnState.
//
// Threading: use from the thread that runs the turn; the sink and the
// services are called on it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_agent/agent/corrector.h"
#include "kavrik_agent/agent/ladders.h"
#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_agent/agent/turn_tracker.h"
#include "kavrik_agent/guards/command_record.h"
#include "kavrik_agent/guards/edit_streak.h"
#include "kavrik_agent/guards/question_guard.h"
#include "kavrik_agent/guards/time_budget.h"
#include "kavrik_agent/guards/turn_profile.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/chat/model_backend.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/hooks/hook_runner.h"
#include "kavrik_tools/safety/safety_policy.h"
#include "kavrik_tools/tool_base/tool_face.h"
#include "kavrik_tools/tools/todo_item.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik {

// What running one call through the agent's tool road gave.
struct ToolRun {
  std::string result;
  // How the call ended (ran, refused by which gate, failed).
  ToolOutcome outcome = ToolOutcome::ok();
  // Network destinations contacted for the first time during the call.
  std::vector<EgressEntry> new_destinations;
  // Set when the call broke the sub-agent's sandbox seriously.
  std::optional<std::string> child_violation;
  // The notes the scope gate left during the call, in order.
  std::vector<std::string> scope_notes;
  // A web search that found nothing relevant.
  bool found_nothing = false;
  // The required argument whose absence stopped the call.
  std::optional<std::string> missing_argument;
};

// What the loop lends the reply handling for one turn.
class TurnServices {
 public:
  virtual ~TurnServices() = default;
  // Runs one call (canonical name, arguments as the model gave them).
  virtual ToolRun run_tool(std::string_view name, const base::Json& arguments) = 0;
  // One extra request to the turn's model, logged under `label`
  // ("corrector" with the turn's tool definitions, "wrap_up" without any).
  // nullopt when the request failed.
  virtual std::optional<Message> ask_model(const std::vector<Message>& messages,
                                           std::string_view label, bool with_tools) = 0;
  // The Stop hook; `already_blocked` tells whether it held the turn before.
  virtual HookResult run_stop_hook(bool already_blocked) = 0;
  // Writes the run checkpoint when its path is known (under every policy).
  virtual void save_checkpoint(const std::vector<Message>& conversation) = 0;
  // Emits the usage records of the model calls made so far.
  virtual void flush_usage() = 0;
  // Seconds since the turn started.
  virtual double elapsed_seconds() = 0;
  // Hands the plan to parallel dispatch once more (after a stale-plan
  // reminder); the conversation may gain the "[parallel-dispatch]"
  // summary. The agent's services decide whether the turn may still
  // dispatch; the default does nothing.
  virtual void dispatch_plan(std::vector<Message>& /*conversation*/) {}
};

// The turn's settings that reply handling reads.
struct ReplySettings {
  TurnProfile profile;
  // The interventions that can be switched off.
  bool anti_loop = true;
  // Leaked-call salvage ("salvage" and "kernel" not switched off).
  bool salvage = true;
  bool corrector = true;
  // The circling checkpoint (profile flag and "checkpoint" not off).
  bool checkpoint = false;
  bool claims_hold = false;
  bool plan_hold = true;
  bool verify_feedback = true;
  // The finish gates ("finish_gate" and "kernel" not switched off); off, a
  // finish call ends the turn at once.
  bool finish_gate = true;
  // The model profile lets a "finish:" line in prose count as a finish.
  bool finish_rescue = false;
  std::filesystem::path workdir;
  // The folder of the plan (todo.json); empty: the working directory.
  std::filesystem::path plan_folder;
  // Model requests per turn.
  std::uint64_t max_iterations = 0;
  // The generation limit the request carried, when known.
  std::optional<std::uint64_t> num_predict;
  // Time budget in seconds (0: none), the seconds stored before the turn,
  // and the file that keeps them.
  double budget_seconds = 0;
  double stored_elapsed = 0;
  std::filesystem::path elapsed_sidecar;
  // The turn's host tools (server.tool names).
  std::vector<std::string> host_tools;

  const std::filesystem::path& plan_dir() const {
    return plan_folder.empty() ? workdir : plan_folder;
  }
};

// The counters of the finish gates, per turn.
struct FinishGateCounters {
  std::uint32_t delivery = 0;
  std::uint32_t tests = 0;
  std::uint32_t claims = 0;
  std::uint32_t claimed_files = 0;
  std::uint32_t named_files = 0;
  std::uint32_t named_writes = 0;
  std::uint32_t plan_files = 0;
  std::uint32_t plan_sync = 0;
  bool re_read_done = false;
  bool stop_hook_blocked = false;
};

// The counters of replies without calls, per turn.
struct TextEndingCounters {
  std::uint32_t empty_streak = 0;
  std::uint32_t empty_total = 0;
  std::uint32_t resets = 0;
  bool follow_up_nudged = false;
  bool named_writes_held = false;
  // The plan and progress count at the last plan hold.
  std::optional<std::vector<TodoItem>> plan_at_hold;
  std::uint64_t progress_at_hold = 0;
};

// Everything reply handling keeps for one turn.
struct ReplyTurnState {
  // `instruction` is the turn's own request (last_user_text when the turn
  // starts); context resets restart from it.
  ReplyTurnState(TurnMode mode, std::string instruction, bool anti_loop);

  std::string instruction;
  QuestionGuard question;
  TurnTracker tracker;
  CorrectorMemo corrector;
  EditStreak edit_streak;
  ReplyLadder replies;
  FailureLadder failures;
  std::vector<CommandRecord> records;
  BudgetLevels budget_levels;
  // Set by the loop before each reply: the iteration number and the tool
  // names offered in its request.
  std::uint64_t iteration = 0;
  std::vector<std::string> offered;
  bool budget_burnt = false;
  std::uint32_t truncated_calls = 0;
  bool checkpoint_hold = false;
  std::uint32_t checkpoint_refusals = 0;
  std::uint32_t idle_nudges = 0;
  // Writing calls since the last todo call, and stale-plan reminders given.
  std::uint32_t writes_since_todo = 0;
  std::uint32_t stale_plan_reminders = 0;
  // Calls that changed something (the plan hold compares it).
  std::uint64_t progress_calls = 0;
  bool claims_held = false;
  FinishGateCounters gates;
  TextEndingCounters endings;
  // Set when a finish went through only because a gate had used up its
  // rejections while the deliverable it asked for is still missing: why
  // the turn did not deliver.
  std::optional<std::string> undelivered;
};

// What the loop does after a reply.
struct TurnStep {
  enum class Kind { next_iteration, end_turn, fail_turn };
  Kind kind = Kind::next_iteration;
  // end_turn: the exit's status word ("done", "max-iter"), if any.
  std::optional<std::string> status;
  // fail_turn: the error the turn returns.
  std::optional<KernelError> error;

  static TurnStep next() { return {}; }
  static TurnStep end(std::optional<std::string> status = std::nullopt) {
    return {Kind::end_turn, std::move(status), std::nullopt};
  }
  static TurnStep fail(KernelError error) {
    return {Kind::fail_turn, std::nullopt, std::move(error)};
  }
};

struct ReplyEnv {
  TurnServices& services;
  const TurnEventSink& sink;
  // The agent's tool face; disabled tools stay disabled for the session.
  ToolFace& face;
  const ReplySettings& settings;
};

// A call of a reply cut by the token limit that lacks required arguments.
struct TruncatedCall {
  std::string name;
  std::vector<std::string> missing;
};

// The reply as the calls are taken from it.
struct AnalysedReply {
  Message message;
  std::vector<TruncatedCall> truncated;
  std::optional<std::uint64_t> eval;
};

// Reads the reply: the burnt-budget and thinking lines, salvage of calls
// written as text, alias mapping and truncated calls. Emits its trace lines.
AnalysedReply analyse_reply(const ReplyEnv& env, ReplyTurnState& state, ChatReply reply);

// Handles one successful reply: analysis, recording, the checkpoint hold,
// the calls or the text ending.
TurnStep handle_reply(ReplyEnv& env, ReplyTurnState& state, std::vector<Message>& conversation,
                      ChatReply reply);

// The answer for a tool name the model may not call now: an invalid name, a
// disabled tool or one not offered this turn (dotted MCP names and finish pass).
std::optional<std::string> unavailable_tool_answer(std::string_view name, const ToolFace& face,
                                                   const std::vector<std::string>& offered);

// An assistant message with no text and exactly one call.
Message assistant_call_message(std::string name, base::Json arguments);

// For each call with missing required arguments, its name and those names.
std::vector<TruncatedCall> missing_arguments_of(const std::vector<ToolCall>& calls);

// Whether a call failed for the guards: its tool recorded an error or a
// refusal (each tool sets its own outcome, a shell command from its status).
bool tool_call_failed(const ToolOutcome& outcome);

// Replaces the current turn's part of the conversation by one user message:
// the messages before the turn's request (found by `instruction`, or as a
// message that begins with it and a reset note) stay, with the earlier
// turns of the session; without such a message only the leading system
// messages stay.
void reset_turn_context(std::vector<Message>& conversation, std::string_view instruction,
                        std::string text);

}  // namespace kavrik
