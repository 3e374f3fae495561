/*
 * Assembles the messages that open a task: a system prompt built from the agent's state and a user
 * message holding the task. The agent's settings, tools, skills, hooks and environment are first
 * gathered into PromptInputs, which the prompt builder then reads. Whether the session start hooks
 * are included depends on agent.session_started, which opening_messages sets, so the inputs must
 * be gathered before that flag changes.
 */
#include "kavrik_agent/agent/opening_prompt.h"

#include <utility>

#include "kavrik_agent/agent/prompt_sources.h"
#include "kavrik_tools/tools/host_tools.h"

namespace kavrik {
namespace {

EnvironmentReport machine_report_of(const Agent& agent) {
  EnvironmentReport report;
  report.date = agent.today;
  report.tools = agent.detected_tools;
  // A missing branch leaves the report's git state at its default. An empty name means a
  // repository without a known branch, and any other name is reported as the branch.
  if (agent.git_branch) {
    report.git = agent.git_branch->empty() ? EnvironmentReport::Git::repository
                                           : EnvironmentReport::Git::branch;
    report.branch = *agent.git_branch;
  }
  return report;
}

}  // namespace

PromptInputs agent_prompt_inputs(const Agent& agent, const EnvLookup& env) {
  const AgentEnvSettings& settings = agent.settings;
  PromptInputs inputs;
  inputs.workdir = agent.tools.workdir;
  inputs.ablation = settings.ablations;
  inputs.unattended = settings.unattended;
  inputs.system_prompt_file = settings.system_file;
  inputs.prompt_note = settings.profile.prompt_note;
  inputs.max_prefill_skills = settings.profile.max_prefill_skills;
  inputs.skills = prompt_skills(agent.skill_dirs, agent.tools.builtin_skills);
  inputs.environment = machine_report_of(agent);
  // This is a pointer into the agent, so the agent must outlive the inputs. Null leaves the hooks
  // out once the session has started.
  inputs.session_start_hooks = agent.session_started ? nullptr : &agent.hooks;
  inputs.hook_options = agent.tools.hook_options;
  inputs.host_tools_note = host_tools_note(agent.host_tools);
  inputs.user_home = prompt_user_home(env);
  return inputs;
}

std::vector<Message> opening_messages(Agent& agent, const std::string& task, const EnvLookup& env) {
  const AgentEnvSettings& settings = agent.settings;
  PromptIdentity identity = settings.policy.profile.identity;
  // A child sandbox overrides the identity from the profile.
  if (settings.child_sandbox) identity = PromptIdentity{PromptIdentity::Kind::child, {}};
  const PromptInputs inputs = agent_prompt_inputs(agent, env);
  // The turn loop reads the same flag when it rebuilds the prompt, so the
  // SessionStart hooks run once per session, not again at the next turn.
  agent.session_started = true;
  std::string prompt = build_system_prompt(identity, inputs, agent.sink, task);
  return {Message::system(std::move(prompt)), Message::user(task)};
}

}  // namespace kavrik
