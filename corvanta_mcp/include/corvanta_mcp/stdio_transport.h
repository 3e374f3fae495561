#pragma once
// The companion server's framing: newline-delimited JSON-RPC over a pair of
// streams (the process's standard input and output). Each line in is one
// message; each answer goes out as one compact line, flushed at once. The
// output carries nothing but protocol. A line that is no JSON, or longer than
// the limit, is answered with a JSON-RPC error whose id is null; blank lines
// are skipped.
//
// Threading: blocks the calling thread until the input ends.

#include <cstddef>
#include <iosfwd>

namespace corvanta {

class McpServer;

struct StdioOptions {
  // The longest message read, in bytes, line feed excluded.
  std::size_t maxMessageBytes = 16u << 20;
};

// Serves messages from `in` until it ends.
void serveStdio(McpServer& server, std::istream& in, std::ostream& out,
                const StdioOptions& options = {});

}  // namespace corvanta
