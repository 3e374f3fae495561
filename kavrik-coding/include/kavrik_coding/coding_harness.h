#pragma once
// CodingHarness: what the ACP agent's sessions share in one `kavrik acp`
// process (the turn policy with its built-in skills, the configuration, the
// --ctx value and the --host-tools switch), and the four things the ACP side
// asks of it: a fresh agent for each prompt turn of a session, the decider's
// description, the engine that serves the model (for "_meta") and whether
// the model takes images.
//
// A session's agent keeps its files in the agent home's sessions folder:
// "<id>.files" holds its todo list, pending images, file backups, trash and
// fetched sources (the client's project gets only what the model was asked
// to write), "<id>.state.json" is its run checkpoint (with
// "<id>.state.meta.json" beside it). The MCP
// servers a client names for a session are merged over the configured ones
// and marked as the host's when --host-tools is on.
//
// Threading: immutable after construction; every operation works on its own
// copies, so sessions may call it from their turn threads at once.
// model_supports_vision blocks while the model server is asked.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/agent_env_settings.h"
#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_agent/guards/turn_policy.h"
#include "kavrik_coding/session_runtime.h"
#include "kavrik_conversation/config/config.h"
#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/mcp/mcp_files.h"
#include "kavrik_tools/safety/safety_policy.h"
#include "kavrik_tools/tool_base/file_access.h"
#include "kavrik_tools/tool_base/skill.h"

namespace kavrik::coding {

// What the ACP side hands over for one prompt turn of a session.
struct CodingSessionSpec {
  // The session's working folder.
  std::string cwd;
  std::string model;
  // The agent home's "sessions" folder.
  std::filesystem::path sessions_dir;
  // The session's id ("acp_<month><day>_<hour><minute><second>").
  std::string session_id;
  // The session's stop flag; may be null (the agent keeps its own).
  CancelFlag stop;
  // Receives the turn's events; may be empty.
  TurnEventSink events;
  // Asks the person for permission; may be null (nobody is asked).
  std::shared_ptr<PermissionAsker> asker;
  // The file tools' access; may be null (the disk).
  std::shared_ptr<FileAccess> file_access;
  // The session's carried entries; not used here, and released.
  std::shared_ptr<SharedSessionEntries> entries;
  // The servers the client named for this session.
  McpServers mcp_servers;
  // The session runs offline.
  bool offline = false;
};

enum class VisionSupport { yes, no, unknown };

struct CodingHarnessOptions {
  // The policy chosen by --policy (coding or general), with its skills.
  TurnPolicy policy;
  Config config;
  // --ctx: replaces the context size of every session.
  std::optional<std::uint32_t> ctx;
  // --host-tools: the session's servers are the host application's.
  bool host_tools = false;
  // Where the AGENT_* settings and the engine's variables are read, afresh
  // for every session agent.
  AgentEnvSource env = process_agent_env();
  // The turn loop of the session runtimes; empty: run_agent_turn.
  SessionTurnRunner run_turn;
};

class CodingHarness {
 public:
  explicit CodingHarness(CodingHarnessOptions options);
  virtual ~CodingHarness() = default;
  CodingHarness(const CodingHarness&) = delete;
  CodingHarness& operator=(const CodingHarness&) = delete;

  // The agent of one prompt turn: the session's settings (agent_env_settings
  // with the harness's policy, then --ctx; slim output still decided on the
  // environment's context size), its state folder and checkpoint in the sessions folder,
  // its own copy of the configuration (offline forced when the session
  // is), the session's events, stop flag, asker and file access, the
  // harness's skills, and the session's MCP servers over the configured
  // ones. Fails with the settings' or build_agent's error.
  virtual tl::expected<std::unique_ptr<SessionRuntime>, KernelError> open_session_agent(
      CodingSessionSpec spec) const;

  // The decider's one-line description; none when it is off.
  virtual std::optional<std::string> describe_decider() const;

  // {"kavrik": {"engine": {"label", "url", "host", "local"}, "offline"}}:
  // the engine that serves the model, its URL without credentials, its host
  // and port (null when the URL does not parse) and whether that is this
  // machine; offline when `offline` is set or the configuration says so.
  virtual base::Json engine_meta(bool offline) const;

  // Whether the model server lists "vision" among the model's
  // capabilities; unknown when it cannot be asked.
  virtual VisionSupport model_supports_vision(const std::string& model) const;

  const CodingHarnessOptions& options() const { return options_; }

 private:
  CodingHarnessOptions options_;
};

// The session's state folder: <sessions>/<id>.files.
std::filesystem::path session_state_dir(const std::filesystem::path& sessions_dir,
                                        const std::string& session_id);
// The session's run checkpoint: <sessions>/<id>.state.json.
std::filesystem::path session_checkpoint_path(const std::filesystem::path& sessions_dir,
                                              const std::string& session_id);

}  // namespace kavrik::coding
