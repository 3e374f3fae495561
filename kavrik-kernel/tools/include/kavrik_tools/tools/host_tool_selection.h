#pragma once
// Which MCP tools a model request carries as tools of their own (named
// server.tool) instead of through mcp_call. The host servers (those the host
// application supplied) give the session's host tools: offered all together
// while their number stays within the cap, otherwise none of them directly.
// Every other server contributes, per request, only the tools whose
// categories fit the turn and that no built-in tool covers, plus any tool the
// model enabled by its full name.
//
// Threading: pure functions over the source's answers; safe from any thread
// as far as the source is.

#include <cstdint>
#include <string>
#include <vector>

#include "kavrik_conversation/text/env_lookup.h"
#include "kavrik_tools/tool_base/tool_face.h"
#include "kavrik_tools/tools/host_tools.h"
#include "kavrik_tools/tools/mcp_tool_source.h"

namespace kavrik {

inline constexpr std::uint64_t kDefaultHostToolCap = 15;

// KAVRIK_HOST_TOOL_CAP, trimmed, as an unsigned decimal number with an
// optional leading "+"; 15 when unset, empty, not a number or beyond 64
// bits. 0 is a valid cap.
std::uint64_t host_tool_cap(const EnvLookup& env);

// The host tools of the session, sorted by full name in byte order; their
// definitions (description limit 200, parameter descriptions kept) only when
// their number is within the cap. Offline, a host server with a url stays
// only when that url is on this machine.
HostTools host_tool_definitions(const McpToolSource& mcp, bool offline,
                                const EnvLookup& env = process_env());

// The definitions (description limit 60, parameter descriptions removed) of
// the tools of the servers without the host mark that this request offers:
// the enabled full names, and the "auto" tools whose categories meet the
// turn's set and whose name no built-in tool covers.
std::vector<ToolSpec> select_mcp_tools(const McpToolSource& mcp, const ToolCategorySet& categories,
                                       const ToolNameSet& enabled, bool offline);

}  // namespace kavrik
