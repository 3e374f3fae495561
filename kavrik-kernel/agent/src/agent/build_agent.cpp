/*
 * Assembles an Agent from settings, configuration and environment. The settings are completed
 * first, since the backend is built from them; the Agent is then constructed around both, and its
 * folders, tool context, dispatch configuration and tool face are filled in. Limits for a
 * sub-agent come after those parts, because they narrow what is already there. A rejected backend
 * choice or a backend that cannot be created ends the build with an error before any Agent exists.
 */
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/agent_setup.h"
#include "kavrik_agent/agent/child_restrictions.h"
#include "kavrik_conversation/config/agent_home.h"
#include "kavrik_conversation/config/backend_choice.h"
#include "kavrik_conversation/config/model_profile.h"
#include "kavrik_conversation/config/ollama_base_url.h"
#include "kavrik_conversation/config/run_switches.h"
#include "kavrik_conversation/ollama/ollama_backend.h"
#include "kavrik_conversation/openai/openai_backend.h"
#include "kavrik_tools/mcp/mcp_tool_caller.h"
#include "kavrik_tools/skills/skills.h"
#include "kavrik_tools/tools/host_tool_selection.h"
#include "kavrik_tools/web/search_client.h"

namespace kavrik {

namespace {

// Carries the backend together with the text shown for it and the flags that explain the choice.
// With both cloud and local false, the backend is Ollama.
struct ChosenBackend {
  std::unique_ptr<ModelBackend> backend;
  std::string engine_text;
  EngineChoice choice;
};

// Steps 1 to 3: the profile for the model, think and temperature from it
// when unset, the effective slim switch and the no-start-engine switch.
void settle_agent_settings(AgentEnvSettings& settings, const Config& config) {
  settings.profile = resolve_model_profile(settings.model, config.profiles);
  // A value the caller has set wins; the profile only fills a gap. The profile must therefore be
  // resolved before these two lines.
  if (!settings.think) settings.think = settings.profile.think;
  if (!settings.temperature) settings.temperature = settings.profile.temperature;
  settings.slim_output =
      effective_slim_output(settings.slim_output_setting, config.slim_output, settings.ctx);
  settings.no_start_engine = config.no_start_engine;
}

// Expects settings that settle_agent_settings has already completed, as think, temperature and
// no_start_engine are taken as they stand.
std::unique_ptr<ModelBackend> make_ollama_backend(const AgentEnvSettings& settings,
                                                  const Config& config, const EnvLookup& env,
                                                  const std::string& base_url) {
  OllamaBackendSettings ollama;
  ollama.base_url = base_url;
  ollama.read_timeout = std::chrono::seconds(api_timeout_secs(env));
  // With the no-start switch on, the server field keeps its default and the configuration for it
  // is not even read.
  if (!settings.no_start_engine) ollama.server = OllamaServer::from_config(env, config);
  ollama.keep_alive = settings.keep_alive;
  ollama.temperature = settings.temperature;
  ollama.num_ctx = settings.ctx;
  ollama.num_predict = settings.num_predict;
  ollama.think = settings.think;
  return std::make_unique<OllamaBackend>(std::move(ollama));
}

// Step 5 and the engine choice of step 6.
tl::expected<ChosenBackend, KernelError> choose_agent_backend(const AgentEnvSettings& settings,
                                                              const Config& config,
                                                              const EnvLookup& env,
                                                              const std::string& ollama_url) {
  ChosenBackend chosen;
  // These two flags record that a setting was present, whichever backend is picked below. They
  // serve the wording of engine_line and do not steer the choice.
  chosen.choice.backend_override = config.backend_override.has_value();
  chosen.choice.config_backend = config.backend.has_value();
  // Cloud is asked before local, so it wins when both are configured; Ollama is what remains when
  // neither yields a configuration.
  if (std::optional<CloudBackendConfig> cloud = cloud_backend_config(env, config)) {
    chosen.choice.cloud = true;
    chosen.engine_text =
        fmt::format("cloud · {} ({})", cloud->model, url_for_display(cloud->base_url));
    auto backend = OpenAiBackend::create(
        OpenAiBackendSettings{cloud->base_url, cloud->api_key, false, cloud->model,
                              settings.temperature, settings.num_predict});
    // A failed creation is returned at once. It does not fall through to the local backend or to
    // Ollama, so the user never gets another engine than the one configured.
    if (!backend) return tl::unexpected(std::move(backend.error()));
    chosen.backend = std::move(*backend);
    return chosen;
  }
  if (std::optional<LocalBackendConfig> local = local_backend_config(env, config)) {
    chosen.choice.local = true;
    chosen.engine_text = fmt::format("{} · {}", local->label, url_for_display(local->base_url));
    auto backend = OpenAiBackend::create(
        OpenAiBackendSettings{local->base_url, local->api_key, true, std::nullopt,
                              settings.temperature, settings.num_predict});
    if (!backend) return tl::unexpected(std::move(backend.error()));
    chosen.backend = std::move(*backend);
    return chosen;
  }
  chosen.engine_text = fmt::format("Ollama · {}", url_for_display(ollama_url));
  chosen.backend = make_ollama_backend(settings, config, env, ollama_url);
  return chosen;
}

std::string local_date_text() {
  // localtime_r writes into the caller's own struct, not into a buffer shared between threads. A
  // date such as 2024-03-07 takes ten characters and the terminator, which fits the 16 bytes.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16] = {};
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return std::string(buffer, length);
}

// Step 10: the search client, the MCP part and the tool context's fields.
void fill_agent_tool_context(Agent& agent, const EnvLookup& env, bool offline) {
  // A reference, so the assignments below land in the agent itself. The home and program folders
  // must already be set on the agent, as they are passed on from there.
  ToolContext& tools = agent.tools;
  if (agent.settings.tool_root) tools.workdir = *agent.settings.tool_root;
  // What the session keeps for itself (todo list, queued images, backups,
  // trash, fetched sources) goes where the turn loop reads it: the state
  // folder when the front end gave one, so that the work folder holds only
  // what the model was asked to make.
  tools.launch_dir = agent.settings.state_dir ? *agent.settings.state_dir
                                              : std::filesystem::path(agent.settings.workdir);
  tools.home_dir = agent.home_dir;
  tools.program_dir = agent.program_dir;
  tools.slim_output = agent.settings.slim_output;
  tools.bash_timeout = bash_timeout_from_env(env);
  std::shared_ptr<SearchClient> web = build_search_client(agent.home_dir, env);
  // Set before the client is handed to the tool context, so no tool can reach it in the wrong
  // mode. After the move below, the local pointer is empty.
  web->set_offline(offline);
  tools.web = std::move(web);
  agent.mcp =
      load_mcp_setup(env, agent.home_dir, agent.program_dir, agent.settings.workdir, offline);
  // Built from agent.mcp, so the setup has to be loaded first.
  tools.mcp = std::make_shared<SetupMcpToolCaller>(agent.mcp);
  tools.builtin_skills = agent.settings.policy.skills;
}

// Step 18: what a sub-agent may use.
void restrict_sub_agent(Agent& agent) {
  // Works on its own ParallelConfig, so the narrowed tool list does not alter the dispatch
  // configuration of the agent.
  ParallelConfig parallel = agent.dispatch.config;
  // Stored back into the local configuration because both the path policy and the tool face below
  // must see the same reduced list.
  parallel.child_allowed_tools =
      child_allowed_tools(parallel.child_allowed_tools, parallel.child_allow_commands);
  ChildPathPolicy policy = make_child_path_policy(
      agent.settings.workdir, parallel.sensitive_dir_patterns, parallel.system_dir_patterns,
      parallel.read_allow_patterns, parallel.child_allowed_tools);
  // Replaces the value make_child_path_policy worked out from the built-in patterns with one that
  // honours the configured ones. It tests base_dir, which is the resolved path where that could be
  // found.
  policy.workdir_in_system_area =
      root_in_core_system_dir(policy.base_dir, parallel.core_system_dir_patterns);
  policy.command_rules = effective_command_rules(parallel);

  ToolContext& tools = agent.tools;
  // Must come before the policy is moved away on the next line, as it reads two of its fields. The
  // clock pointer has to be set by now.
  tools.audit_log.emplace(policy.base_dir, policy.audit_log_path, *tools.clock);
  tools.child_policy = std::move(policy);
  tools.soft_refusal_limit = parallel.max_denies_per_child;
  // The counters, the breaker and the records start from nothing, so a sub-agent is judged by its
  // own calls alone.
  tools.soft_refusals = 0;
  tools.severe_refusals = 0;
  tools.breaker_tripped = false;
  tools.breaker_cause.reset();
  tools.read_records.clear();
  tools.enabled_tools.clear();
  tools.batch_outcomes.clear();
  // A sub-agent runs unattended, so there is nobody to put a permission question to.
  agent.set_permission_asker(nullptr);
  restrict_face_to_child_tools(agent.tool_face, parallel.child_allowed_tools);
}

}  // namespace

tl::expected<Agent, KernelError> build_agent(AgentEnvSettings settings, const Config& config,
                                             const EnvLookup& env) {
  settle_agent_settings(settings, config);
  // Checked before any backend is made, so a contradictory choice is reported as a configuration
  // error.
  if (std::optional<std::string> problem = check_backend_choice(env, config)) {
    return tl::unexpected(KernelError::config(std::move(*problem)));
  }
  // Worked out once and used for the backend, the decider and the dispatch, so that all of them
  // name the same server.
  const std::string ollama_url = ollama_base_url(env, config.ollama_host);
  const bool offline = offline_mode(env, config.offline_mode, config.forced_offline);
  auto chosen = choose_agent_backend(settings, config, env, ollama_url);
  if (!chosen) return tl::unexpected(std::move(chosen.error()));

  SafetyPolicy safety = SafetyPolicy::from_env(env);
  // A sub-agent runs unattended whatever AGENT_UNATTENDED says.
  if (settings.child_sandbox) safety.unattended = true;
  // Settings, backend and safety policy are moved from here on. Later code must read
  // agent.settings, not settings.
  Agent agent(std::move(settings), std::move(chosen->backend), std::move(safety), env);
  agent.engine_label = chosen->engine_text;
  agent.engine_line = engine_line(chosen->engine_text, chosen->choice);
  agent.is_ollama = !chosen->choice.cloud && !chosen->choice.local;
  // Both folders have to be in place before fill_agent_tool_context, which passes them to the
  // tools, the search client and the MCP setup.
  agent.home_dir = agent_home_dir(env);
  agent.program_dir = program_folder();
  agent.offline = offline;
  fill_agent_tool_context(agent, env, offline);

  std::map<std::string, std::string> parallel_variables = parallel_env();
  // The environment variables are applied after the JSON values. The map is needed again further
  // down and must not be moved yet.
  agent.dispatch.config = ParallelConfig::from_json(config.parallel).apply_env(parallel_variables);
  agent.settings.scope_gate = config.scope_gate;

  agent.skill_dirs = skill_dirs(agent.settings.workdir, agent.home_dir, agent.program_dir, env);
  agent.hooks = load_hooks(env, agent.home_dir, agent.settings.workdir);
  agent.tools.hooks = agent.hooks;
  agent.today = local_date_text();
  agent.git_branch = git_branch_of(agent.settings.workdir);
  agent.detected_tools = detect_developer_programs(env);
  agent.tool_face = new_tool_face(agent.settings.profile.hide_tools, offline);
  agent.sessions_dir = agent.home_dir / "sessions";
  // Needs the dispatch configuration, the tool context and the tool face from the steps above; run
  // earlier, its limits would be overwritten by them.
  if (agent.settings.child_sandbox) restrict_sub_agent(agent);

  agent.host_tool_cap = host_tool_cap(env);
  agent.decider = decider_state_for(config.decider, ollama_url, nullptr);
  agent.dispatch.server_url = ollama_url;
  // The last use of the map, so it can be moved.
  agent.dispatch.env = std::move(parallel_variables);
  agent.dispatch.child_mode = agent.settings.child_sandbox;
  return agent;
}

}  // namespace kavrik
