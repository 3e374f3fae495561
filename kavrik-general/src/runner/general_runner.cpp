#include "kavrik_general/runner/general_runner.h"

#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <kavrik_agent/agent/run_steps.h>
#include <kavrik_agent/guards/turn_policy.h>
#include <kavrik_tools/skills/builtin_skills.h>
#include <kavrik_tools/tools/todo_plan.h>

#include "kavrik_general/events/loop_events.h"

namespace kavrik::general {
namespace {

constexpr const char* kTaskFile = "task_input.txt";
constexpr const char* kSystemOverrideFile = "system_override.txt";

const base::Json* member(const base::Json& prefs, const char* key) {
  if (!prefs.is_object()) return nullptr;
  const auto found = prefs.find(key);
  return found == prefs.end() ? nullptr : &*found;
}

void write_task_file(const std::filesystem::path& workdir, const std::string& task) {
  std::ofstream out(workdir / kTaskFile, std::ios::binary | std::ios::trunc);
  out.write(task.data(), static_cast<std::streamsize>(task.size()));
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
  const std::filesystem::path& workdir = request.workdir;
  std::error_code error;
  std::filesystem::create_directories(workdir, error);
  if (error) {
    emit_note(*hub, "[error] workdir " + workdir.string() + ": " + error.message());
    return;
  }
  write_task_file(workdir, request.task);
  if (!request.resume) {
    // A fresh task starts with no time spent: the checkpoint's elapsed-time
    // file goes with it, as for kavrik run.
    if (auto removed = remove_checkpoint_files(workdir); !removed) {
      emit_note(*hub, "[error] " + removed.error().message);
      return;
    }
    remove_todo(workdir);
  }

  TurnPolicy policy = turn_policy_for(prefs_batch(request.prefs) ? "unattended" : "general");
  policy.skills.clear();
  auto settings = agent_env_settings(request.model, workdir.string(), std::move(policy),
                                     AgentEnvSource{env_, {}});
  if (!settings) {
    emit_note(*hub, "[error] " + settings.error().text());
    return;
  }
  lay_prefs_over_settings(*settings, request.prefs, request.home);
  const std::optional<ChosenBudget> budget =
      choose_time_budget(request.task, std::nullopt, settings->time_budget_secs, env_);

  AgentSessionRequest opening;
  opening.settings = std::move(*settings);
  opening.skills = builtin_general_skills();
  opening.name = request.session;
  opening.sink = [hub](TurnEvent event) { emit_loop_event(*hub, std::move(event)); };
  opening.run_turn = run_turn_;
  auto opened = AgentSession::open(std::move(opening), request.config, env_, logs_);
  if (!opened) {
    emit_note(*hub, "[error] " + opened.error().text());
    return;
  }
  AgentSession& session = **opened;
  Agent& agent = session.agent();
  if (!agent.engine_label.starts_with("Ollama")) {
    emit_note(*hub, "[engine: " + agent.engine_label + "]");
  }
  agent.set_permission_asker(std::move(asker));
  agent.attach_cancel_flag(std::move(stop));

  std::vector<Message> conversation;
  if (request.resume) {
    if (auto stored = session.stored_messages(); stored && !stored->empty()) {
      conversation = std::move(*stored);
      conversation.push_back(Message::user(request.task));
    }
  }
  if (conversation.empty()) conversation = session.opening_messages(request.task);
  if (auto ran = session.run_task(std::move(conversation), budget); !ran) {
    emit_note(*hub, "[error] " + ran.error().text());
  }
}

}  // namespace kavrik::general
