#include "kavrik_coding/coding_harness.h"

#include <algorithm>
#include <utility>

#include "kavrik_agent/agent/agent_session.h"
#include "kavrik_agent/agent/agent_setup.h"
#include "kavrik_agent/decider/decider_mode.h"
#include "kavrik_conversation/config/backend_choice.h"
#include "kavrik_conversation/ollama/ollama_api.h"
#include "kavrik_tools/mcp/manifest_cache.h"
#include "kavrik_tools/mcp/mcp_setup.h"
#include "kavrik_tools/mcp/mcp_tool_caller.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik::coding {
namespace {

// The configured servers with the session's put over them, each of these
// marked as the host's when the host gives its tools.
McpServers merged_servers(const McpServers& configured, McpServers session, bool host_tools) {
  McpServers merged = configured;
  for (auto& [name, config] : session) {
    config.host_server = host_tools;
    merged.insert_or_assign(name, std::move(config));
  }
  return merged;
}

void install_session_servers(Agent& agent, McpServers session, bool host_tools) {
  static const McpServers kNone;
  const McpServers& configured = agent.mcp ? agent.mcp->servers() : kNone;
  std::shared_ptr<ManifestCache> manifest = open_manifest_cache(
      agent.home_dir, merged_servers(configured, std::move(session), host_tools));
  manifest->set_offline(agent.offline);
  agent.mcp = std::make_shared<const McpSetup>(McpSetup{std::move(manifest)});
  agent.tools.mcp = std::make_shared<SetupMcpToolCaller>(agent.mcp);
}

// The session's own parts of the agent besides its events and skills:
// stop flag, asker, file access.
void fit_agent_to_session(Agent& agent, CodingSessionSpec& spec) {
  if (spec.stop) agent.attach_cancel_flag(std::move(spec.stop));
  agent.set_permission_asker(std::move(spec.asker));
  if (spec.file_access) agent.tools.fs = std::move(spec.file_access);
}

// The harness's turn loop in the agent session's shape.
TurnRunner session_turn_runner(SessionTurnRunner run_turn) {
  if (!run_turn) return {};
  return [run_turn = std::move(run_turn)](Agent& agent, std::vector<Message> conversation,
                                          const std::optional<std::string>& session,
                                          std::optional<double>) {
    return run_turn(agent, std::move(conversation), session.value_or(std::string()));
  };
}

}  // namespace

std::filesystem::path session_state_dir(const std::filesystem::path& sessions_dir,
                                        const std::string& session_id) {
  return sessions_dir / (session_id + ".files");
}

std::filesystem::path session_checkpoint_path(const std::filesystem::path& sessions_dir,
                                              const std::string& session_id) {
  return sessions_dir / (session_id + ".state.json");
}

CodingHarness::CodingHarness(CodingHarnessOptions options) : options_(std::move(options)) {}

tl::expected<std::unique_ptr<SessionRuntime>, KernelError> CodingHarness::open_session_agent(
    CodingSessionSpec spec) const {
  const EnvLookup& env = options_.env.env;
  auto read = agent_env_settings(spec.model, spec.cwd, options_.policy, options_.env);
  if (!read) return tl::unexpected(std::move(read.error()));
  AgentEnvSettings settings = std::move(*read);
  settings.state_dir = session_state_dir(spec.sessions_dir, spec.session_id);
  // Slim output stays as the environment's context size decides it; --ctx
  // only changes the size the model is given.
  const bool slim_output = effective_slim_output(settings.slim_output_setting,
                                                 options_.config.slim_output, settings.ctx);
  if (options_.ctx) settings.ctx = *options_.ctx;

  Config config = options_.config;
  if (spec.offline) config.forced_offline = true;
  AgentSessionRequest request;
  request.settings = std::move(settings);
  request.skills = options_.policy.skills;
  request.name = spec.session_id;
  request.sink = std::move(spec.events);
  request.run_turn = session_turn_runner(options_.run_turn);
  auto opened = AgentSession::open_for_turn(std::move(request), config, env);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  Agent& agent = (*opened)->agent();
  agent.settings.slim_output = slim_output;
  agent.tools.slim_output = slim_output;

  fit_agent_to_session(agent, spec);
  if (!spec.mcp_servers.empty()) {
    install_session_servers(agent, std::move(spec.mcp_servers), options_.host_tools);
  }
  agent.checkpoint_path = session_checkpoint_path(spec.sessions_dir, spec.session_id);
  agent.sessions_dir = std::move(spec.sessions_dir);
  spec.entries.reset();
  return make_session_runtime(std::move(*opened));
}

std::optional<std::string> CodingHarness::describe_decider() const {
  return describe_decider_mode(options_.config.decider);
}

base::Json CodingHarness::engine_meta(bool offline) const {
  const Config config = options_.config;
  const EnvLookup& env = options_.env.env;
  const ActiveEngine engine = active_engine(env, config);
  const std::optional<EgressEntry> destination = parse_url_lenient(engine.url, "engine");

  base::Json described = base::Json::object();
  described["label"] = std::string(engine.label);
  described["url"] = url_for_display(engine.url);
  described["host"] = destination ? base::Json(destination->destination) : base::Json(nullptr);
  described["local"] = destination && destination->local;
  base::Json kavrik = base::Json::object();
  kavrik["engine"] = std::move(described);
  kavrik["offline"] = offline || offline_mode(env, config.offline_mode, config.forced_offline);
  base::Json meta = base::Json::object();
  meta["kavrik"] = std::move(kavrik);
  return meta;
}

VisionSupport CodingHarness::model_supports_vision(const std::string& model) const {
  const std::optional<std::vector<std::string>> capabilities =
      query_model_capabilities_blocking(options_.env.env, options_.config, model);
  if (!capabilities) return VisionSupport::unknown;
  const bool vision =
      std::find(capabilities->begin(), capabilities->end(), "vision") != capabilities->end();
  return vision ? VisionSupport::yes : VisionSupport::no;
}

}  // namespace kavrik::coding
