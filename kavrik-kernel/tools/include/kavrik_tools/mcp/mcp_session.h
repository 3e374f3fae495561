#pragma once
// One connected MCP client session: a transport (a child over stdio, or
// streamable HTTP), the opening handshake, and JSON-RPC requests whose waits
// end at a deadline. While a request waits, requests that the server sends
// are answered at once by McpClientHandler and notifications are dropped.
//
// The opening asks first for the 2026-07-28 revision with a server/discover
// request that carries the per-request _meta envelope; a server that answers
// with that revision is then spoken to with the envelope on every request and
// no initialize. Otherwise (an error answer, or no answer within the
// discovery wait) the classic initialize request asks for 2026-07-28 and the
// session uses the revision the server answers, if kavrik knows it.
//
// Threading: a session is used from one thread. Closing or dropping it ends
// the transport: a stdio server's whole process group is killed and the child
// reaped; an HTTP session is ended with a DELETE.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_tools/mcp/manifest_types.h"
#include "kavrik_tools/mcp/mcp_client_handler.h"
#include "kavrik_tools/mcp/mcp_files.h"

namespace kavrik {

namespace detail {
class McpTransport;
}

// Why a request or the opening did not give a result.
struct McpFailure {
  enum class Kind {
    // Described by text.
    Error,
    // The deadline passed first.
    Expired,
  };
  Kind kind = Kind::Error;
  std::string text;
  // The server's error answer, when that was the failure.
  std::optional<McpRpcError> rpc;

  static McpFailure expired() { return {Kind::Expired, "request timed out", std::nullopt}; }
};

// Every wait of the client; tests shorten them.
struct McpLimits {
  // For the server/discover answer. Kept below the listing limit so that a
  // server that ignores unknown requests can still be listed.
  std::chrono::milliseconds discover{3000};
  // A whole listing (connect, pages, close).
  std::chrono::milliseconds probe{10000};
  // The tools/call exchange alone.
  std::chrono::milliseconds call{60000};
  // Ending an HTTP session.
  std::chrono::milliseconds close{2000};
  // Longest message line a stdio server may send, and longest HTTP answer.
  std::size_t max_message_bytes = 16u * 1024u * 1024u;
  // How many input rounds one call may take.
  int max_input_rounds = 10;
};

class McpSession {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Opens the transport the entry names (url first, then a non-empty
  // command) and runs the handshake; every wait ends by `deadline`. Errors:
  // "server has neither command nor url", "header {name}: {reason}",
  // "spawn {command}: {reason}", or the handshake's reason; Expired at the
  // deadline.
  static tl::expected<std::unique_ptr<McpSession>, McpFailure> connect(const ServerConfig& entry,
                                                                       Deadline deadline,
                                                                       const McpLimits& limits);

  McpSession(const McpSession&) = delete;
  McpSession& operator=(const McpSession&) = delete;
  ~McpSession();

  // The revision agreed in the handshake.
  const std::string& protocol_version() const { return version_; }

  // Sends a request and waits for its answer (the result object). An error
  // answer fails with "Mcp error: {code}: {message}" and the data in
  // parentheses when it carries some.
  tl::expected<base::Json, McpFailure> request(std::string_view method, base::Json params,
                                               Deadline deadline);

  // Every page of tools/list, mapped to ListedTool (title rules, description
  // cut to 200 characters, schema reduced to the flat form).
  tl::expected<std::vector<ListedTool>, McpFailure> list_tools(Deadline deadline);

  // tools/call; input requests the server returns instead of a result are
  // answered by the handler and the call is sent again.
  tl::expected<base::Json, McpFailure> call_tool(std::string_view name, const base::Json& arguments,
                                                 Deadline deadline);

  // Ends the connection, waiting at most until the deadline.
  void close(Deadline deadline);

 private:
  McpSession(std::unique_ptr<detail::McpTransport> transport, const McpLimits& limits);
  tl::expected<void, McpFailure> handshake(Deadline deadline);
  bool try_discover(Deadline deadline);
  void dispatch(base::Json message);
  base::Json with_envelope(base::Json params) const;

  std::unique_ptr<detail::McpTransport> transport_;
  McpLimits limits_;
  McpClientHandler handler_;
  std::string version_;
  bool modern_ = false;
  long long next_id_ = 0;
  std::optional<long long> waiting_for_;
  std::optional<base::Json> reply_;
  Deadline reply_deadline_{};
};

}  // namespace kavrik
