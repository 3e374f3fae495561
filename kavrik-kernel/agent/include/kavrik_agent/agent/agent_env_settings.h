#pragma once
// AgentEnvSettings: the per-run (or per-session) settings every host fills
// before it builds an agent: the numbers, switches and texts read from the
// AGENT_ environment variables, the turn policy and the model's profile.
// build_agent takes the record over and keeps it in the Agent, after
// filling the profile, the think switch and temperature from the profile,
// the effective slim switch, the no-start-engine switch and the scope-gate
// mode; the turn loop reads it on every step.
//
// Threading: a plain value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/config/model_profile.h"

namespace kavrik {

struct AgentEnvSettings {
  // AGENT_TIME_BUDGET_SEC; present only when above 0.
  std::optional<double> time_budget_secs;
  // The turn policy; its skills are kept by the agent's tool context.
  TurnPolicy policy;
  std::string model;
  std::string workdir;
  // The tool context's tool root when set; else the working folder.
  std::optional<std::string> tool_root;
  // AGENT_KEEPALIVE as set when not blank.
  std::string keep_alive = "30m";
  // AGENT_ABLATION, split at ",", trimmed, empty pieces dropped.
  std::vector<std::string> ablations;
  // Replaced by build_agent with the profile resolved for `model`.
  ModelProfile profile;
  // AGENT_SYSTEM_FILE; absent when unset or empty.
  std::optional<std::filesystem::path> system_file;
  // Where the turn loop keeps todo.json and queued images; absent: the
  // working folder.
  std::optional<std::filesystem::path> state_dir;
  std::optional<float> temperature;
  // The limit of model calls in one turn.
  std::uint64_t max_iterations = 200;
  // AGENT_PRUNE_KEEP; absent or 0: no pruning of old tool results.
  std::optional<std::uint64_t> prune_keep;
  // AGENT_CTX (--ctx), tokens.
  std::uint32_t ctx = 131072;
  // AGENT_NUMPREDICT, the generation limit.
  std::int32_t num_predict = 8192;
  // AGENT_SLEEP_SCALE: the factor on the turn loop's pauses.
  float sleep_scale = 1.0F;
  // The effective slim-output switch (set by build_agent).
  bool slim_output = false;
  // AGENT_UNATTENDED is exactly "1".
  bool unattended = false;
  // AGENT_CHILD_SANDBOX is exactly "1": this agent is a sub-agent.
  bool child_sandbox = false;
  // AGENT_THINK: on, off or unset (the engine's default).
  std::optional<bool> think;
  // AGENT_SLIM_OUTPUT: on, off or unset.
  std::optional<bool> slim_output_setting;
  // Copied from the Config by build_agent.
  bool no_start_engine = false;
  ScopeGateMode scope_gate = ScopeGateMode::On;
};

}  // namespace kavrik
