#pragma once
// SessionAgentFactory: the agent of each turn of a hosted session (one that
// a host such as an editor's connection keeps open across turns), built
// afresh from what the host's sessions share (the turn policy with its
// built-in skills, the configuration, a context size that replaces the
// environment's and whether the session's MCP servers are the host's).
//
// A hosted session's agent keeps its files in the agent home's sessions
// folder: "<id>.files" holds its todo list, pending images, file backups,
// trash and fetched sources (the session's working folder gets only what
// the model was asked to write), "<id>.state.json" is its run checkpoint
// (with "<id>.state.meta.json" beside it). The MCP servers the host names
// for a session are merged over the configured ones and marked as the
// host's when the host gives its tools.
//
// Threading: immutable after construction; every operation works on its own
// copies, so sessions may call it from their turn threads at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/agent_env_settings.h"
#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_agent/hosting/session_runtime.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/mcp/mcp_files.h"
#include "kavrik_tools/safety/safety_policy.h"
#include "kavrik_tools/tool_base/file_access.h"

namespace kavrik {

// What the agent of one turn of a session is built from.
struct SessionTurnSpec {
  // The session's working folder.
  std::string cwd;
  std::string model;
  // The agent home's "sessions" folder.
  std::filesystem::path sessions_dir;
  // The session's id, the name of its files.
  std::string session_id;
  // The session's stop flag; may be null (the agent keeps its own).
  CancelFlag stop;
  // Receives the turn's events; may be empty.
  TurnEventSink events;
  // Asks the person for permission; may be null (nobody is asked).
  std::shared_ptr<PermissionAsker> asker;
  // The file tools' access; may be null (the disk).
  std::shared_ptr<FileAccess> file_access;
  // The servers the host named for this session.
  McpServers mcp_servers;
  // The session runs offline.
  bool offline = false;
};

struct SessionAgentOptions {
  // The policy the host runs (coding or general), with its skills.
  TurnPolicy policy;
  Config config;
  // Replaces the context size of every session.
  std::optional<std::uint32_t> ctx;
  // The session's servers are the host application's.
  bool host_tools = false;
  // Where the AGENT_* settings and the engine's variables are read, afresh
  // for every session agent.
  AgentEnvSource env = process_agent_env();
  // The turn loop of the session runtimes; empty: run_agent_turn.
  TurnRunner run_turn;
};

class SessionAgentFactory {
 public:
  explicit SessionAgentFactory(SessionAgentOptions options);
  virtual ~SessionAgentFactory() = default;
  SessionAgentFactory(const SessionAgentFactory&) = delete;
  SessionAgentFactory& operator=(const SessionAgentFactory&) = delete;

  // The agent of one turn: the session's settings (agent_env_settings
  // with the options' policy, then `ctx`; slim output still decided on the
  // environment's context size), its state folder and checkpoint in the
  // sessions folder, its own copy of the configuration (offline forced when
  // the session is), the session's events, stop flag, asker and file
  // access, the policy's skills, and the session's MCP servers over the
  // configured ones. Fails with the settings' or the agent's set-up error.
  virtual tl::expected<std::unique_ptr<SessionRuntime>, KernelError> open_session_agent(
      SessionTurnSpec spec) const;

  const SessionAgentOptions& options() const { return options_; }

 private:
  SessionAgentOptions options_;
};

}  // namespace kavrik
