/*
 * Opens an agent session for one hosted turn and wraps it as a SessionRuntime. open_session_agent
 * reads the environment settings, opens the session on a copy of the configuration, then fits the
 * agent with the turn's stop flag, asker, file access and MCP servers. The spec is used up on the
 * way, its parts moved out as they are needed, while the factory's options are only read. A
 * failure in the settings or the opening is returned before any fitting.
 */
#include "kavrik_agent/hosting/session_agent_factory.h"

#include <utility>

#include "kavrik_agent/agent/agent_session.h"
#include "kavrik_agent/agent/agent_setup.h"
#include "kavrik_conversation/sessions/session_files.h"
#include "kavrik_tools/mcp/manifest_cache.h"
#include "kavrik_tools/mcp/mcp_setup.h"
#include "kavrik_tools/mcp/mcp_tool_caller.h"

namespace kavrik {
namespace {

// The configured servers with the session's put over them, each of these
// marked as the host's when the host gives its tools.
McpServers merged_servers(const McpServers& configured, McpServers session, bool host_tools) {
  McpServers merged = configured;
  for (auto& [name, config] : session) {
    config.host_server = host_tools;
    // On a name clash the session's server replaces the configured one: configured {a, b} and
    // session {b, c} give a, the session's b, and c.
    merged.insert_or_assign(name, std::move(config));
  }
  return merged;
}

void install_session_servers(Agent& agent, McpServers session, bool host_tools) {
  // Gives the reference below something that outlives the call when the agent has no MCP set-up.
  static const McpServers kNone;
  const McpServers& configured = agent.mcp ? agent.mcp->servers() : kNone;
  // The merge reads the agent's present servers, so it has to come before agent.mcp is replaced.
  std::shared_ptr<ManifestCache> manifest = open_manifest_cache(
      agent.home_dir, merged_servers(configured, std::move(session), host_tools));
  manifest->set_offline(agent.offline);
  agent.mcp = std::make_shared<const McpSetup>(McpSetup{std::move(manifest)});
  // Built from the new set-up, so this must follow the assignment above; otherwise tool calls
  // would go to the old servers.
  agent.tools.mcp = std::make_shared<SetupMcpToolCaller>(agent.mcp);
}

// The session's own parts of the agent besides its events and skills:
// stop flag, asker, file access.
void fit_agent_to_session(Agent& agent, SessionTurnSpec& spec) {
  // A missing stop flag or file access leaves the agent's own in place, whereas the asker is
  // replaced in either case.
  if (spec.stop) agent.attach_cancel_flag(std::move(spec.stop));
  agent.set_permission_asker(std::move(spec.asker));
  if (spec.file_access) agent.tools.fs = std::move(spec.file_access);
}

}  // namespace

SessionAgentFactory::SessionAgentFactory(SessionAgentOptions options)
    : options_(std::move(options)) {}

tl::expected<std::unique_ptr<SessionRuntime>, KernelError> SessionAgentFactory::open_session_agent(
    SessionTurnSpec spec) const {
  const EnvLookup& env = options_.env.env;
  auto read = agent_env_settings(spec.model, spec.cwd, options_.policy, options_.env);
  if (!read) return tl::unexpected(std::move(read.error()));
  AgentEnvSettings settings = std::move(*read);
  settings.state_dir = session_state_dir(spec.sessions_dir, spec.session_id);
  // Slim output stays as the environment's context size decides it; `ctx`
  // only changes the size the model is given.
  const bool slim_output = effective_slim_output(settings.slim_output_setting,
                                                 options_.config.slim_output, settings.ctx);
  if (options_.ctx) settings.ctx = *options_.ctx;

  // Changed on a copy, so one offline turn does not force later turns of this factory offline.
  Config config = options_.config;
  if (spec.offline) config.forced_offline = true;
  AgentSessionRequest request;
  request.settings = std::move(settings);
  request.skills = options_.policy.skills;
  request.name = spec.session_id;
  request.sink = std::move(spec.events);
  request.run_turn = options_.run_turn;
  auto opened = AgentSession::open_for_turn(std::move(request), config, env);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  Agent& agent = (*opened)->agent();
  // The session was opened with the replaced context size, so the value worked out earlier is
  // written to both places that hold it.
  agent.settings.slim_output = slim_output;
  agent.tools.slim_output = slim_output;

  fit_agent_to_session(agent, spec);
  // Without session servers the agent keeps the MCP set-up it was opened with.
  if (!spec.mcp_servers.empty()) {
    install_session_servers(agent, std::move(spec.mcp_servers), options_.host_tools);
  }
  // Needs sessions_dir, so it must run before the next line moves that out of the spec.
  agent.checkpoint_path = session_checkpoint_path(spec.sessions_dir, spec.session_id);
  agent.sessions_dir = std::move(spec.sessions_dir);
  return make_session_runtime(std::move(*opened));
}

}  // namespace kavrik
