#pragma once
// The MCP part of an agent: the servers of the two MCP files and the shared
// manifest handle over them, with the agent's offline flag. Built when an
// agent is built; a changed file takes effect with the next agent.
//
// Threading: the setup is immutable once made; its manifest handle is safe
// to share among the agent's threads.

#include <filesystem>
#include <memory>

#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/mcp/manifest_cache.h"
#include "kavrik_tools/mcp/mcp_files.h"

namespace kavrik {

struct McpSetup {
  // Never null in a setup made by load_mcp_setup.
  std::shared_ptr<ManifestCache> manifest;

  const McpServers& servers() const { return manifest->servers(); }
  // The folder of mcp_manifest_cache.json (the agent home).
  std::filesystem::path cache_folder() const { return manifest->file().parent_path(); }
  bool offline() const { return manifest->offline(); }
};

// Reads the servers (load_mcp_servers: the home's mcp.json, else the
// program folder's, and the project's .mcp.json when AGENT_PROJECT_MCP lets
// it), opens the manifest handle of the agent home over them and sets its
// offline flag. Never fails: unreadable files count as empty and are logged.
std::shared_ptr<const McpSetup> load_mcp_setup(const EnvLookup& env,
                                               const std::filesystem::path& agent_home,
                                               const std::filesystem::path& program_dir,
                                               const std::filesystem::path& project_dir,
                                               bool offline);

}  // namespace kavrik
