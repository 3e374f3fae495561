// The first half of a turn's set-up: the session name, host tools, egress,
// the turn profile, the lines that tell the host how the turn runs, the
// previous request digest, the plan and the interventions read once.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "agent/turn_run.h"
#include "kavrik_agent/guards/call_repair.h"
#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_conversation/chat/model_names.h"
#include "kavrik_conversation/config/model_profile.h"
#include "kavrik_conversation/sessions/ablation.h"
#include "kavrik_conversation/sessions/request_digest.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_conversation/text/text_helpers.h"
#include "kavrik_tools/hooks/hook_runner.h"
#include "kavrik_tools/mcp/mcp_tool_caller.h"
#include "kavrik_tools/tools/host_tool_selection.h"
#include "kavrik_tools/tools/mcp_tool_source.h"
#include "kavrik_tools/tools/todo_plan.h"
#include "kavrik_tools/web/search_client.h"

namespace kavrik::detail {
namespace {

// The tool context's MCP caller over the agent's current servers: a host
// may have put the servers of its session in place since the agent was
// built, and a call must reach those.
void rebuild_tool_context(TurnRun& run) {
  Agent& agent = run.agent;
  // Without MCP servers the tool context keeps the caller it had.
  if (agent.mcp) agent.tools.mcp = std::make_shared<SetupMcpToolCaller>(agent.mcp);
}

// Renewed in each set-up from the agent's current servers; without any, the list is emptied, so
// tools of an earlier turn do not linger.
void set_up_host_tools(TurnRun& run) {
  Agent& agent = run.agent;
  agent.host_tools =
      agent.mcp ? host_tool_definitions(*setup_tool_source(agent.mcp), agent.offline) : HostTools{};
}

void report_egress(TurnRun& run) {
  const Agent& agent = run.agent;
  // Takes the place of an absent source. It is a named local because the two references below may
  // be bound to it.
  const EgressLog empty;
  const EgressLog& web = agent.tools.web ? agent.tools.web->egress() : empty;
  const EgressLog& mcp = agent.mcp ? *agent.mcp->manifest->egress_log() : empty;
  std::vector<EgressEntry> destinations = merge_new_entries(web, mcp);
  if (destinations.empty()) return;
  run.line("[egress] " + join_with_details(destinations));
  // The line above has to be built first, since the event takes the list by move.
  emit_event(run.sink(), TurnEvent::Egress{std::move(destinations)});
}

void report_host_tools(const TurnRun& run) {
  const HostTools& host = run.agent.host_tools;
  if (host.names.empty()) return;
  run.line(fmt::format("[face] host tools: {} {}: {}", host.names.size(),
                       host.inlined ? "inlined" : "over the cap, by mcp_call",
                       fmt::join(host.names, ", ")));
}

// A child sandbox takes precedence over the configured policy. The policy read from the session
// does not alter the profile; report_policy compares the two.
void choose_profile(TurnRun& run) {
  const AgentEnvSettings& settings = run.agent.settings;
  run.profile = settings.child_sandbox ? child_turn_profile() : settings.policy.profile;
  if (run.session) {
    run.session_policy = read_session_policy(run.agent.sessions_dir, *run.session);
  }
}

void report_engine(TurnRun& run) {
  Agent& agent = run.agent;
  if (!agent.hooks.hooks.empty()) run.line("[hooks] " + hooks_summary(agent.hooks));
  if (!agent.engine_label.empty() && !agent.engine_announced) {
    run.line("[engine] " + agent.engine_label);
  }
  if (agent.engine_warned) return;
  if (auto warning = model_name_mismatch_note(agent.settings.model, agent.is_ollama)) {
    run.line("[engine] \u26A0\uFE0F " + *warning);
    // Kept on the agent, so the warning is not repeated in its later turns. While there is nothing
    // to warn of, the flag stays clear and the model name is checked again next turn.
    agent.engine_warned = true;
  }
}

void report_model_profile(const TurnRun& run) {
  const AgentEnvSettings& settings = run.agent.settings;
  // The outer test is for an unset option, the inner one for its value, so an explicit false reads
  // "off" and not "engine default".
  const std::string think = !settings.think ? "engine default" : *settings.think ? "on" : "off";
  const std::string temp =
      settings.temperature ? fmt::format("{}", *settings.temperature) : "engine default";
  std::string text =
      fmt::format("[profile] {} \u2192 {}: {} (think={} temp={})", settings.model,
                  settings.profile.source, describe_model_profile(settings.profile), think, temp);
  if (!settings.profile.note.empty()) text += ". Evidence: " + settings.profile.note;
  run.line(std::move(text));
}

// Words that name no switch are listed too, so a misspelt one shows up: alone it gives "off:
// nothing (not a switch, ignored: ...)".
void report_ablation(const TurnRun& run) {
  const std::vector<std::string>& words = run.agent.settings.ablations;
  if (words.empty()) return;
  const AblationSwitches switches = parse_ablation_switches(words);
  std::vector<std::string_view> off;
  for (Intervention intervention : switches.switched_off) {
    off.push_back(intervention_name(intervention));
  }
  std::string text = "[ablation] off: " + (off.empty() ? std::string("nothing")
                                                       : fmt::format("{}", fmt::join(off, ", ")));
  if (!switches.unknown.empty()) {
    text += fmt::format(" (not a switch, ignored: {})", fmt::join(switches.unknown, ", "));
  }
  run.line(std::move(text));
}

// Without a session or an earlier reply there is nothing to compare with, and no line is given.
// The "no request recorded" line therefore means that a reply exists but its digest could not be
// had.
void read_previous_digest(TurnRun& run) {
  if (!run.session || !has_assistant_message(run.conversation)) return;
  run.previous_digest = read_request_digest(run.agent.sessions_dir, *run.session);
  run.digest_from_previous_turn = run.previous_digest.has_value();
  if (!run.previous_digest) run.line("[prefix] no request recorded for the previous turn");
}

// Each word switches its intervention off. claims_hold and checkpoint also need the profile's
// consent, so choose_profile must have run before.
void read_interventions(TurnRun& run) {
  const std::vector<std::string>& words = run.agent.settings.ablations;
  run.finish_gate = !ablation_covers(words, "finish_gate");
  run.claims_hold = run.profile.text_ends_turn && !ablation_covers(words, "claims_hold");
  run.checkpoint = run.profile.checkpoint && !ablation_covers(words, "checkpoint");
  run.session_face = !ablation_covers(words, "session_face");
  run.flat_prefill = !ablation_covers(words, "flat_prefill");
  run.reattribute = !ablation_covers(words, "reattribute");
  run.anti_loop = !ablation_covers(words, "anti_loop");
}

void report_policy(const TurnRun& run) {
  const Agent& agent = run.agent;
  if (agent.settings.child_sandbox) {
    run.line(fmt::format("[child-mode] sandbox installed: tools={} workdir={}",
                         fmt::join(agent.tool_face.names, ","), agent.tools.workdir.string()));
  }
  // A change of policy between turns is only reported; the turn goes on under its own profile.
  if (run.session_policy && *run.session_policy != run.profile.name) {
    run.line(fmt::format("[policy] session {} ran under {}; this turn runs under {}", *run.session,
                         *run.session_policy, run.profile.name));
  }
  if (!(run.profile == turn_profile_for("unattended"))) {
    run.line(fmt::format("[policy] {} (context {} tokens)", describe_turn_profile(run.profile),
                         agent.settings.ctx));
  }
}

}  // namespace

// The backend and the clock are dereferenced here, so the agent must have both before a run is
// made. The run keeps a reference to the agent, which has to outlive it.
TurnRun::TurnRun(Agent& agent, std::vector<Message> conversation,
                 std::optional<std::string> session)
    : agent(agent),
      conversation(std::move(conversation)),
      session(std::move(session)),
      usage(*agent.backend),
      started(agent.tools.clock->steadyNow()) {}

std::string TurnRun::tag() const { return fmt::format("[{}] ", request_number); }

// `iteration` is the count of requests made, so records emitted after the first call carry 1. The
// records are moved out of the by-value parameter.
void TurnRun::emit_usage(std::vector<ModelCallRecord> records) const {
  for (ModelCallRecord& record : records) {
    emit_event(agent.sink, TurnEvent::Usage{std::move(record), iteration, agent.settings.ctx});
  }
}

double TurnRun::context_size() const { return static_cast<double>(agent.settings.ctx); }

std::filesystem::path TurnRun::state_dir() const {
  return agent.settings.state_dir ? *agent.settings.state_dir : agent.tools.workdir;
}

// Both ends come from the agent's steady clock, so setting the wall clock does not shift the
// result. Time used by earlier runs is not included; elapsed_before holds that.
double TurnRun::seconds_since_start() const {
  const auto span = agent.tools.clock->steadyNow() - started;
  return std::chrono::duration<double>(span).count();
}

// The order carries dependencies. Host tools are renewed before they are reported or offered, the
// profile is chosen before the interventions that need it, and the checkpoint files are known
// before start_budget reads their meta. The turn kind is decided before the prompt, the offer, the
// dispatcher and the scope, which branch on question_turn.
std::optional<TurnEnd> set_up_turn(TurnRun& run, std::optional<double> budget) {
  // A run without a session leaves the agent's session name as it was.
  if (run.session) run.agent.session_name = run.session;
  rebuild_tool_context(run);
  set_up_host_tools(run);
  report_egress(run);
  report_host_tools(run);
  run.checkpoint_files = checkpoint_files(run.agent.settings.workdir, run.agent.checkpoint_path);
  choose_profile(run);
  read_interventions(run);
  report_engine(run);
  report_model_profile(run);
  report_ablation(run);
  run.retry.engine_not_ours = run.agent.settings.no_start_engine;
  read_previous_digest(run);
  run.plan = load_todo(run.state_dir());
  report_policy(run);
  decide_turn_kind(run);
  rebuild_system_prompt(run);
  choose_tool_offer(run);
  // Comes after the tool offer, so the note it may add is not among the texts this turn's tool
  // categories are read from.
  note_host_mentions(run);
  dispatch_to_sub_agents(run);
  set_tool_switches(run);
  install_scope(run);
  start_budget(run, budget);
  install_availability_check(run);
  // Tested last, so with a cap of 0 the set-up lines have still been given and the dispatcher may
  // already have been called.
  if (run.agent.settings.max_iterations == 0) return iteration_cap_end(run);
  return std::nullopt;
}

}  // namespace kavrik::detail
