#pragma once
// What the tool selection reads of the MCP client: the configured servers
// (with their url and host-server mark) and the tool manifest, taken without
// forcing a refresh. The agent's MCP setup is one source; tests hand in
// their own.
//
// Threading: a source is shared by the agent's threads; implementations are
// safe for concurrent use.

#include <memory>

#include "kavrik_tools/mcp/manifest_types.h"
#include "kavrik_tools/mcp/mcp_files.h"
#include "kavrik_tools/mcp/mcp_setup.h"

namespace kavrik {

class McpToolSource {
 public:
  virtual ~McpToolSource() = default;

  // Server name to entry, in byte order of the name.
  virtual const McpServers& configured_servers() const = 0;
  // The manifest as the client has it; listing stale servers is the client's
  // business, a refresh is never forced.
  virtual McpManifest tool_manifest() const = 0;
};

// The source over an agent's MCP setup (build_mcp_manifest without force).
// `setup` must not be null.
std::shared_ptr<const McpToolSource> setup_tool_source(std::shared_ptr<const McpSetup> setup);

}  // namespace kavrik
