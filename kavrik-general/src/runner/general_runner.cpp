#include "kavrik_general/runner/general_runner.h"

#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <kavrik_agent/agent/task_run.h>
#include <kavrik_agent/guards/turn_policy.h>
#include <kavrik_tools/skills/builtin_skills.h>

#include "kavrik_general/events/loop_events.h"

namespace kavrik::general {
namespace {

constexpr const char* kSystemOverrideFile = "system_override.txt";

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
  TaskRunRequest run;
  run.workdir = request.workdir;
  run.work_folder_rule = WorkFolderRule::as_given;
  run.task = TaskGiven{std::move(request.task)};
  run.read_settings = [&](const std::filesystem::path& work_folder) {
    TurnPolicy policy = turn_policy_for(prefs_batch(request.prefs) ? "unattended" : "general");
    policy.skills.clear();
    auto settings = agent_env_settings(request.model, work_folder.string(), std::move(policy),
                                       AgentEnvSource{env_, {}});
    if (settings) lay_prefs_over_settings(*settings, request.prefs, request.home);
    return settings;
  };
  run.conversation = {!request.resume, false, request.session, ResumeRule::session_only};
  run.cleanup = FreshTaskCleanup::with_the_task;
  run.session.opening.skills = builtin_general_skills();
  run.session.opening.name = request.session;
  run.session.opening.sink = [hub](TurnEvent event) { emit_loop_event(*hub, std::move(event)); };
  run.session.opening.run_turn = run_turn_;
  run.session.on_open = [&](AgentSession& session) {
    Agent& agent = session.agent();
    if (!agent.engine_label.starts_with("Ollama")) {
      emit_note(*hub, "[engine: " + agent.engine_label + "]");
    }
    agent.set_permission_asker(std::move(asker));
    agent.attach_cancel_flag(std::move(stop));
    if (request.carry) put_session_carry(agent, request.carry->take());
  };
  const TaskRun ran = run_task_session(std::move(run), request.config, env_, logs_);
  if (request.carry && ran.session) {
    request.carry->keep(take_session_carry(ran.session->agent()));
  }
  if (!ran.failure) return;
  if (ran.failure->step == TaskRunStep::work_folder) {
    emit_note(*hub, "[error] workdir " + request.workdir.string() + ": " + ran.failure->text());
  } else {
    emit_note(*hub, "[error] " + ran.failure->text());
  }
}

}  // namespace kavrik::general
