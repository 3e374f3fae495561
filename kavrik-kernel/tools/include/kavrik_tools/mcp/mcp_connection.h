#pragma once
// The MCP operations the rest of kavrik uses: list one server's tools, and
// call one tool. Each opens a connection of its own (a stdio server is started
// afresh) and closes it before returning; nothing is pooled.
//
// A call's outcome is always one text: the tool's result text (its first text
// block, else the content list as JSON, cut to 4000 characters), or an error
// text that begins "[mcp_call error: " and ends "]". A result the server flags
// as an error is an error text too, so a failed tool never reads as done.
//
// Threading: the operations block the calling thread and share nothing; any
// number may run at once on different threads.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_tools/mcp/manifest_types.h"
#include "kavrik_tools/mcp/mcp_files.h"
#include "kavrik_tools/mcp/mcp_session.h"

namespace kavrik {

// The outer limit mcp_call passes to call_with_startup_timeout.
inline constexpr std::chrono::seconds kMcpCallStartupLimit{120};
// Longest result text handed back, in characters.
inline constexpr std::size_t kMcpResultChars = 4000;

// The server's tools in its order (possibly none), or nothing when the server
// could not be listed within `limit` (logged at debug level as
// "mcp probe failed: {reason}" or "mcp probe timed out after {limit}").
std::optional<std::vector<ListedTool>> list_server_tools(const ServerConfig& entry,
                                                         std::chrono::milliseconds limit,
                                                         const McpLimits& limits = {});

// list_server_tools with the probe limit of `limits` (10 s by default); the
// manifest's lister.
std::optional<std::vector<ListedTool>> probe_mcp_server(const ServerConfig& entry,
                                                        const McpLimits& limits = {});

// Connects, calls the tool (its exchange bounded by limits.call), closes.
std::string mcp_server_session(const ServerConfig& entry, std::string_view tool,
                               const base::Json& arguments, const McpLimits& limits = {});

// The answer of one call, and whether it failed: no connection, no answer
// in time, or a result the server flagged as an error (the "[mcp_call
// error: ...]" texts). A result the server gave is passed on as it is.
struct McpCallReply {
  std::string text;
  bool failed = false;
};

// mcp_server_session with everything (start, handshake, call, close) bounded
// by `limit`; past it the start-up text is returned and the server is killed.
McpCallReply mcp_call_reply(const ServerConfig& entry, std::string_view tool,
                            const base::Json& arguments, std::chrono::milliseconds limit,
                            const McpLimits& limits = {});
// The reply's text alone.
std::string call_with_startup_timeout(const ServerConfig& entry, std::string_view tool,
                                      const base::Json& arguments, std::chrono::milliseconds limit,
                                      const McpLimits& limits = {});

// The text of a tools/call result as described above (without the isError
// check). Never throws, whatever the JSON holds.
std::string mcp_result_text(const base::Json& result);

// What makes a tools/call result malformed (not an object, content not a
// list, a first block without a string type, a text block without a string
// text), or none. A call with such a result is an error text naming the
// server.
std::optional<std::string> mcp_result_fault(const base::Json& result);

}  // namespace kavrik
