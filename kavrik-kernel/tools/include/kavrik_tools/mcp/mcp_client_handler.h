#pragma once
// What kavrik says about itself when it opens an MCP connection, and its
// fixed answers to the requests a server sends to the client. kavrik uses MCP
// servers only as sources of tools: it declares no capabilities, exposes no
// roots, offers no sampling and declines every elicitation. Notifications from
// the server are accepted and change nothing.
//
// Threading: stateless; safe to share.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <base/json.h>

namespace kavrik {

inline constexpr std::string_view kMcpClientName = "kavrik";
inline constexpr std::string_view kMcpClientVersion = "0.5.2";
// The revision asked for first.
inline constexpr std::string_view kMcpLatestVersion = "2026-07-28";

// A JSON-RPC error answer.
struct McpRpcError {
  int code = 0;
  std::string message;
};

// A request's answer: a result object or an error.
using McpAnswer = std::variant<base::Json, McpRpcError>;

class McpClientHandler {
 public:
  // The revisions the client speaks, oldest first.
  static const std::vector<std::string>& known_versions();
  // {"name":"kavrik","version":"0.5.2"}.
  static base::Json client_info();
  // An empty object: no sampling, roots, elicitation or experimental entries.
  static base::Json capabilities();

  // The answer to a request the server sent; only the method is read.
  McpAnswer answer(std::string_view method) const;
};

}  // namespace kavrik
