/*
 * Maps the settings read from the environment, plus the model, work folder and policy, onto the
 * settings an agent is built from.
 */
#include "kavrik_cli/session_setup.h"

namespace kavrik::cli {
namespace {

std::optional<bool> switch_value(SwitchSetting setting) {
  if (setting == SwitchSetting::unset) return std::nullopt;
  return setting == SwitchSetting::on;
}

}  // namespace

AgentEnvSettings agent_settings_for(const RunEnvSettings& values, const std::string& model,
                                    const std::filesystem::path& work_folder, TurnPolicy policy) {
  AgentEnvSettings settings;
  // A budget of zero, a negative one or NaN fails this test and leaves the agent's budget field at
  // its default.
  if (values.time_budget_sec && *values.time_budget_sec > 0) {
    settings.time_budget_secs = values.time_budget_sec;
  }
  // The policy was passed by value, so emptying its skills leaves the caller's object alone.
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
  // The raw switch travels beside the resolved slim_output, so an unset switch can still be told
  // from an explicit choice.
  settings.slim_output_setting = switch_value(values.slim_switch);
  return settings;
}

}  // namespace kavrik::cli
