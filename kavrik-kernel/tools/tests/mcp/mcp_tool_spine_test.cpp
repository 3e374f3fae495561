// MCP tools reached the way the model reaches them: a dotted name or the
// mcp_call tool through run_tool_call, answered by the pinned reference
// server.

#include <gtest/gtest.h>

#include "kavrik_tools/mcp/manifest_cache.h"
#include "kavrik_tools/mcp/mcp_tool_caller.h"
#include "kavrik_tools/tools/tool_runner.h"
#include "support/mcp_peers.h"
#include "tools/tool_fixture.h"

namespace kavrik {
namespace {

using base::Json;

class McpToolSpineTest : public testing::ToolFixture {};

TEST_F(McpToolSpineTest, DottedNameAndMcpCallReachTheServer) {
  KAVRIK_REQUIRE_MCP_PEERS();
  McpServers servers{{"everything", testing::node_peer_entry(
                                        "node_modules/@modelcontextprotocol/server-everything/dist/"
                                        "index.js",
                                        {"stdio"})}};
  auto cache = std::make_shared<ManifestCache>(
      workdir_ / ".home" / kManifestCacheFile, std::move(servers),
      [](const ServerConfig& entry) { return probe_mcp_server(entry, testing::peer_limits()); });
  auto setup = std::make_shared<const McpSetup>(McpSetup{std::move(cache)});
  context_->mcp = std::make_shared<SetupMcpToolCaller>(setup);
  EXPECT_EQ(run_tool_call(*context_, "everything.echo", Json{{"message", "hi"}}), "Echo: hi");
  EXPECT_EQ(
      run_tool_call(
          *context_, "mcp_call",
          Json{{"server", "everything"}, {"tool", "echo"}, {"args", Json{{"message", "again"}}}}),
      "Echo: again");
}

}  // namespace
}  // namespace kavrik
