/*
 * Calls a tool on a configured MCP server by server and tool name, and compares the text that
 * comes back. Most tests build an McpSetup over a manifest cache in a fresh temporary folder, then
 * call mcp_call_tool directly or through SetupMcpToolCaller, which also reports an outcome.
 * Failures come back as bracketed text in place of an answer, so the expected strings are exact
 * and follow any change of wording. The last test writes a configuration file, loads it and starts
 * real servers, so it also covers the cached listing and the rebasing of paths.
 */
#include "kavrik_tools/mcp/mcp_call.h"

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

#include "kavrik_tools/mcp/mcp_connection.h"
#include "kavrik_tools/mcp/mcp_tool_caller.h"

#include "support/mcp_peers.h"

namespace kavrik {
namespace {

using base::Json;
using testing::fake_mcp_entry;

class McpCallToolTest : public ::testing::Test {
 protected:
  // Builds the setup without reading a configuration file. The offline flag is put on the
  // manifest, which the setup shares, so later calls made with that setup see it.
  McpSetup setup(McpServers servers, bool offline = false) {
    auto manifest = open_manifest_cache(home_, std::move(servers));
    manifest->set_offline(offline);
    return McpSetup{manifest};
  }

  // Members are initialised in the order they are declared, so folder_ has to stay above home_,
  // which reads its path.
  base::testing::TempDir folder_{"kavrik-mcp-call"};
  const std::filesystem::path home_ = folder_.path();
};

TEST_F(McpCallToolTest, UnknownServerNamesTheUserFile) {
  EXPECT_EQ(mcp_call_tool(setup({}), "docs", "search", Json::object(), "/w"),
            "[MCP server 'docs' not configured. Edit " + (home_ / "mcp.json").string() +
                ": {\"docs\":{\"command\":\"...\",\"args\":[...]}}]");
  // An unknown name is refused without leaving a manifest cache behind in the home folder.
  EXPECT_FALSE(std::filesystem::exists(home_ / "mcp_manifest_cache.json"));
}

TEST_F(McpCallToolTest, ToolsReachItThroughTheirCallerInterface) {
  auto shared = std::make_shared<const McpSetup>(setup({{"fake", fake_mcp_entry("plain")}}));
  SetupMcpToolCaller caller(shared);
  // Calling through the base reference checks the virtual function that tools use, not just the
  // method of the concrete class.
  McpToolCaller& as_tools_see_it = caller;
  EXPECT_EQ(as_tools_see_it.mcp_call_tool("fake", "echo", Json::object(), "/w"), "called echo");
}

TEST_F(McpCallToolTest, OfflineRefusesOnlyRemoteUrls) {
  ServerConfig remote;
  remote.url = "https://example.test/mcp";
  ServerConfig local;
  // A loopback address passes the offline check, so this call goes on to a connection attempt. The
  // attempt fails, which is why only the start of the error text is compared below. The
  // destination is logged all the same.
  local.url = "http://127.0.0.1:9/mcp";
  McpSetup offline =
      setup({{"remote", remote}, {"local", local}, {"fake", fake_mcp_entry("plain")}}, true);
  EXPECT_EQ(mcp_call_tool(offline, "remote", "search", Json::object(), "/w"),
            "[offline: remote.search would reach the network; this session stays on this machine]");
  const std::string local_text = mcp_call_tool(offline, "local", "search", Json::object(), "/w");
  EXPECT_EQ(local_text.rfind("[mcp_call error: ", 0), 0u) << local_text;
  EXPECT_EQ(mcp_call_tool(offline, "fake", "echo", Json::object(), "/w"), "called echo");
  // The refused server was never contacted; stdio servers have no destination.
  EXPECT_EQ(offline.manifest->egress_log()->entries(),
            (std::vector<EgressEntry>{{"127.0.0.1:9", "mcp:local", true}}));
}

TEST_F(McpCallToolTest, TheClientSaysHowTheCallEnded) {
  auto shared = std::make_shared<const McpSetup>(
      setup({{"fake", fake_mcp_entry("plain")}, {"broken", fake_mcp_entry("error-answer")}}));
  SetupMcpToolCaller caller(shared);
  const ToolResult answered = caller.mcp_call_result("fake", "echo", Json::object(), "/w");
  EXPECT_EQ(answered.text, "called echo");
  EXPECT_EQ(answered.outcome, ToolOutcome::ok());
  const ToolResult refused = caller.mcp_call_result("broken", "echo", Json::object(), "/w");
  EXPECT_EQ(refused.text.rfind("[mcp_call error: ", 0), 0u) << refused.text;
  EXPECT_EQ(refused.outcome, ToolOutcome::error());
  // This text has another opening than "[mcp_call error: ", and the outcome must still be an
  // error.
  const ToolResult unknown = caller.mcp_call_result("docs", "search", Json::object(), "/w");
  EXPECT_EQ(unknown.text.rfind("[MCP server 'docs' not configured.", 0), 0u) << unknown.text;
  EXPECT_EQ(unknown.outcome, ToolOutcome::error());
}

// A caller that gives only texts: the outcome is read from the text's tag.
class TextOnlyCaller final : public McpToolCaller {
 public:
  // Returns the tool name as the answer, so a test chooses the answer text by the tool it asks
  // for.
  std::string mcp_call_tool(std::string_view, std::string_view tool, const Json&,
                            const std::filesystem::path&) override {
    return std::string(tool);
  }
};

TEST(McpToolCallerTest, ATextOnlyCallerIsReadByItsTag) {
  TextOnlyCaller caller;
  // TextOnlyCaller does not override mcp_call_result, so the base class version runs: it takes the
  // text from mcp_call_tool and derives the outcome from it.
  EXPECT_EQ(caller.mcp_call_result("s", "[mcp_call error: no]", Json::object(), "/w").outcome,
            ToolOutcome::error());
  EXPECT_EQ(caller.mcp_call_result("s", "plain answer", Json::object(), "/w").outcome,
            ToolOutcome::ok());
}

// Each row gives a key, the value passed under it and the value expected after rebasing on "/w".
// Key and value both decide: the key must name a path, and the value must be a relative path.
TEST(RebasePathArgumentsTest, Table) {
  struct Case {
    const char* key;
    Json value;
    Json expected;
  };
  // For "'../x.txt'" the quotes are dropped, "/w/../x.txt" is formed and then normalised to
  // "/x.txt". Climbing past the root stops at "/". Keys match in any case, but a suffix needs its
  // underscore: "my_dir" matches and "xdir" does not. URLs, drive paths, absolute paths, anchors,
  // blank quoted text and values that are not strings stay as they are, and a nested object is not
  // searched.
  const Case cases[] = {
      {"path", "notes/a.txt", "/w/notes/a.txt"},
      {"file_path", "'../x.txt'", "/x.txt"},
      {"output_file", "./out//r.md", "/w/out/r.md"},
      {"Output_File", "a", "/w/a"},
      {"my_dir", "sub\\x", "/w/sub/x"},
      {"SourcePath", "a", "a"},
      {"xdir", "a", "a"},
      {"target", "https://example.test/a", "https://example.test/a"},
      {"target", "C:\\data\\f.txt", "C:\\data\\f.txt"},
      {"target", "/abs/f", "/abs/f"},
      {"target", "#anchor", "#anchor"},
      {"target", "MAILTO:me", "MAILTO:me"},
      {"target", "s3://bucket/x", "s3://bucket/x"},
      {"target", " \"\" ", " \"\" "},
      {"path", "../../../..", "/"},
      {"path", 3, 3},
      {"path", Json{{"path", "a"}}, Json{{"path", "a"}}},
      {"name", "a/b", "a/b"},
      {"query", "x", "x"},
  };
  for (const Case& c : cases) {
    Json args{{c.key, c.value}};
    // The result is read under the key as it was spelled, so "Output_File" must keep its capitals
    // even though it is matched without regard to case.
    EXPECT_EQ(rebase_path_arguments(args, "/w")[c.key], c.expected) << c.key << " " << c.value;
  }
}

TEST_F(McpCallToolTest, FailedCallNamesTheToolsParameters) {
  McpSetup with_errors = setup({{"fake", fake_mcp_entry("error-answer")}});
  EXPECT_EQ(mcp_call_tool(with_errors, "fake", "only", Json::object(), "/w"),
            "[mcp_call error: Mcp error: -32602: bad(\"x\")] The tool only expects the parameters: "
            "(no parameters)");
  // The same error for another tool comes back without the parameter sentence, so that sentence
  // depends on the tool as well as on the error.
  EXPECT_EQ(mcp_call_tool(with_errors, "fake", "unlisted", Json::object(), "/w"),
            "[mcp_call error: Mcp error: -32602: bad(\"x\")]");
}

// The parameters are named after errors about the arguments only.
TEST_F(McpCallToolTest, OnlyArgumentErrorsNameTheParameters) {
  McpSetup with_errors = setup({{"fake", fake_mcp_entry("errors")}});
  // The sentence appears for JSON-RPC code -32602 and for a tool error that speaks of invalid
  // arguments, even when it carries no code, as in "check". An internal error (-32603) or a denied
  // path gets none, since other arguments of the right shape would not cure it.
  const struct {
    const char* tool;
    const char* text;
  } cases[] = {
      {"rpc-invalid",
       "[mcp_call error: Mcp error: -32602: Invalid params] The tool rpc-invalid expects the "
       "parameters: (no parameters)"},
      {"rpc-internal", "[mcp_call error: Mcp error: -32603: Internal error]"},
      {"schema",
       "[mcp_call error: tool reported an error: MCP error -32602: Input validation error: Invalid "
       "arguments for tool schema: path is required] The tool schema expects the parameters: (no "
       "parameters)"},
      {"check",
       "[mcp_call error: tool reported an error: Invalid arguments for tool check: expected a "
       "string] The tool check expects the parameters: (no parameters)"},
      {"denied",
       "[mcp_call error: tool reported an error: Access denied - path outside allowed directories: "
       "/etc]"},
  };
  for (const auto& c : cases) {
    const std::string text = mcp_call_tool(with_errors, "fake", c.tool, Json::object(), "/w");
    // Only the first line is compared, because a hint may follow on the next one. Without a
    // newline, find gives npos and substr keeps the whole text.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.text);
  }
}

TEST_F(McpCallToolTest, RefusedPathGetsTheSandboxHint) {
  // The plain server answers "called " and the tool name, so this name puts the phrase into a
  // successful answer. The capitals show that the match ignores case.
  const std::string text = mcp_call_tool(setup({{"fake", fake_mcp_entry("plain")}}), "fake",
                                         "Access DENIED", Json::object(), "/w");
  EXPECT_EQ(text.rfind("called Access DENIED\n[hint: this is the MCP file server's own sandbox", 0),
            0u)
      << text;
  // The newline and the hint together take 258 bytes, so rewording the hint means changing this
  // number.
  EXPECT_EQ(text.size(), std::string("called Access DENIED").size() + 258);
}

TEST_F(McpCallToolTest, RealServersThroughTheManifest) {
  KAVRIK_REQUIRE_MCP_PEERS();
  std::filesystem::create_directories(home_ / "allowed");
  const std::string node = testing::mcp_peer_node().string();
  const std::string peers = testing::mcp_peers_dir().string();
  Json config{{"mcpServers",
               {{"everything",
                 {{"command", node},
                  {"args",
                   {peers + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js",
                    "stdio"}}}},
                {"files",
                 {{"command", node},
                  {"args",
                   {peers + "/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js",
                    (home_ / "allowed").string()}}}}}}};
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // load_mcp_setup reads it.
  std::ofstream(home_ / "mcp.json") << config.dump();
  auto loaded = load_mcp_setup(fixed_env({}), home_, home_ / "program", home_ / "project", false);

  // The servers are listed on threads of their own.
  std::atomic<int> listings{0};
  // Counts each probe, which shows whether a manifest came from the servers or from the cache
  // file.
  McpLister counting = [&listings](const ServerConfig& entry) {
    ++listings;
    return probe_mcp_server(entry, testing::peer_limits());
  };
  ManifestCache first(loaded->manifest->file(), loaded->servers(), counting);
  McpManifest manifest = build_mcp_manifest(first, false);
  EXPECT_EQ(listings.load(), 2);
  ASSERT_EQ(manifest.size(), 2u);
  EXPECT_FALSE(manifest["everything"].tools.empty());
  EXPECT_FALSE(manifest["files"].tools.empty());
  // A second cache object on the same file has nothing in memory. The count stays at 2 only if
  // both listings are read back from disk.
  ManifestCache second(loaded->manifest->file(), loaded->servers(), counting);
  EXPECT_EQ(build_mcp_manifest(second, false), manifest);
  EXPECT_EQ(listings.load(), 2);

  EXPECT_EQ(mcp_call_tool(*loaded, "everything", "echo", Json{{"message", "hi"}}, home_),
            "Echo: hi");
  // The path is rebased on allowed/x, so "../../mcp.json" becomes mcp.json in the home folder, one
  // level above the only folder the server may read. The refusal therefore comes from the server
  // itself.
  const std::string outside =
      mcp_call_tool(*loaded, "files", "read_text_file", Json{{"path", "../../mcp.json"}},
                    home_ / "allowed" / "x");
  EXPECT_NE(outside.find("Access denied"), std::string::npos) << outside;
  EXPECT_NE(outside.find("[hint: this is the MCP file server's own sandbox"), std::string::npos);
}

}  // namespace
}  // namespace kavrik
