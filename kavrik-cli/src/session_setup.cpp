#include "kavrik_cli/session_setup.h"

#include <kavrik_kernel/agent/host_tools.h>
#include <kavrik_kernel/agent/prompt_sources.h>
#include <kavrik_kernel/agent/system_prompt.h>

#include "kavrik_cli/turn_printer.h"

namespace kavrik::cli {
namespace {

std::optional<bool> switch_value(SwitchSetting setting) {
  if (setting == SwitchSetting::unset) return std::nullopt;
  return setting == SwitchSetting::on;
}

EnvironmentReport environment_of(const Agent& agent) {
  EnvironmentReport report;
  report.date = agent.today;
  report.tools = agent.detected_tools;
  if (agent.git_branch) {
    report.git = agent.git_branch->empty() ? EnvironmentReport::Git::repository
                                           : EnvironmentReport::Git::branch;
    report.branch = *agent.git_branch;
  }
  return report;
}

}  // namespace

AgentEnvSettings agent_settings_for(const RunEnvSettings& values, const std::string& model,
                                    const std::filesystem::path& work_folder, TurnPolicy policy) {
  AgentEnvSettings settings;
  if (values.time_budget_sec && *values.time_budget_sec > 0) {
    settings.time_budget_secs = values.time_budget_sec;
  }
  policy.skills.clear();
  settings.policy = std::move(policy);
  settings.model = model;
  settings.workdir = work_folder.string();
  settings.keep_alive = values.keep_alive;
  settings.ablations = values.ablation;
  settings.system_file = values.system_file;
  settings.temperature = values.temperature;
  if (values.prune_keep) settings.prune_keep = static_cast<std::uint64_t>(*values.prune_keep);
  settings.ctx = values.context_size;
  settings.num_predict = values.num_predict;
  settings.sleep_scale = values.sleep_scale;
  settings.slim_output = values.slim_output;
  settings.unattended = values.unattended;
  settings.child_sandbox = values.child_sandbox;
  settings.think = switch_value(values.think);
  settings.slim_output_setting = switch_value(values.slim_switch);
  return settings;
}

void install_cli_event_printer(Agent& agent, std::ostream& out, std::ostream& err) {
  agent.sink = cli_event_printer(out, err);
}

void install_policy_skills(Agent& agent, std::vector<Skill> skills) {
  agent.tools.builtin_skills = skills;
  agent.settings.policy.skills = std::move(skills);
}

void attach_session_log(Agent& agent, std::shared_ptr<SessionLog> log) {
  if (!log) return;
  agent.sink = [log = std::move(log), next = std::move(agent.sink)](TurnEvent event) {
    if (const auto* line = std::get_if<TurnEvent::Line>(&event.value)) {
      log_trace_line(*log, line->text);
    } else if (const auto* error = std::get_if<TurnEvent::Error>(&event.value)) {
      log_error_event(*log, error->text);
    }
    if (next) next(std::move(event));
  };
}

std::vector<Message> ConversationStarter::start(const std::string& task) {
  const AgentEnvSettings& settings = agent_.settings;
  PromptIdentity identity = settings.policy.profile.identity;
  if (settings.child_sandbox) identity = PromptIdentity{PromptIdentity::Kind::child, {}};
  PromptInputs inputs;
  inputs.workdir = settings.workdir;
  inputs.ablation = settings.ablations;
  inputs.unattended = settings.unattended;
  inputs.system_prompt_file = settings.system_file;
  inputs.prompt_note = settings.profile.prompt_note;
  inputs.max_prefill_skills = settings.profile.max_prefill_skills;
  inputs.skills = prompt_skills(agent_.skill_dirs, agent_.tools.builtin_skills);
  inputs.environment = environment_of(agent_);
  // The turn loop reads the same flag when it rebuilds the prompt, so the
  // SessionStart hooks run once per session, not again at the next turn.
  if (!agent_.session_started) inputs.session_start_hooks = &agent_.hooks;
  agent_.session_started = true;
  inputs.host_tools_note = host_tools_note(agent_.host_tools);
  inputs.user_home = prompt_user_home(env_);
  std::string prompt = build_system_prompt(identity, inputs, agent_.sink, task);
  return {Message::system(std::move(prompt)), Message::user(task)};
}

}  // namespace kavrik::cli
