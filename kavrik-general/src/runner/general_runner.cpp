#include "kavrik_general/runner/general_runner.h"

#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <kavrik_agent/agent/run_steps.h>
#include <kavrik_agent/guards/turn_policy.h>
#include <kavrik_agent/hosting/hosted_turn.h>
#include <kavrik_agent/hosting/session_agent_factory.h>
#include <kavrik_agent/hosting/session_runtime.h>
#include <kavrik_agent/hosting/turn_channel.h>
#include <kavrik_conversation/config/agent_home.h>
#include <kavrik_conversation/sessions/session_files.h>
#include <kavrik_tools/skills/builtin_skills.h>
#include <kavrik_tools/tools/todo_plan.h>

#include "kavrik_general/events/loop_events.h"

namespace kavrik::general {
namespace {

constexpr const char* kSystemOverrideFile = "system_override.txt";
// The file in the work folder that records the person's message.
constexpr std::string_view kTaskInputFileName = "task_input.txt";

const base::Json* member(const base::Json& prefs, const char* key) {
  if (!prefs.is_object()) return nullptr;
  const auto found = prefs.find(key);
  return found == prefs.end() ? nullptr : &*found;
}

// A whole number of the JSON value, signed or not; none for another kind.
std::optional<std::int64_t> whole_signed(const base::Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The agents of one web chat turn. The factory is made for the turn: its
// policy, configuration and preferences are the turn's own. The agent opens
// as a session of its own (AgentSession::open: the engine check, the set-up
// lines and the session log that the page's session list reads), and keeps
// its checkpoint and todo.json in the work folder, where the page shows the
// plan.
class WebTurnAgents final : public SessionAgentFactory {
 public:
  WebTurnAgents(SessionAgentOptions options, const GeneralTaskRequest& request,
                SessionLogRegistry& logs, std::shared_ptr<WebEventHub> hub)
      : SessionAgentFactory(std::move(options)),
        request_(request),
        logs_(logs),
        hub_(std::move(hub)) {}

  // In this order: the work folder created as given; the task recorded as
  // task_input.txt (best effort: the turn does not need it); for a fresh
  // task the checkpoint files and the todo list removed, so that a turn
  // failing later still starts the next one clean; the settings with the
  // preferences laid over them; the time budget of the task's phrase or the
  // environment; the session opened and fitted to the page (the
  // "[engine: …]" note of an engine other than Ollama, the asker, the stop
  // flag). A failure of the work folder or of the checkpoint is the page's
  // own note (set_up_note).
  tl::expected<std::unique_ptr<SessionRuntime>, KernelError> open_session_agent(
      SessionTurnSpec spec) const override {
    const std::filesystem::path work_folder = spec.cwd;
    std::error_code error;
    std::filesystem::create_directories(work_folder, error);
    if (error) {
      return set_up_failed("[error] workdir " + work_folder.string() + ": " + error.message());
    }
    {
      std::ofstream out(work_folder / kTaskInputFileName, std::ios::binary | std::ios::trunc);
      out.write(request_.task.data(), static_cast<std::streamsize>(request_.task.size()));
    }
    if (!request_.resume) {
      // A fresh task starts with no time spent: the checkpoint's
      // elapsed-time file goes with the checkpoint.
      auto removed = remove_checkpoint_files(work_folder);
      if (!removed) return set_up_failed("[error] " + removed.error().message);
      remove_todo(work_folder);
    }
    TurnPolicy policy = options().policy;
    AgentSessionRequest opening;
    opening.skills = std::exchange(policy.skills, {});
    auto settings = agent_env_settings(spec.model, spec.cwd, std::move(policy), options().env);
    if (!settings) return tl::unexpected(std::move(settings.error()));
    lay_prefs_over_settings(*settings, request_.prefs, request_.home);
    const EnvLookup& env = options().env.env;
    std::optional<ChosenBudget> budget =
        choose_time_budget(request_.task, std::nullopt, settings->time_budget_secs, env);
    opening.settings = std::move(*settings);
    opening.name = spec.session_id;
    opening.sink = std::move(spec.events);
    opening.run_turn = options().run_turn;
    auto opened = AgentSession::open(std::move(opening), options().config, env, logs_);
    if (!opened) return tl::unexpected(std::move(opened.error()));
    Agent& agent = (*opened)->agent();
    if (!agent.engine_label.starts_with("Ollama")) {
      emit_note(*hub_, "[engine: " + agent.engine_label + "]");
    }
    agent.set_permission_asker(std::move(spec.asker));
    if (spec.stop) agent.attach_cancel_flag(std::move(spec.stop));
    return make_task_runtime(std::move(*opened), std::move(budget));
  }

  // The note of the set-up step that failed; none when the set-up went
  // through (a later failure is the turn's outcome).
  const std::optional<std::string>& set_up_note() const { return set_up_note_; }

 private:
  tl::unexpected<KernelError> set_up_failed(std::string note) const {
    set_up_note_ = note;
    return tl::unexpected(KernelError(KernelError::Aborted{std::move(note)}));
  }

  const GeneralTaskRequest& request_;
  SessionLogRegistry& logs_;
  std::shared_ptr<WebEventHub> hub_;
  // Set on the turn's thread only, read there once the turn has ended.
  mutable std::optional<std::string> set_up_note_;
};

}  // namespace

bool prefs_batch(const base::Json& prefs) {
  const base::Json* batch = member(prefs, "batch");
  return batch && batch->is_boolean() && batch->get<bool>();
}

void lay_prefs_over_settings(AgentEnvSettings& settings, const base::Json& prefs,
                             const std::filesystem::path& home) {
  if (const base::Json* ctx = member(prefs, "ctx")) {
    // A zero or wrapped window would leave the model no room at all.
    if (const auto number = whole_signed(*ctx);
        number && *number >= 1 && static_cast<std::uint64_t>(*number) <= kMaxPrefsContext) {
      settings.ctx = static_cast<std::uint32_t>(*number);
    }
  }
  settings.temperature.reset();
  if (const base::Json* temp = member(prefs, "temp"); temp && temp->is_number()) {
    settings.temperature = static_cast<float>(temp->get<double>());
  }
  if (const base::Json* predict = member(prefs, "num_predict")) {
    if (const auto number = whole_signed(*predict);
        number && *number >= 1 && *number <= std::numeric_limits<std::int32_t>::max()) {
      settings.num_predict = static_cast<std::int32_t>(*number);
    }
  }
  settings.think.reset();
  if (const base::Json* think = member(prefs, "think"); think && think->is_boolean()) {
    settings.think = think->get<bool>();
  }
  if (const base::Json* enable = member(prefs, "sys_enable");
      enable && enable->is_boolean() && enable->get<bool>()) {
    const std::filesystem::path override_file = home / kSystemOverrideFile;
    std::error_code error;
    if (std::filesystem::is_regular_file(override_file, error)) {
      settings.system_file = override_file;
    }
  }
}

AgentGeneralRunner::AgentGeneralRunner(EnvLookup env, TurnRunner run_turn)
    : env_(std::move(env)), run_turn_(std::move(run_turn)) {}

void AgentGeneralRunner::run_general_task(GeneralTaskRequest request, CancelFlag stop,
                                          std::shared_ptr<WebEventHub> hub,
                                          std::shared_ptr<PermissionAsker> asker) {
  TurnPolicy policy = turn_policy_for(prefs_batch(request.prefs) ? "unattended" : "general");
  policy.skills = builtin_general_skills();
  SessionAgentOptions options;
  options.policy = std::move(policy);
  options.config = request.config;
  options.env = AgentEnvSource{env_, {}};
  options.run_turn = run_turn_;

  HostedTurn turn;
  turn.spec.cwd = request.workdir.string();
  turn.spec.model = request.model;
  turn.spec.sessions_dir = agent_home_dir(env_) / "sessions";
  turn.spec.session_id = request.session;
  turn.spec.stop = std::move(stop);
  turn.spec.events = [hub](TurnEvent event) { emit_loop_event(*hub, std::move(event)); };
  turn.spec.asker = std::move(asker);
  // A resumed chat goes on from its saved conversation; one that saved none
  // starts afresh.
  if (request.resume) {
    turn.history = load_session_messages(turn.spec.sessions_dir, request.session)
                       .value_or(std::vector<Message>{});
  }
  turn.prompt = request.task;
  turn.carry = request.carry;
  auto agents = std::make_shared<WebTurnAgents>(std::move(options), request, logs_, hub);
  turn.agents = agents;
  auto [sender, receiver] = TurnChannel::open();
  turn.sender = std::move(sender);
  run_hosted_turn(std::move(turn));

  if (const std::optional<std::string>& note = agents->set_up_note()) {
    emit_note(*hub, *note);
    return;
  }
  while (std::optional<TurnMessage> message = receiver.try_receive()) {
    const auto* done = std::get_if<TurnDone>(&*message);
    if (done && !done->outcome) emit_note(*hub, "[error] " + done->outcome.error().text());
  }
}
}  // namespace kavrik::general
