/*
 * Loads the server list, opens the manifest cache over it and sets the offline flag before the
 * manifest is moved into a setup that callers share as const.
 */
#include "kavrik_tools/mcp/mcp_setup.h"

namespace kavrik {

std::shared_ptr<const McpSetup> load_mcp_setup(const EnvLookup& env,
                                               const std::filesystem::path& agent_home,
                                               const std::filesystem::path& program_dir,
                                               const std::filesystem::path& project_dir,
                                               bool offline) {
  auto manifest =
      open_manifest_cache(agent_home, load_mcp_servers(env, agent_home, program_dir, project_dir));
  manifest->set_offline(offline);
  return std::make_shared<const McpSetup>(McpSetup{std::move(manifest)});
}

}  // namespace kavrik
