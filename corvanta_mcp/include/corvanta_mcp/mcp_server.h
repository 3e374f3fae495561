#pragma once
// McpServer: the Model Context Protocol's server side for the companion
// tools, one JSON-RPC 2.0 message at a time. It answers `initialize` (the
// protocol version the client asks for when this server speaks it, else its
// newest), `ping`, `tools/list` (the offered tools with their names,
// descriptions and argument schemas) and `tools/call` (the tool's text as
// one text content, with `isError` on a failure). Any other request gets the
// error "Method not found"; notifications and answers from the client need
// nothing back.
//
// The transport (stdio_transport.h) frames the messages; this class knows
// nothing of streams.
//
// Threading: use from one thread.

#include <optional>
#include <string_view>

#include "base/json.h"

namespace corvanta {

class CompanionTools;

// The protocol revisions this server speaks, newest first.
inline constexpr std::string_view kMcpVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                    "2024-11-05"};

// JSON-RPC error codes used here.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

class McpServer {
 public:
  // `tools` must outlive the server.
  explicit McpServer(CompanionTools& tools) : _tools(tools) {}

  // The answer to one message, or none when it needs no answer. Never
  // throws for any message.
  std::optional<base::Json> answer(const base::Json& message);

  // The error answer for a message that could not be read (id null).
  static base::Json unreadable(int code, std::string_view message);

 private:
  base::Json initialize(const base::Json& params) const;
  base::Json listTools() const;
  base::Json callTool(const base::Json& params);

  CompanionTools& _tools;
};

}  // namespace corvanta
