// The second half of a turn's set-up: the kind of turn, the system prompt,
// the tool offer, host mentions, the tool switches, the scope gate, the
// time budget and the availability check of tool names.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/turn_run.h"
#include "kavrik_agent/agent/opening_prompt.h"
#include "kavrik_agent/agent/parallel_dispatch.h"
#include "kavrik_agent/agent/reply_handling.h"
#include "kavrik_agent/agent/system_prompt.h"
#include "kavrik_agent/agent/tool_availability.h"
#include "kavrik_agent/guards/intent.h"
#include "kavrik_agent/guards/time_budget.h"
#include "kavrik_agent/history/history_queries.h"
#include "kavrik_conversation/chat/injected_notes.h"
#include "kavrik_conversation/sessions/ablation.h"
#include "kavrik_conversation/sessions/request_digest.h"
#include "kavrik_conversation/text/path_helpers.h"
#include "kavrik_tools/safety/safety_gate.h"
#include "kavrik_tools/scope/request_scope.h"
#include "kavrik_tools/tools/host_tool_selection.h"
#include "kavrik_tools/tools/mcp_tool_source.h"

namespace kavrik::detail {
namespace {

// Settles what the model is told in a turn and which tools it may call. decide_turn_kind sets
// question_turn, on which the prompt, the offer, the dispatcher and the scope gate depend, so it
// has to run before them. Tool definitions are gathered from the face, the MCP servers and the
// host, then put in place by set_tool_offer, which also updates the list of names that the
// availability check reads while tools are called.
std::string_view identity_word(PromptIdentity::Kind kind) {
  switch (kind) {
    case PromptIdentity::Kind::task:
      return "task";
    case PromptIdentity::Kind::chat:
      return "chat";
    case PromptIdentity::Kind::child:
      return "child";
  }
  // Reached only by a value outside the listed kinds.
  return "task";
}

PromptInputs prompt_inputs(const TurnRun& run, const std::optional<std::string>& old_prompt) {
  PromptInputs inputs = agent_prompt_inputs(run.agent, process_env());
  // The session context is carried over from the prompt being replaced, as it would otherwise be
  // lost in the rebuild.
  if (old_prompt) inputs.session_context = extract_session_context(*old_prompt);
  return inputs;
}

using CategoryWords = std::set<std::string>;

std::string category_list(const CategoryWords& words) {
  return fmt::format("{}", fmt::join(words, ","));
}

// The order of the arguments matters: {files, web} minus {code, files} gives {web}.
// std::set_difference needs sorted ranges, which std::set provides.
CategoryWords category_difference(const CategoryWords& a, const CategoryWords& b) {
  CategoryWords result;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(result, result.end()));
  return result;
}

// The MCP tools the categories call for and the host tools offered one by
// one (or mcp_call when they are over the cap).
void add_mcp_offer(TurnRun& run, std::vector<base::Json>& definitions) {
  Agent& agent = run.agent;
  if (agent.mcp) {
    // Reads run.categories, so a task turn must have set them before; a question turn gets here
    // without having done so.
    for (base::Json& spec : select_mcp_tools(*setup_tool_source(agent.mcp), run.categories,
                                             agent.tool_face.enabled, agent.offline)) {
      definitions.push_back(std::move(spec));
    }
  }
  const HostTools& host = agent.host_tools;
  if (host.names.empty()) return;
  if (host.inlined) {
    definitions.insert(definitions.end(), host.definitions.begin(), host.definitions.end());
    return;
  }
  // The definitions gathered so far are passed in so that mcp_call is not offered twice.
  for (base::Json& spec : mcp_call_definition_if_missing(agent.tool_face, definitions)) {
    definitions.push_back(std::move(spec));
  }
}

// Whether add_mcp_offer may add anything.
bool offers_mcp(const Agent& agent) { return agent.mcp || !agent.host_tools.names.empty(); }

}  // namespace

void decide_turn_kind(TurnRun& run) {
  if (!run.profile.classify_intent) return;
  Agent& agent = run.agent;
  IntentDecision decision = decide_intent(agent.decider, run.conversation, *agent.tools.clock);
  run.line("[decider] " + decider_trace_line(decision));
  // The trace line above is given in either case; the decision record is written only while the
  // decider is on.
  if (agent.decider.mode != DeciderMode::Off) {
    const std::string_view session = run.session ? std::string_view(*run.session) : kUnnamedSession;
    append_decision_line(
        agent.sessions_dir, session,
        decision_record_json(decision, agent.decider.mode, session, agent.tools.clock->now()));
  }
  // Without intent_routing the decision is kept and recorded, but the turn stays a task turn. It
  // is read here because the next line moves it away.
  if (run.profile.intent_routing) run.question_turn = decision.acted_on == Intent::question;
  run.intent = std::move(decision);
}

// A chat identity gets a new prompt each time, a task identity only once the conversation holds an
// assistant message, so a first task turn keeps its opening prompt. A child identity keeps its
// own.
void rebuild_system_prompt(TurnRun& run) {
  const PromptIdentity identity =
      run.question_turn ? PromptIdentity{PromptIdentity::Kind::chat, {}} : run.profile.identity;
  const bool rebuild =
      identity.kind == PromptIdentity::Kind::chat ||
      (identity.kind == PromptIdentity::Kind::task && has_assistant_message(run.conversation));
  if (!rebuild) return;
  std::vector<Message>& conversation = run.conversation;
  std::optional<std::string> old_prompt;
  if (!conversation.empty() && conversation.front().role == Role::System) {
    old_prompt = conversation.front().content;
  }
  // Must come before the loop below, which moves the messages that last_user_text reads.
  std::string prompt = build_system_prompt(identity, prompt_inputs(run, old_prompt), run.sink(),
                                           last_user_text(conversation));
  run.agent.session_started = true;
  if (old_prompt) run.line("[prompt] " + describe_prompt_change(*old_prompt, prompt));
  std::vector<Message> rebuilt;
  rebuilt.reserve(conversation.size() + 1);
  rebuilt.push_back(Message::system(std::move(prompt)));
  for (Message& message : conversation) {
    // System messages are dropped wherever they stand, leaving the new prompt as the only one:
    // system, user, system, assistant becomes new system, user, assistant.
    if (message.role != Role::System) rebuilt.push_back(std::move(message));
  }
  conversation = std::move(rebuilt);
  run.line(fmt::format("[prompt] {} prompt rebuilt for this turn", identity_word(identity.kind)));
}

// A question turn takes the face's definitions for the turn. A task turn takes the base offer for
// its categories or, with flat_prefill off, collects the definitions afresh. MCP and host tools
// are appended after these.
void choose_tool_offer(TurnRun& run) {
  ToolFace& face = run.agent.tool_face;
  if (run.question_turn) {
    std::vector<base::Json> definitions = tool_definitions_for_turn(face);
    add_mcp_offer(run, definitions);
    set_tool_offer(run, std::move(definitions));
    return;
  }
  const CategoryWords latest = task_tool_categories(last_user_text(run.conversation));
  CategoryWords turn = latest;
  if (run.session_face) {
    std::vector<std::string_view> earlier_texts = real_user_messages(run.conversation);
    // The last text is the current instruction, already covered by `latest`.
    if (!earlier_texts.empty()) earlier_texts.pop_back();
    CategoryWords earlier = run.agent.instruction_categories.of(earlier_texts);
    // `kept` and `added` serve the trace lines only, so erasing files and code hides them there
    // without taking them from the offer. With earlier {code, web} and latest {files}, kept is
    // {web}, added is {files} and the turn gets {code, files, web}.
    CategoryWords kept = category_difference(earlier, latest);
    kept.erase("files");
    kept.erase("code");
    const CategoryWords added = category_difference(latest, earlier);
    if (!kept.empty()) {
      run.line("[face] tools kept from earlier instructions: " + category_list(kept));
    }
    if (!added.empty()) run.line("[face] +" + category_list(added) + " from this instruction");
    // merge moves elements out of `earlier`, so both differences have to be taken before it.
    turn.merge(earlier);
  }
  run.categories = ToolCategorySet(turn.begin(), turn.end());
  if (!run.flat_prefill) {
    std::vector<base::Json> definitions = collect_tool_definitions(face);
    add_mcp_offer(run, definitions);
    set_tool_offer(run, std::move(definitions));
    return;
  }
  std::shared_ptr<const ToolOffer> base = run.agent.base_offers.base_offer(face, run.categories);
  if (!offers_mcp(run.agent)) {
    set_tool_offer(run, std::move(base));
    return;
  }
  // The base offer is shared and const, so its definitions are copied before anything is appended.
  std::vector<base::Json> definitions = *base->definitions;
  add_mcp_offer(run, definitions);
  set_tool_offer(run, std::move(definitions));
}

// Uses the categories chosen at set-up and does not read the instruction again, so a refresh picks
// up changes of the face.
void refresh_tool_definitions(TurnRun& run) {
  std::vector<base::Json> definitions = collect_tool_definitions(run.agent.tool_face);
  if (run.session_face) add_mcp_offer(run, definitions);
  set_tool_offer(run, std::move(definitions));
}

void set_tool_offer(TurnRun& run, std::vector<base::Json> definitions) {
  set_tool_offer(run, make_tool_offer(std::move(definitions)));
}

// The names are written into the existing vector, because the availability check shares it;
// pointing run.offered at a new vector would leave the check with the old names.
void set_tool_offer(TurnRun& run, std::shared_ptr<const ToolOffer> offer) {
  *run.offered = offer->names;
  run.offer = std::move(offer);
}

void note_host_mentions(TurnRun& run) {
  const auto mentions = find_host_mentions(run.agent.host_tools, last_user_text(run.conversation));
  if (mentions.empty()) return;
  std::vector<std::string_view> names;
  for (const auto& mention : mentions) names.push_back(mention.first);
  run.line(fmt::format("[host] mention: {}", fmt::join(names, ", ")));
  // The switch withholds only the note to the model; the host still sees the mention line.
  if (ablation_covers(run.agent.settings.ablations, "host_mention_note")) return;
  run.conversation.push_back(Message::user(format_host_automations(mentions)));
}

// The conversation is moved into the dispatcher and replaced by its result, which therefore has to
// be the whole conversation and not just additions. The caller may pass run.conversation itself.
void ask_dispatcher(TurnRun& run, std::vector<Message>& conversation) {
  constexpr std::uint32_t kMostDispatchCalls = 2;
  const Agent& agent = run.agent;
  if (!run.profile.dispatch || run.question_turn) return;
  if (run.dispatch_calls >= kMostDispatchCalls) return;
  // Counted before the call, so it uses up one of the two whatever comes back.
  ++run.dispatch_calls;
  conversation =
      plan_parallel_dispatch(std::move(conversation), agent.dispatch, agent.tools.workdir,
                             run.state_dir(), dispatch_events_to(run.sink()));
}

void dispatch_to_sub_agents(TurnRun& run) {
  if (dispatch_already_past(run.conversation)) return;
  ask_dispatcher(run, run.conversation);
}

// Both switches are written in each set-up, so an earlier turn's values do not carry over.
// path_rebase also needs the model profile to ask for it.
void set_tool_switches(TurnRun& run) {
  Agent& agent = run.agent;
  const std::vector<std::string>& words = agent.settings.ablations;
  agent.tools.path_rebase =
      agent.settings.profile.rebase_workdir_prefix && !ablation_covers(words, "path_rebase");
  agent.tools.edit_match = !ablation_covers(words, "edit_match");
}

void install_scope(TurnRun& run) {
  Agent& agent = run.agent;
  const ScopeGateMode mode = agent.settings.scope_gate;
  const bool active = run.profile.scope_gate && !run.question_turn &&
                      !ablation_covers(agent.settings.ablations, "scope_gate") &&
                      mode != ScopeGateMode::Off;
  std::optional<ScopeContext> scope;
  if (active) {
    RequestScope request = classify_request_scope(last_user_text(run.conversation));
    run.line(fmt::format("[scope] {} ({})", scope_log_line(request), to_word(mode)));
    scope = ScopeContext{std::move(request.request), request.scope_class};
  }
  // Called for inactive turns as well, then with no scope and active false, so the gate is told
  // either way.
  age_tracker_entries(agent.tools.gate, std::move(scope), active, mode);
}

// A budget passed in wins over the setting, even when it is then discarded as not finite. NaN or
// infinity means no budget, while a negative value becomes 0, a budget with nothing left.
void start_budget(TurnRun& run, std::optional<double> budget) {
  std::optional<double> seconds = budget ? budget : run.agent.settings.time_budget_secs;
  if (seconds && !std::isfinite(*seconds)) seconds.reset();
  if (seconds && *seconds < 0) seconds = 0.0;
  run.budget_seconds = seconds;
  if (!seconds) return;
  // Time from earlier runs is loaded only under a budget. With 5400 seconds used of 7200 the line
  // reads 90min used / 120min budget.
  run.elapsed_before = load_elapsed_seconds(run.checkpoint_files.meta);
  if (run.elapsed_before > 0) {
    run.line(fmt::format("[budget: resumed with {:.0f}min used / {:.0f}min budget]",
                         run.elapsed_before / 60, *seconds / 60));
  }
}

// The check is stored in the agent's tool context and can outlive the run. It shares ownership of
// the name list, but holds a plain pointer to the tool face, so the agent must stay where it is
// while the check is in use.
void install_availability_check(TurnRun& run) {
  const ToolFace* face = &run.agent.tool_face;
  std::shared_ptr<const std::vector<std::string>> offered = run.offered;
  run.agent.tools.availability_check = [face, offered](std::string_view name) {
    return unavailable_tool_answer(name, *face, *offered);
  };
}

}  // namespace kavrik::detail
