#pragma once
// The two ways an MCP session reaches its server, behind one small interface:
// a child's standard streams (one JSON-RPC message per line) and streamable
// HTTP (one POST per message; the answer is JSON or an event stream). Every
// wait ends at the deadline passed in.
//
// Threading: a transport belongs to one session and is used from one thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_tools/mcp/mcp_files.h"
#include "kavrik_tools/mcp/mcp_session.h"

namespace kavrik::detail {

using McpDeadline = std::chrono::steady_clock::time_point;
// Receives each message the server sends, in arrival order.
using McpMessageSink = std::function<void(base::Json)>;

class McpTransport {
 public:
  virtual ~McpTransport() = default;

  // Sends one message. Messages that arrive as the direct answer (the body
  // of an HTTP reply) are handed to the sink before this returns.
  virtual tl::expected<void, McpFailure> send(const base::Json& message, McpDeadline deadline,
                                              const McpMessageSink& sink) = 0;
  // Waits for what the server sends on its own and hands it to the sink;
  // returns after at least one message, or fails (Expired at the deadline).
  virtual tl::expected<void, McpFailure> receive(McpDeadline deadline,
                                                 const McpMessageSink& sink) = 0;
  // The revision agreed in the handshake, for transports that send it along.
  virtual void set_protocol_version(const std::string& version) { (void)version; }
  // Ends the connection; waits at most until the deadline. Never fails.
  virtual void close(McpDeadline deadline) = 0;
};

// Starts the entry's command as a child in its own process group. Errors:
// "spawn {command}: {reason}".
tl::expected<std::unique_ptr<McpTransport>, std::string> open_stdio_transport(
    const ServerConfig& entry, std::size_t max_line_bytes);

// Checks the entry's headers (errors "header {name}: {reason}") and prepares
// the HTTP transport; nothing is sent yet.
tl::expected<std::unique_ptr<McpTransport>, std::string> open_http_transport(
    const ServerConfig& entry, std::size_t max_message_bytes);

// "invalid HTTP header name", "failed to parse header value", or nothing.
std::optional<std::string> mcp_header_problem(const std::string& name, const std::string& value);

}  // namespace kavrik::detail
