/*
 * Supplies the identity, capability object and protocol versions the client presents, and settles
 * each request a server sends by method name alone.
 */
#include "kavrik_tools/mcp/mcp_client_handler.h"

namespace kavrik {

namespace {
constexpr int kMcpMethodNotFound = -32601;
}  // namespace

const std::vector<std::string>& McpClientHandler::known_versions() {
  static const std::vector<std::string> versions{"2024-11-05", "2025-03-26", "2025-06-18",
                                                 "2025-11-25", std::string(kMcpLatestVersion)};
  return versions;
}

base::Json McpClientHandler::client_info() {
  base::Json info = base::Json::object();
  info["name"] = kMcpClientName;
  info["version"] = kMcpClientVersion;
  return info;
}

base::Json McpClientHandler::capabilities() { return base::Json::object(); }

McpAnswer McpClientHandler::answer(std::string_view method) const {
  // A ping's answer is an empty object.
  if (method == "ping") return base::Json::object();
  if (method == "roots/list") return base::Json{{"roots", base::Json::array()}};
  // An elicitation is declined at once, so no server request waits for a user.
  if (method == "elicitation/create") return base::Json{{"action", "decline"}};
  // Unknown methods get the error code with the method's own name as message.
  return McpRpcError{kMcpMethodNotFound, std::string(method)};
}

}  // namespace kavrik
