// kavrik's MCP client against the reference servers that setup pins: server-
// everything over stdio and over streamable HTTP, server-filesystem over
// stdio, and a small server of the 2026-07-28 revision.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "kavrik_conversation/process/child_process.h"
#include "kavrik_tools/mcp/mcp_connection.h"
#include "support/mcp_peers.h"

namespace kavrik {
namespace {

using base::Json;
using std::chrono::milliseconds;
using testing::node_peer_entry;

constexpr const char* kEverything =
    "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
constexpr const char* kFilesystem =
    "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js";

std::string call_real_tool(const ServerConfig& entry, std::string_view tool, const Json& args) {
  return call_with_startup_timeout(entry, tool, args, kMcpCallStartupLimit);
}

std::vector<std::string> server_names_of(const std::vector<ListedTool>& tools) {
  std::vector<std::string> names;
  for (const ListedTool& tool : tools) names.push_back(tool.name);
  return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(McpEverythingStdioTest, ListsAndCalls) {
  KAVRIK_REQUIRE_MCP_PEERS();
  const ServerConfig entry = node_peer_entry(kEverything, {"stdio"});
  auto tools = probe_mcp_server(entry);
  ASSERT_TRUE(tools.has_value());
  const auto names = server_names_of(*tools);
  EXPECT_TRUE(has(names, "echo") && has(names, "get-sum") && has(names, "get-tiny-image"));
  const ListedTool& echo = *std::find_if(tools->begin(), tools->end(),
                                         [](const ListedTool& t) { return t.name == "echo"; });
  EXPECT_EQ(echo.title, "Echo Tool");
  EXPECT_EQ(echo.desc, "Echoes back the input string");
  EXPECT_EQ(echo.schema["required"], Json::array({"message"}));

  EXPECT_EQ(call_real_tool(entry, "echo", {{"message", "hi"}}), "Echo: hi");
  EXPECT_EQ(call_real_tool(entry, "get-sum", {{"a", 2}, {"b", 3}}), "The sum of 2 and 3 is 5.");
  // The first block is text, the image after it is not passed on.
  EXPECT_EQ(call_real_tool(entry, "get-tiny-image", Json::object()),
            "Here's the image you requested:");
  const std::string long_echo =
      call_real_tool(entry, "echo", {{"message", std::string(5000, 'z')}});
  EXPECT_EQ(long_echo, "Echo: " + std::string(3994, 'z'));
  const std::string unknown = call_real_tool(entry, "no-such-tool", Json::object());
  EXPECT_EQ(unknown.rfind("[mcp_call error: ", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("no-such-tool"), std::string::npos) << unknown;
}

// The environment a server sees, read in full through a session.
Json server_environment(const ServerConfig& entry) {
  const auto deadline = std::chrono::steady_clock::now() + kMcpCallStartupLimit;
  auto session = McpSession::connect(entry, deadline, {});
  EXPECT_TRUE(session.has_value()) << session.error().text;
  if (!session) return Json::object();
  auto result = (*session)->call_tool("get-env", Json::object(), deadline);
  EXPECT_TRUE(result.has_value());
  if (!result) return Json::object();
  return Json::parse((*result)["content"][0]["text"].get<std::string>());
}

TEST(McpEverythingStdioTest, KavrikKeysReachTheServerOnlyWhenTheEntrySetsThem) {
  KAVRIK_REQUIRE_MCP_PEERS();
  ::setenv("KAVRIK_API_KEY", "ours", 1);
  ::setenv("KAVRIK_CLOUD_API_KEY", "ours too", 1);
  ServerConfig entry = node_peer_entry(kEverything, {"stdio"});
  Json plain = server_environment(entry);
  EXPECT_FALSE(plain.contains("KAVRIK_API_KEY"));
  EXPECT_FALSE(plain.contains("KAVRIK_CLOUD_API_KEY"));
  EXPECT_TRUE(plain.contains("PATH"));
  entry.env = {{"KAVRIK_API_KEY", "the entry's"}};
  Json with_key = server_environment(entry);
  EXPECT_EQ(with_key.value("KAVRIK_API_KEY", ""), "the entry's");
  EXPECT_FALSE(with_key.contains("KAVRIK_CLOUD_API_KEY"));
  ::unsetenv("KAVRIK_API_KEY");
  ::unsetenv("KAVRIK_CLOUD_API_KEY");
}

TEST(McpEverythingStdioTest, BareCommandIsFoundOnTheEntrysPath) {
  KAVRIK_REQUIRE_MCP_PEERS();
  ServerConfig entry = node_peer_entry(kEverything, {"stdio"});
  entry.command = "node";
  entry.env = {{"PATH", testing::mcp_peer_node().parent_path().string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(call_real_tool(entry, "echo", {{"message", "path"}}), "Echo: path");
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST(McpEverythingHttpTest, ListsAndCallsOverStreamableHttp) {
  KAVRIK_REQUIRE_MCP_PEERS();
  const int port = free_loopback_port();
  SpawnSpec spec;
  spec.program = testing::mcp_peer_node().string();
  spec.args = {"--require", (testing::mcp_peers_dir() / "loopback_only.cjs").string(),
               (testing::mcp_peers_dir() / kEverything).string(), "streamableHttp"};
  spec.env_set = {{"PORT", std::to_string(port)}};
  spec.stdout_mode = OutputMode::Null;
  spec.stderr_mode = OutputMode::Null;
  auto server = ChildProcess::spawn(spec);
  ASSERT_TRUE(server.has_value());
  for (int i = 0; i < 300 && !accepts_connections(port); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_TRUE(accepts_connections(port));

  ServerConfig entry;
  entry.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  entry.headers = {{"X-Kavrik-Test", "1"}};
  auto tools = probe_mcp_server(entry);
  ASSERT_TRUE(tools.has_value());
  EXPECT_TRUE(has(server_names_of(*tools), "echo"));
  EXPECT_EQ(call_real_tool(entry, "echo", {{"message", "over http"}}), "Echo: over http");
  EXPECT_EQ(call_real_tool(entry, "get-sum", {{"a", 1}, {"b", 1}}), "The sum of 1 and 1 is 2.");
}

TEST(McpFilesystemTest, ReadsWritesAndRefusesOutside) {
  KAVRIK_REQUIRE_MCP_PEERS();
  base::testing::TempDir root("kavrik-mcp-fs");
  std::filesystem::create_directories(root / "allowed");
  const auto allowed = root / "allowed";
  std::ofstream(allowed / "note.txt") << "hello from disk";
  std::ofstream(root / "secret.txt") << "secret";
  const ServerConfig entry = node_peer_entry(kFilesystem, {allowed.string()});

  EXPECT_EQ(call_real_tool(entry, "read_text_file", {{"path", (allowed / "note.txt").string()}}),
            "hello from disk");
  const std::string written = call_real_tool(
      entry, "write_file", {{"path", (allowed / "new.txt").string()}, {"content", "made"}});
  EXPECT_EQ(written.rfind("[mcp_call error", 0), std::string::npos) << written;
  std::ifstream made(allowed / "new.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(made), {}), "made");
  const std::string outside =
      call_real_tool(entry, "read_text_file", {{"path", (root / "secret.txt").string()}});
  EXPECT_EQ(outside.rfind("[mcp_call error: tool reported an error: ", 0), 0u) << outside;
  EXPECT_NE(outside.find("Access denied"), std::string::npos) << outside;
}

TEST(McpModernServerTest, SpeaksTheNewRevisionWithoutInitialize) {
  KAVRIK_REQUIRE_MCP_PEERS();
  const ServerConfig entry = node_peer_entry("modern_server.mjs");
  auto session =
      McpSession::connect(entry, std::chrono::steady_clock::now() + kMcpCallStartupLimit, {});
  ASSERT_TRUE(session.has_value()) << session.error().text;
  EXPECT_EQ((*session)->protocol_version(), "2026-07-28");
  (*session)->close(std::chrono::steady_clock::now());

  auto tools = probe_mcp_server(entry);
  ASSERT_TRUE(tools.has_value());
  EXPECT_EQ(server_names_of(*tools), (std::vector<std::string>{"add", "fail"}));
  EXPECT_EQ(call_real_tool(entry, "add", {{"a", 1}, {"b", 2}}), "3");
  EXPECT_EQ(call_real_tool(entry, "fail", Json::object()),
            "[mcp_call error: tool reported an error: it broke]");
}

// The revision's own server over HTTP: it refuses requests without the
// headers the revision requires. Serving only that revision, or the 2025
// ones too, the client speaks the new one.
TEST(McpModernServerTest, SpeaksTheNewRevisionOverHttp) {
  KAVRIK_REQUIRE_MCP_PEERS();
  for (const char* mode : {"modern", "both"}) {
    SCOPED_TRACE(mode);
    const int port = free_loopback_port();
    SpawnSpec spec;
    spec.program = testing::mcp_peer_node().string();
    spec.args = {"--require", (testing::mcp_peers_dir() / "loopback_only.cjs").string(),
                 (testing::mcp_peers_dir() / "modern_http_server.mjs").string(), mode};
    spec.env_set = {{"PORT", std::to_string(port)}};
    spec.stdout_mode = OutputMode::Null;
    spec.stderr_mode = OutputMode::Null;
    auto server = ChildProcess::spawn(spec);
    ASSERT_TRUE(server.has_value());
    for (int i = 0; i < 300 && !accepts_connections(port); ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(accepts_connections(port));

    ServerConfig entry;
    entry.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    auto session =
        McpSession::connect(entry, std::chrono::steady_clock::now() + kMcpCallStartupLimit, {});
    ASSERT_TRUE(session.has_value()) << session.error().text;
    EXPECT_EQ((*session)->protocol_version(), "2026-07-28");
    (*session)->close(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    auto tools = probe_mcp_server(entry);
    ASSERT_TRUE(tools.has_value());
    EXPECT_EQ(server_names_of(*tools), (std::vector<std::string>{"add"}));
    EXPECT_EQ(call_real_tool(entry, "add", {{"a", 1}, {"b", 2}}), "3");
  }
}

}  // namespace
}  // namespace kavrik
