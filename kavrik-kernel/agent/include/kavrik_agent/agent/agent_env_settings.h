#pragma once
// AgentEnvSettings: the per-run (or per-session) settings every host fills
// before it builds an agent: the numbers, switches and texts read from the
// AGENT_ environment variables, the turn policy and the model's profile.
// build_agent takes the record over and keeps it in the Agent, after
// filling the profile, the think switch and temperature from the profile,
// the effective slim switch, the no-start-engine switch and the scope-gate
// mode; the turn loop reads it on every step.
//
// agent_env_settings is the one reader of those variables: run, chat and
// every other host call it. A variable that is unset or not valid UTF-8
// counts as unset; numbers are trimmed of Unicode white space first and a
// blank value counts as unset. A number that cannot be read stops the
// build with the configuration error "config: NAME=value: reason", the
// value as it was set; malformed switch words are logged and ignored.
//
// Threading: a plain value; the readers are pure functions over the given
// lookups (the process environment unless another is given).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/config/model_profile.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/text/env_lookup.h"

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

// Decimal digits after an optional "+" (and "-" when `is_signed`), within
// [min, max]. The error is the reason: "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in
// target type" or "cannot parse integer from empty string".
tl::expected<std::int64_t, std::string> read_decimal_integer(std::string_view text, bool is_signed,
                                                             std::int64_t min, std::uint64_t max);

// A decimal floating-point number with an optional sign and exponent, or
// inf, infinity, nan in any letter case. The error is "invalid float
// literal". Out of range: infinity or zero of the sign.
tl::expected<double, std::string> read_decimal_float(std::string_view text);

// The numeric variables one by one: none when unset or blank, else the
// number or the configuration error.
tl::expected<std::optional<std::uint32_t>, KernelError> env_agent_ctx(const EnvLookup& env);
tl::expected<std::optional<double>, KernelError> env_time_budget_sec(const EnvLookup& env);
tl::expected<std::optional<std::int32_t>, KernelError> env_num_predict(const EnvLookup& env);
tl::expected<std::optional<float>, KernelError> env_sleep_scale(const EnvLookup& env);
tl::expected<std::optional<std::uint64_t>, KernelError> env_prune_keep(const EnvLookup& env);

// Where the reader looks: `env` for every variable but AGENT_SYSTEM_FILE,
// which is a path (its bytes need not be UTF-8) and is read through
// `path_env` (empty: through `env`).
struct AgentEnvSource {
  EnvLookup env;
  EnvLookup path_env;
};

// The process environment, AGENT_SYSTEM_FILE read as bytes.
AgentEnvSource process_agent_env();

// The settings of one run or session, read in this order: AGENT_CTX,
// AGENT_SLIM_OUTPUT, AGENT_TIME_BUDGET_SEC, the model's built-in profile,
// AGENT_NUMPREDICT, AGENT_TEMP, AGENT_THINK, AGENT_SYSTEM_FILE,
// AGENT_KEEPALIVE, AGENT_UNATTENDED, AGENT_ABLATION, AGENT_CHILD_SANDBOX,
// AGENT_SLEEP_SCALE, AGENT_PRUNE_KEEP. The first number that cannot be read
// is the error and nothing after it is read. The slim-output switch, when
// unset, is on for a context of 32768 tokens or less; AGENT_UNATTENDED and
// AGENT_CHILD_SANDBOX are on only for exactly "1". `policy` is kept without
// its skills; `state_dir` is absent.
tl::expected<AgentEnvSettings, KernelError> agent_env_settings(const std::string& model,
                                                               const std::string& workdir,
                                                               TurnPolicy policy,
                                                               const AgentEnvSource& source);

// The same with the general policy over the process environment.
tl::expected<AgentEnvSettings, KernelError> agent_env_settings(const std::string& model,
                                                               const std::string& workdir);

}  // namespace kavrik
