// What the loop does with a reply: the kernel's reply handling (the checks
// of each call, the finish gates, the text endings) over this turn's state,
// with the agent's tool road, model, hooks and clients behind the turn
// services.
#include <algorithm>
#include <string>
#include <utility>

#include "kavrik_agent/agent/finish_gates.h"
#include "kavrik_agent/agent/reply_handling.h"
#include "kavrik_agent/guards/call_repair.h"
#include "kavrik_agent/guards/time_budget.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_conversation/sessions/ablation.h"
#include "kavrik_conversation/sessions/run_checkpoint.h"
#include "kavrik_tools/hooks/hook_runner.h"
#include "kavrik_tools/tools/tool_runner.h"
#include "kavrik_tools/web/search_client.h"
#include "turn_run.h"

namespace kavrik::detail {
namespace {

// The destinations the agent's web and MCP clients have contacted so far.
std::vector<EgressEntry> contacted_destinations(const Agent& agent) {
  // Stands in for the log of a client the agent does not have, so the merge needs no special case.
  const EgressLog empty;
  const EgressLog& web = agent.tools.web ? agent.tools.web->egress() : empty;
  const EgressLog& mcp = agent.mcp ? *agent.mcp->manifest->egress_log() : empty;
  return merge_new_entries(web, mcp);
}

// Carries out what the kernel's reply handling asks for, using this turn's agent, usage records
// and clock. It holds the run by reference and must not outlive it; handle_reply makes a new one
// for each reply.
class AgentTurnServices final : public TurnServices {
 public:
  explicit AgentTurnServices(TurnRun& run) : run_(run) {}

  ToolRun run_tool(std::string_view name, const base::Json& arguments) override {
    Agent& agent = run_.agent;
    // Taken before the call so that only destinations this tool adds are reported: with a before
    // and a, b after, just b is new. One contacted earlier in the agent's life is not listed
    // again.
    const std::vector<EgressEntry> before = contacted_destinations(agent);
    ToolResult result = kavrik::run_tool(agent.tools, name, arguments);
    ToolRun ran;
    ran.result = std::move(result.text);
    ran.outcome = result.outcome;
    // The violation is also kept on the agent, where it outlasts this result. It is copied from
    // ran because the tool's own result has just been moved from.
    if (result.child_violation) {
      ran.child_violation = std::move(result.child_violation);
      agent.child_violation = ran.child_violation;
    }
    ran.scope_notes = std::move(result.scope_notes);
    ran.found_nothing = result.found_nothing;
    ran.missing_argument = std::move(result.missing_argument);
    for (EgressEntry& entry : contacted_destinations(agent)) {
      if (std::find(before.begin(), before.end(), entry) == before.end()) {
        ran.new_destinations.push_back(std::move(entry));
      }
    }
    return ran;
  }

  std::optional<Message> ask_model(const std::vector<Message>& messages, std::string_view label,
                                   bool with_tools) override {
    // Any label other than the corrector's is booked as wrap-up. The phase goes back to the turn
    // before the reply is checked, so a failed call cannot leave later requests booked under the
    // wrong phase.
    run_.usage.set_phase(label == kPhaseCorrector ? kPhaseCorrector : kPhaseWrapUp);
    const std::vector<base::Json> no_tools;
    ChatResult reply = chat_logged(run_.usage, run_.agent.settings.model, messages,
                                   with_tools ? run_.tool_definitions() : no_tools, OnDelta{});
    run_.usage.set_phase(kPhaseTurn);
    // The caller learns only that no message came; the error itself is not passed on.
    if (!reply) return std::nullopt;
    return std::move(reply->message);
  }

  void dispatch_plan(std::vector<Message>& conversation) override {
    ask_dispatcher(run_, conversation);
  }

  HookResult run_stop_hook(bool already_blocked) override {
    const ToolContext& tools = run_.agent.tools;
    // Without hooks the default result is returned and nothing is run.
    if (tools.hooks.hooks.empty()) return {};
    return kavrik::run_stop_hook(tools.hooks, already_blocked, tools.hook_options);
  }

  // The run checkpoint is kept under every policy, so that any run can be
  // resumed and a sub-agent leaves its work for the parent's summary; the
  // profile's checkpoint switch governs only the circling checkpoint.
  void save_checkpoint(const std::vector<Message>& conversation) override {
    // An empty path means that no checkpoint is written for this agent.
    if (!run_.agent.checkpoint_path.empty()) {
      run_.agent.checkpoint_writer.save(run_.agent.checkpoint_path, conversation);
    }
  }

  void flush_usage() override { run_.emit_usage(run_.usage.take_records()); }

  double elapsed_seconds() override { return run_.seconds_since_start(); }

 private:
  TurnRun& run_;
};

// A question turn takes precedence over the intent, and a follow-up counts only where the profile
// routes by intent. Everything else is a task.
TurnMode turn_mode(const TurnRun& run) {
  if (run.question_turn) return TurnMode::question;
  if (run.profile.intent_routing && run.intent && run.intent->acted_on == Intent::follow_up) {
    return TurnMode::follow_up;
  }
  return TurnMode::task;
}

// Built anew for each reply, so it reflects the run as it stands at that moment. An ablation word
// switches the matching feature off.
ReplySettings reply_settings(const TurnRun& run) {
  const Agent& agent = run.agent;
  const std::vector<std::string>& words = agent.settings.ablations;
  ReplySettings settings;
  settings.profile = run.profile;
  // Clears the gates in the copied profile only; the run's own profile stays as it is.
  if (!run.finish_gate || run.question_turn) settings.profile.finish_gates = FinishGateSet{};
  settings.anti_loop = run.anti_loop;
  settings.salvage = !ablation_covers(words, "salvage");
  settings.corrector = !ablation_covers(words, "corrector");
  settings.checkpoint = run.checkpoint;
  settings.claims_hold = run.claims_hold;
  settings.plan_hold = !ablation_covers(words, "plan_hold");
  settings.verify_feedback = !ablation_covers(words, "verify_feedback");
  settings.finish_gate = run.finish_gate;
  settings.finish_rescue = agent.settings.profile.finish_prose_rescue;
  settings.workdir = agent.tools.workdir;
  settings.plan_folder = run.state_dir();
  settings.max_iterations = agent.settings.max_iterations;
  // The setting is signed, and a negative value cast to unsigned would become a huge limit, so
  // only positive values are passed on.
  if (agent.settings.num_predict > 0) {
    settings.num_predict = static_cast<std::uint64_t>(agent.settings.num_predict);
  }
  // Zero stands for a turn without a time budget.
  settings.budget_seconds = run.budget_seconds.value_or(0);
  settings.stored_elapsed = run.elapsed_before;
  settings.elapsed_sidecar = run.checkpoint_files.meta;
  settings.host_tools = agent.host_tools.names;
  return settings;
}

}  // namespace

// Turns the kernel's verdict on a reply into the loop's terms: nothing means another request, a
// TurnEnd means the turn is over.
std::optional<TurnEnd> handle_reply(TurnRun& run, ChatReply reply) {
  // Created with the first reply and kept for the whole turn, so a user message added later, such
  // as a continue note, does not replace the text it started from.
  if (!run.reply_state) {
    run.reply_state.emplace(turn_mode(run), last_user_text(run.conversation), run.anti_loop);
  }
  ReplyTurnState& state = *run.reply_state;
  state.iteration = run.request_number;
  // Copied for each reply, because the loop refreshes the tool definitions between requests.
  state.offered = *run.offered;
  const ReplySettings settings = reply_settings(run);
  AgentTurnServices services(run);
  ReplyEnv env{services, run.sink(), run.agent.tool_face, settings};
  TurnStep step = kavrik::handle_reply(env, state, run.conversation, std::move(reply));
  // Only ever switched on here, so a later reply cannot take the wrap-up back.
  if (state.question.wrap_up()) run.wrap_up = true;
  switch (step.kind) {
    case TurnStep::Kind::next_iteration:
      return std::nullopt;
    case TurnStep::Kind::end_turn:
      return TurnEnd{std::move(step.status), std::nullopt};
    case TurnStep::Kind::fail_turn:
      break;
  }
  // Reached by a failed turn only; with the error set, finish_turn returns it to the caller.
  return TurnEnd{std::nullopt, std::move(step.error)};
}

}  // namespace kavrik::detail
