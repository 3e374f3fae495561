/*
 * Sends whole inputs through `serveStdio` and compares everything written, byte for byte, so that
 * line framing is checked together with the answers. `serve` makes a new server over the fixture's
 * tools for each call.
 */
#include "corvanta_mcp/stdio_transport.h"

#include <gtest/gtest.h>

#include <sstream>

#include "corvanta_mcp/mcp_server.h"
#include "support/companion_fixture.h"

namespace corvanta::testing {
namespace {

class StdioTransportTest : public CompanionTest {
 protected:
  std::string serve(const std::string& input, StdioOptions options = {}) {
    McpServer server(*_tools);
    std::istringstream in(input);
    std::ostringstream out;
    serveStdio(server, in, out, options);
    return out.str();
  }
};

TEST_F(StdioTransportTest, OneCompactLineOutForEachRequestLineIn) {
  // Six lines go in and three come out: the empty line, the blank one and the notification get no
  // answer. Both kinds of line ending are accepted, and the last request is answered although no
  // line feed follows it.
  EXPECT_EQ(serve("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
                  "\n"
                  "   \n"
                  "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\r\n"
                  "{\"jsonrpc\": \"2.0\", \"id\": 2, \"method\": \"ping\"}\r\n"
                  "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n");
}

TEST_F(StdioTransportTest, UnreadableAndOversizedLinesAreAnsweredAndServingGoesOn) {
  StdioOptions small;
  // The limit lets the broken line of 20 bytes and the ping of 40 through and stops the 60
  // letters.
  small.maxMessageBytes = 48;
  const std::string output = serve("{\"id\": 1, \"method\": \n" + std::string(60, 'x') +
                                       "\n"
                                       "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}\n",
                                   small);
  // Neither bad line yields an id, so both errors carry null; the ping after them is still
  // answered.
  EXPECT_EQ(output,
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse "
            "error: invalid JSON at byte 21 (line 1, column 20): syntax error while parsing value "
            "- unexpected end of input; expected '[', '{', or a literal\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"a message "
            "is over 48 bytes\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{}}\n");
}

TEST_F(StdioTransportTest, AnEmptyInputEndsServingWithNothingWritten) { EXPECT_EQ(serve(""), ""); }

}  // namespace
}  // namespace corvanta::testing
