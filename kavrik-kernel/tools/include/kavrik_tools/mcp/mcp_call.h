#pragma once
// The mcp_call tool: runs one tool of one configured MCP server for the
// model. It finds the server, applies the offline rule, rewrites relative
// path arguments against the work folder, makes the call (120 s for
// everything), and adds hints to the text that comes back: the tool's
// parameter names after a failed call, and a note on the file server's own
// sandbox when the text says a path was refused.
//
// Threading: blocks the calling thread; safe to call from several threads
// at once over one setup.

#include <filesystem>
#include <string>
#include <string_view>

#include <base/json.h>

#include "kavrik_tools/mcp/mcp_setup.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

// The result, or a bracketed failure text with the error outcome: a server
// that is not configured, the offline rule, a failed call. A text the
// server answered is passed on as ok, whatever it begins with.
ToolResult mcp_call_result(const McpSetup& setup, std::string_view server, std::string_view tool,
                           const base::Json& args, const std::filesystem::path& workdir);
// The result's text alone.
std::string mcp_call_tool(const McpSetup& setup, std::string_view server, std::string_view tool,
                          const base::Json& args, const std::filesystem::path& workdir);

// The arguments with every top-level path-like text member that is relative
// made absolute under the work folder ("..", "." and empty pieces resolved).
base::Json rebase_path_arguments(const base::Json& args, const std::filesystem::path& workdir);

}  // namespace kavrik
