// kavrik's MCP client against the reference servers that setup pins: server-
// everything over stdio and over streamable HTTP, server-filesystem over
// stdio, and a small server of the 2026-07-28 revision.

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "kavrik_conversation/process/child_process.h"
#include "kavrik_tools/mcp/mcp_connection.h"
#include "support/mcp_peers.h"

namespace kavrik {
namespace {

using base::Json;
using testing::node_peer_entry;
using testing::peer_limits;

// Script paths are relative to the peers folder, to which HttpPeer joins them.
constexpr const char* kEverything =
    "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
constexpr const char* kFilesystem =
    "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js";

// Success and failure both come back as plain text, so the tests tell a failure by its "[mcp_call
// error" prefix.
std::string call_real_tool(const ServerConfig& entry, std::string_view tool, const Json& args) {
  return call_with_startup_timeout(entry, tool, args, kMcpCallStartupLimit, peer_limits());
}

// Keeps the order of the listing, which lets tests compare whole lists and not just membership.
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
  auto tools = probe_mcp_server(entry, peer_limits());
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
  // The answer is cut to 4000 characters without a mark: 6 for "Echo: " and 3994 of the 5000
  // letters.
  EXPECT_EQ(long_echo, "Echo: " + std::string(3994, 'z'));
  const std::string unknown = call_real_tool(entry, "no-such-tool", Json::object());
  // Only the prefix and the tool's name are fixed here; the rest of the wording is left open.
  EXPECT_EQ(unknown.rfind("[mcp_call error: ", 0), 0u) << unknown;
  EXPECT_NE(unknown.find("no-such-tool"), std::string::npos) << unknown;
}

// The environment a server sees, read in full through a session.
Json server_environment(const ServerConfig& entry) {
  // Connecting and calling share one deadline, so a slow start leaves less time for the call.
  const auto deadline = std::chrono::steady_clock::now() + kMcpCallStartupLimit;
  auto session = McpSession::connect(entry, deadline, peer_limits());
  // The function returns a value, so the fatal assertions cannot be used in it. Each check is
  // therefore followed by a return of an empty object.
  EXPECT_TRUE(session.has_value()) << session.error().text;
  if (!session) return Json::object();
  auto result = (*session)->call_tool("get-env", Json::object(), deadline);
  EXPECT_TRUE(result.has_value());
  if (!result) return Json::object();
  // The tool answers with JSON as text inside the first content block, hence the second parse.
  // Text cut to 4000 characters, as call_real_tool gives it, might no longer parse.
  return Json::parse((*result)["content"][0]["text"].get<std::string>());
}

TEST(McpEverythingStdioTest, KavrikKeysReachTheServerOnlyWhenTheEntrySetsThem) {
  KAVRIK_REQUIRE_MCP_PEERS();
  ::setenv("KAVRIK_API_KEY", "ours", 1);
  ::setenv("KAVRIK_CLOUD_API_KEY", "ours too", 1);
  // The keys have to be in this process's environment before the server starts, or their absence
  // there would prove nothing.
  ServerConfig entry = node_peer_entry(kEverything, {"stdio"});
  Json plain = server_environment(entry);
  EXPECT_FALSE(plain.contains("KAVRIK_API_KEY"));
  EXPECT_FALSE(plain.contains("KAVRIK_CLOUD_API_KEY"));
  // A failed read gives an empty object, which would pass the two checks above; finding PATH rules
  // that out.
  EXPECT_TRUE(plain.contains("PATH"));
  entry.env = {{"KAVRIK_API_KEY", "the entry's"}};
  Json with_key = server_environment(entry);
  EXPECT_EQ(with_key.value("KAVRIK_API_KEY", ""), "the entry's");
  // Setting one key in the entry does not let the other one through.
  EXPECT_FALSE(with_key.contains("KAVRIK_CLOUD_API_KEY"));
  ::unsetenv("KAVRIK_API_KEY");
  ::unsetenv("KAVRIK_CLOUD_API_KEY");
}

TEST(McpEverythingStdioTest, BareCommandIsFoundOnTheEntrysPath) {
  KAVRIK_REQUIRE_MCP_PEERS();
  ServerConfig entry = node_peer_entry(kEverything, {"stdio"});
  entry.command = "node";
  // A command without a slash is searched for on the path. The pinned node's folder comes first,
  // so it wins over a node in the system folders.
  entry.env = {{"PATH", testing::mcp_peer_node().parent_path().string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(call_real_tool(entry, "echo", {{"message", "path"}}), "Echo: path");
}

// An HTTP peer run by the pinned node on a port the system chooses. The
// preload says where the server listens; the constructor waits for that
// line, and a thread then drains the peer's error output so that its
// logging never blocks it. The peer is killed with its group when this is
// dropped.
class HttpPeer {
 public:
  // A constructor cannot use the fatal assertions, so failures are kept in problem_. Callers have
  // to check problem() before they use mcp_url(), because the port stays 0 until the peer has
  // reported one.
  HttpPeer(const std::string& script_in_peers, const std::string& argument) {
    SpawnSpec spec;
    spec.program = testing::mcp_peer_node().string();
    // Node loads a required script before the main one, so the preload is in place by the time the
    // server starts to listen.
    spec.args = {"--require", (testing::mcp_peers_dir() / "loopback_only.cjs").string(),
                 (testing::mcp_peers_dir() / script_in_peers).string(), argument};
    spec.env_set = {{"PORT", "0"}};
    // Standard output is thrown away, so the line with the port has to arrive on the error output.
    spec.stdout_mode = OutputMode::Null;
    spec.stderr_mode = OutputMode::Pipe;
    auto started = ChildProcess::spawn(spec);
    if (!started) {
      problem_ = "the peer did not start: " + started.error().message();
      return;
    }
    // Stored before the wait, so that the destructor also ends a peer that started but never
    // reported a port.
    process_.emplace(std::move(*started));
    UniqueFd err = std::move(process_->stderr_pipe());
    wait_for_listening(err.get());
    // The thread takes over the descriptor and touches no member of this object. It starts after
    // the wait has returned, so two readers never compete for the pipe.
    drain_ = std::thread([fd = std::move(err)] {
      char buffer[4096];
      while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
      }
    });
  }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;
  ~HttpPeer() {
    // The pipe ends with the process; then the drain thread ends.
    if (process_) process_->kill_and_wait();
    // When the spawn failed there is no thread, and joining one that never ran would throw.
    if (drain_.joinable()) drain_.join();
  }

  // Empty once the peer listens; otherwise what went wrong and its output.
  const std::string& problem() const { return problem_; }
  std::string mcp_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

 private:
  // Gathers output and searches all of it again after each read, since the line may come in pieces
  // or behind other messages. It ends with either port_ or problem_ set.
  void wait_for_listening(int fd) {
    static constexpr std::string_view kLine = "kavrik-peer listening ";
    // A guard against a peer that hangs without a word, not a wait.
    static constexpr int kHangGuardMs = 120000;
    std::string output;
    while (true) {
      const std::size_t at = output.find(kLine);
      // The newline is required so that a number split between two reads is not taken too early:
      // "49" followed by "152\n" has to give 49152.
      const std::size_t end = at == std::string::npos ? at : output.find('\n', at);
      if (end != std::string::npos) {
        // With the line at the start of the output the prefix takes 22 characters. For port 49152
        // the newline is then at 27, and the 5 characters between are the number.
        port_ = std::stoi(output.substr(at + kLine.size(), end - at - kLine.size()));
        return;
      }
      pollfd entry{fd, POLLIN, 0};
      // The limit begins anew with each poll, so it bounds a silence and not the whole start.
      const int ready = ::poll(&entry, 1, kHangGuardMs);
      if (ready < 0 && errno == EINTR) continue;
      char buffer[4096];
      // A timeout and a failed poll both become 0 here, and so end the wait in the same way as a
      // closed pipe.
      const ssize_t got = ready > 0 ? ::read(fd, buffer, sizeof buffer) : 0;
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        problem_ = "the peer never said it listens; its output:\n" + output;
        return;
      }
      // Whatever was read beyond the line with the port is dropped; later output goes to the drain
      // thread.
      output.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::optional<ChildProcess> process_;
  std::thread drain_;
  std::string problem_;
  int port_ = 0;
};

TEST(McpEverythingHttpTest, ListsAndCallsOverStreamableHttp) {
  KAVRIK_REQUIRE_MCP_PEERS();
  const HttpPeer server(kEverything, "streamableHttp");
  // Comparing with an empty string prints the peer's output on failure, and stopping here keeps
  // the calls below from going to port 0.
  ASSERT_EQ(server.problem(), "");

  ServerConfig entry;
  // The entry has a url and no command, which makes this an HTTP connection. The peer has to
  // outlive all the calls below.
  entry.url = server.mcp_url();
  entry.headers = {{"X-Kavrik-Test", "1"}};
  auto tools = probe_mcp_server(entry, peer_limits());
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
  // Each temporary stream closes at the end of its statement, so both files are complete on disk
  // before a server starts. The second lies beside the allowed folder, not in it.
  std::ofstream(allowed / "note.txt") << "hello from disk";
  std::ofstream(root / "secret.txt") << "secret";
  const ServerConfig entry = node_peer_entry(kFilesystem, {allowed.string()});

  EXPECT_EQ(call_real_tool(entry, "read_text_file", {{"path", (allowed / "note.txt").string()}}),
            "hello from disk");
  const std::string written = call_real_tool(
      entry, "write_file", {{"path", (allowed / "new.txt").string()}, {"content", "made"}});
  // The server's success text is left open; reading the file back afterwards is what proves the
  // write.
  EXPECT_EQ(written.rfind("[mcp_call error", 0), std::string::npos) << written;
  std::ifstream made(allowed / "new.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(made), {}), "made");
  const std::string outside =
      call_real_tool(entry, "read_text_file", {{"path", (root / "secret.txt").string()}});
  // The refusal comes from the tool itself, which the longer prefix shows, and not from the
  // connection.
  EXPECT_EQ(outside.rfind("[mcp_call error: tool reported an error: ", 0), 0u) << outside;
  EXPECT_NE(outside.find("Access denied"), std::string::npos) << outside;
}

TEST(McpModernServerTest, SpeaksTheNewRevisionWithoutInitialize) {
  KAVRIK_REQUIRE_MCP_PEERS();
  const ServerConfig entry = node_peer_entry("modern_server.mjs");
  // This session is only for reading the agreed version. It is closed before the probe and the
  // calls, which are given the entry and not the session.
  auto session = McpSession::connect(entry, std::chrono::steady_clock::now() + kMcpCallStartupLimit,
                                     peer_limits());
  ASSERT_TRUE(session.has_value()) << session.error().text;
  EXPECT_EQ((*session)->protocol_version(), "2026-07-28");
  (*session)->close(std::chrono::steady_clock::now());

  auto tools = probe_mcp_server(entry, peer_limits());
  ASSERT_TRUE(tools.has_value());
  // The whole list is compared, so an extra tool or another order fails as well.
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
    // Each mode gets its own peer, which is killed at the end of the round before the next one
    // starts.
    const HttpPeer server("modern_http_server.mjs", mode);
    ASSERT_EQ(server.problem(), "");

    ServerConfig entry;
    entry.url = server.mcp_url();
    auto session = McpSession::connect(
        entry, std::chrono::steady_clock::now() + kMcpCallStartupLimit, peer_limits());
    ASSERT_TRUE(session.has_value()) << session.error().text;
    EXPECT_EQ((*session)->protocol_version(), "2026-07-28");
    (*session)->close(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    auto tools = probe_mcp_server(entry, peer_limits());
    ASSERT_TRUE(tools.has_value());
    EXPECT_EQ(server_names_of(*tools), (std::vector<std::string>{"add"}));
    EXPECT_EQ(call_real_tool(entry, "add", {{"a", 1}, {"b", 2}}), "3");
  }
}

}  // namespace
}  // namespace kavrik
