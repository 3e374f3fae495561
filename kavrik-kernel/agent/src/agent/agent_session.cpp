/*
 * Runs conversations with one agent: it opens a session, holds the message list between turns and
 * passes events on to the host. Opening checks the engine, builds the agent, clears old
 * temporaries and, for a named session, attaches a log. A caller then sets a conversation for a
 * chat or a task, and each turn hands that list to the turn runner and stores the list that comes
 * back. Interruption goes through the agent's shared cancel flag, not through the conversation.
 */
#include "kavrik_agent/agent/agent_session.h"

#include <atomic>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "kavrik_agent/agent/opening_prompt.h"
#include "kavrik_agent/agent/turn_loop.h"
#include "kavrik_agent/decider/decider_mode.h"
#include "kavrik_conversation/config/agent_home.h"
#include "kavrik_conversation/ollama/ollama_server.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_tools/tools/todo_plan.h"

namespace kavrik {
namespace {

constexpr std::string_view kEngineNotStarted =
    "the Ollama engine is not running and could not be started: start it with `ollama serve` "
    "(or point OLLAMA_HOST at a running one), then retry";

// The engine check writes whole lines to a stream; the session hands each
// one to the sink as a trace line.
bool check_engine(const EnvLookup& env, const Config& config, const TurnEventSink& sink) {
  std::ostringstream warnings;
  const bool ready = ensure_engine_ready(env, config, warnings);
  std::string_view rest = warnings.view();
  while (!rest.empty()) {
    // Without a closing newline the remainder counts as the last line: substr takes everything up
    // to the end and the loop then stops.
    const std::size_t end = rest.find('\n');
    emit_line(sink, std::string(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ready;
}

std::optional<std::string> decider_text(const AgentEnvSettings& settings, const Config& config) {
  if (settings.child_sandbox || !settings.policy.decider_line) return std::nullopt;
  return describe_decider_mode(config.decider);
}

// Tools and policy each hold a list and the two must match. The copy has to come first, since the
// second assignment moves the source away.
void install_skills(Agent& agent, std::vector<Skill> skills) {
  agent.tools.builtin_skills = skills;
  agent.settings.policy.skills = std::move(skills);
}

}  // namespace

// Without a log the host's sink is returned unwrapped. Otherwise the returned sink shares
// ownership of the log, keeping it alive as long as the sink exists. Logging comes before
// forwarding because the event is moved into `next`.
TurnEventSink with_session_log(std::shared_ptr<SessionLog> log, TurnEventSink next) {
  if (!log) return next;
  return [log = std::move(log), next = std::move(next)](TurnEvent event) {
    if (const auto* line = std::get_if<TurnEvent::Line>(&event.value)) {
      log_trace_line(*log, line->text);
    } else if (const auto* error = std::get_if<TurnEvent::Error>(&event.value)) {
      log_error_event(*log, error->text);
    }
    if (next) next(std::move(event));
  };
}

AgentSession::AgentSession(Agent agent, std::optional<std::string> name,
                           std::filesystem::path sessions_folder, EnvLookup env,
                           TurnRunner run_turn)
    : agent_(std::move(agent)),
      name_(std::move(name)),
      sessions_folder_(std::move(sessions_folder)),
      env_(std::move(env)),
      run_turn_(std::move(run_turn)) {}

AgentSession::~AgentSession() = default;

tl::expected<std::unique_ptr<AgentSession>, KernelError> AgentSession::open(
    AgentSessionRequest request, const Config& config, const EnvLookup& env,
    SessionLogRegistry& logs) {
  if (!check_engine(env, config, request.sink)) {
    return tl::unexpected(KernelError::Ollama{std::string(kEngineNotStarted)});
  }
  // Worked out ahead of open_for_turn, which takes the request and moves its settings into the
  // agent.
  const std::optional<std::string> decider = decider_text(request.settings, config);
  auto opened = open_for_turn(std::move(request), config, env);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  std::unique_ptr<AgentSession> session = std::move(*opened);
  Agent& agent = session->agent_;
  // Atomic writes of a process killed mid-write leave their temporaries.
  const auto now = std::filesystem::file_time_type::clock::now();
  remove_stale_write_leftovers(session->sessions_folder_, now);
  if (!agent.checkpoint_path.empty()) {
    // Only those of the checkpoint and its sidecar (".agent_state.…"): the
    // rest of the work folder is the user's.
    remove_stale_write_leftovers(agent.checkpoint_path.parent_path(), now,
                                 agent.checkpoint_path.stem().native() + ".");
  }
  if (decider) emit_line(agent.sink, "[decider] " + *decider);
  emit_line(agent.sink, "[engine] " + agent.engine_line);
  agent.engine_announced = true;
  // A session without a name gets no log and keeps its events on the host's sink alone.
  if (session->name_) {
    session->log_ = open_session_log(logs, session->sessions_folder_, *session->name_,
                                     env("AGENT_SESSION_LOG"));
    if (session->log_) logs.forward_warnings();
  }
  // The sink is rebuilt now that log_ is set, and around the host's own sink rather than
  // agent.sink, so wrappers cannot stack. The decider and engine lines above went out earlier and
  // are therefore not in the session log.
  session->install_sink(session->host_sink_);
  return session;
}

// The shorter way in, without the engine check, the clean-up of temporaries, the announcements or
// the log. A request that brings no turn runner gets run_agent_turn.
tl::expected<std::unique_ptr<AgentSession>, KernelError> AgentSession::open_for_turn(
    AgentSessionRequest request, const Config& config, const EnvLookup& env) {
  auto built = build_agent(std::move(request.settings), config, env);
  if (!built) return tl::unexpected(std::move(built.error()));
  TurnRunner run_turn = request.run_turn ? std::move(request.run_turn) : TurnRunner(run_agent_turn);
  std::unique_ptr<AgentSession> session(new AgentSession(std::move(*built), std::move(request.name),
                                                         agent_home_dir(env) / "sessions", env,
                                                         std::move(run_turn)));
  install_skills(session->agent_, std::move(request.skills));
  session->install_sink(std::move(request.sink));
  return session;
}

void AgentSession::install_sink(TurnEventSink sink) {
  host_sink_ = sink;
  agent_.sink = with_session_log(log_, std::move(sink));
}

// Only raises the flag that the backend, the tools and the dispatch state also hold. It stays
// raised until clear_interrupt lowers it; run_turn here does not reset it. The release store pairs
// with the acquire load in interrupted.
void AgentSession::interrupt() { agent_.cancel->store(true, std::memory_order_release); }

void AgentSession::clear_interrupt() { agent_.cancel->store(false, std::memory_order_release); }

bool AgentSession::interrupted() const { return agent_.cancel->load(std::memory_order_acquire); }

std::vector<Message> AgentSession::opening_messages(const std::string& task) {
  return kavrik::opening_messages(agent_, task, env_);
}

std::optional<std::vector<Message>> AgentSession::stored_messages() const {
  if (!name_) return std::nullopt;
  return load_session_messages(sessions_folder_, *name_);
}

void AgentSession::set_conversation(std::vector<Message> conversation) {
  conversation_ = std::move(conversation);
}

// A stored conversation is resumed as it is; an unnamed session has none to resume.
void AgentSession::set_chat_conversation() {
  std::optional<std::vector<Message>> conversation = stored_messages();
  if (!conversation) {
    conversation = opening_messages("");
    // Drops the closing message made for the empty task, so that send can append the user's first
    // real one.
    conversation->pop_back();
  }
  set_conversation(std::move(*conversation));
}

void AgentSession::set_task_conversation(std::vector<Message> conversation) {
  if (conversation.size() == 2) remove_todo(state_folder());
  conversation_ = std::move(conversation);
}

std::filesystem::path AgentSession::state_folder() const { return agent_.tools.launch_dir; }

// The exchange leaves a definite empty list behind, which a plain move would not promise.
std::vector<Message> AgentSession::take_conversation() { return std::exchange(conversation_, {}); }

// The runner's result replaces the conversation only on success; an error is returned before the
// assignment.
tl::expected<void, KernelError> AgentSession::run_turn(std::optional<double> time_budget_secs) {
  auto done = run_turn_(agent_, conversation_, name_, time_budget_secs);
  if (!done) return tl::unexpected(std::move(done.error()));
  conversation_ = std::move(*done);
  return {};
}

tl::expected<void, KernelError> AgentSession::run_task(std::vector<Message> conversation,
                                                       const std::optional<ChosenBudget>& budget) {
  set_task_conversation(std::move(conversation));
  std::optional<double> budget_secs;
  // The budget is chosen in minutes and the runner takes seconds: 2.5 minutes become 150. Without
  // a chosen budget the runner receives none.
  if (budget) budget_secs = budget->minutes * 60.0;
  return run_turn(budget_secs);
}

tl::expected<void, KernelError> AgentSession::send(std::string message,
                                                   std::optional<double> time_budget_secs) {
  // The message joins the stored list first because run_turn passes the runner that list and no
  // separate message.
  conversation_.push_back(Message::user(std::move(message)));
  return run_turn(time_budget_secs);
}

}  // namespace kavrik
