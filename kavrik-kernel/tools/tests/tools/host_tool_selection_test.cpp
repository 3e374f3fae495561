/*
 * Pins how manifest tools are split between two selectors: host_tool_definitions takes the servers
 * flagged host_server, select_mcp_tools takes the others by category or full name. The tests fill
 * a FakeToolSource in memory, call one of the selectors and compare names, labels or generated
 * specs. Environment settings come in through fixed_env, so the real environment plays no part in
 * the results. Full names have the form server, dot, tool.
 */
#include "kavrik_tools/tools/host_tool_selection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// Serves whatever the test put into its public members, so a test can fill servers and manifest
// separately, even with entries that don't match each other.
class FakeToolSource final : public McpToolSource {
 public:
  const McpServers& configured_servers() const override { return servers; }
  McpManifest tool_manifest() const override {
    ++manifest_reads;
    return manifest;
  }

  McpServers servers;
  McpManifest manifest;
  // Mutable because tool_manifest() is const but still has to count its calls;
  // NoHostServersNoManifestRead relies on the count.
  mutable int manifest_reads = 0;
};

// The schema carries one described parameter, id, so the tests can tell whether a selector keeps
// or drops parameter descriptions.
ManifestTool manifest_tool(std::string name, std::vector<std::string> categories = {},
                           std::string expose = "auto") {
  ManifestTool tool;
  tool.name = std::move(name);
  // Reads tool.name, not name, because name was moved from on the line before.
  tool.desc = "Does " + tool.name + ".";
  tool.schema =
      base::Json{{"type", "object"},
                 {"properties", {{"id", {{"type", "string"}, {"description", "which one"}}}}}};
  tool.categories = std::move(categories);
  tool.expose = std::move(expose);
  return tool;
}

// The command stays set even when a url is given, so in the offline test it is the url that
// decides whether a server counts as remote.
ServerConfig host_server(std::optional<std::string> url = std::nullopt) {
  ServerConfig config;
  config.command = "app-server";
  config.url = std::move(url);
  config.host_server = true;
  return config;
}

ServerConfig plain_server(std::optional<std::string> url = std::nullopt) {
  ServerConfig config;
  config.command = "srv";
  config.url = std::move(url);
  return config;
}

// Zero-padded names make byte order equal to counting order: tool_09 sorts before tool_10. The
// server entry is replaced but tools are appended, so a second call for the same server would add
// duplicates.
void add_host_tools(FakeToolSource& source, const std::string& server, int count) {
  source.servers[server] = host_server();
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "tool_%02d", i);
    source.manifest[server].tools.push_back(manifest_tool(name));
  }
}

std::vector<std::string> host_spec_names(const std::vector<ToolSpec>& specs) {
  std::vector<std::string> names;
  for (const ToolSpec& spec : specs) names.push_back(spec.at("function").at("name"));
  return names;
}

// A value that is not a whole unsigned number falls back to 15, including one too big for 64 bits,
// which is not clamped. A leading plus and surrounding blanks are accepted, and 0 is a real cap
// rather than "unset".
TEST(HostToolCapTest, Words) {
  struct Case {
    std::optional<std::string> value;
    std::uint64_t cap;
  };
  const Case cases[] = {
      {std::nullopt, 15},
      {"+20", 20},
      {" 7 ", 7},
      {"0", 0},
      {"-1", 15},
      {"abc", 15},
      {"", 15},
      {"+", 15},
      {"-", 15},
      {"12x", 15},
      {"99999999999999999999", 15},
      {"18446744073709551615", 18446744073709551615ull},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    // The variable is left out of the map for nullopt, which keeps "unset" and "set to an empty
    // string" as two separate cases.
    if (c.value) vars["KAVRIK_HOST_TOOL_CAP"] = *c.value;
    EXPECT_EQ(host_tool_cap(fixed_env(vars)), c.cap) << c.value.value_or("(unset)");
  }
}

// The cap is inclusive and works on all or nothing: 15 tools are inlined, while with 16 the
// definitions are empty, not cut to 15. The names stay filled in both cases, so callers can still
// list the tools.
TEST(HostToolsTest, FifteenInlinedSixteenOverTheCap) {
  FakeToolSource fifteen;
  add_host_tools(fifteen, "app", 15);
  HostTools tools = host_tool_definitions(fifteen, false, fixed_env({}));
  EXPECT_TRUE(tools.inlined);
  EXPECT_EQ(tools.names.size(), 15u);
  ASSERT_EQ(tools.definitions.size(), 15u);
  EXPECT_EQ(tools.definitions[0].at("function").at("name"), "app.tool_00");
  EXPECT_EQ(tools.definitions[0]
                .at("function")
                .at("parameters")
                .at("properties")
                .at("id")
                .at("description"),
            "which one");
  // With no title set, the label is the tool name with its underscore turned into a blank.
  EXPECT_EQ(tools.labels[0], "tool 00");

  FakeToolSource sixteen;
  add_host_tools(sixteen, "app", 16);
  tools = host_tool_definitions(sixteen, false, fixed_env({}));
  EXPECT_FALSE(tools.inlined);
  EXPECT_TRUE(tools.definitions.empty());
  EXPECT_EQ(tools.names.size(), 16u);
  EXPECT_TRUE(std::is_sorted(tools.names.begin(), tools.names.end()));

  tools = host_tool_definitions(sixteen, false, fixed_env({{"KAVRIK_HOST_TOOL_CAP", "+20"}}));
  EXPECT_TRUE(tools.inlined);
  EXPECT_EQ(tools.definitions.size(), 16u);

  // With a cap of 0 the same 15 tools that were inlined above are over the limit.
  tools = host_tool_definitions(fifteen, false, fixed_env({{"KAVRIK_HOST_TOOL_CAP", "0"}}));
  EXPECT_FALSE(tools.inlined);
  EXPECT_TRUE(tools.definitions.empty());
}

// Sorting goes by the joined full name, not by server and then tool. The hyphen (0x2D) is below
// the dot (0x2E), so app-x.run comes before app.alpha although "app" alone sorts before "app-x".
// Labels and definitions must follow the same order, since they are matched to names by position.
TEST(HostToolsTest, FullNamesInByteOrderAcrossServers) {
  FakeToolSource source;
  source.servers["app"] = host_server();
  source.servers["app-x"] = host_server();
  source.manifest["app"].tools = {manifest_tool("zeta"), manifest_tool("alpha")};
  source.manifest["app-x"].tools = {manifest_tool("run")};
  ManifestTool titled = manifest_tool("make-report");
  // A title replaces the label but has no effect on the sort position, which still comes from
  // make-report.
  titled.title = "Weekly report";
  source.manifest["app"].tools.push_back(titled);
  const HostTools tools = host_tool_definitions(source, false, fixed_env({}));
  EXPECT_EQ(tools.names,
            (std::vector<std::string>{"app-x.run", "app.alpha", "app.make-report", "app.zeta"}));
  EXPECT_EQ(tools.labels, (std::vector<std::string>{"run", "alpha", "Weekly report", "zeta"}));
  EXPECT_EQ(host_spec_names(tools.definitions), tools.names);
}

// Without a host server the function must return before it asks for the manifest. The result is
// also not inlined, even though zero tools would fit under the cap.
TEST(HostToolsTest, NoHostServersNoManifestRead) {
  FakeToolSource none;
  EXPECT_TRUE(host_tool_definitions(none, false, fixed_env({})).names.empty());
  FakeToolSource plain;
  plain.servers["srv"] = plain_server();
  plain.manifest["srv"].tools = {manifest_tool("x")};
  const HostTools tools = host_tool_definitions(plain, false, fixed_env({}));
  EXPECT_TRUE(tools.names.empty());
  EXPECT_FALSE(tools.inlined);
  EXPECT_EQ(plain.manifest_reads, 0);
}

// Offline, a server stays if it has no url or if its url points to this machine; the same rule
// holds for both selectors.
TEST(HostToolsTest, OfflineKeepsChildAndLocalServersOnly) {
  FakeToolSource source;
  source.servers["child"] = host_server();
  source.servers["local"] = host_server("http://127.0.0.1:9000/mcp");
  source.servers["remote"] = host_server("https://mcp.example.com/mcp");
  // An address without a scheme must be recognised as local too.
  source.servers["plain-local"] = plain_server("localhost:7000");
  source.servers["plain-remote"] = plain_server("https://tools.example.org");
  for (const char* server : {"child", "local", "remote", "plain-local", "plain-remote"}) {
    source.manifest[server].tools = {manifest_tool("lookup", {"web"})};
  }
  EXPECT_EQ(host_tool_definitions(source, true, fixed_env({})).names,
            (std::vector<std::string>{"child.lookup", "local.lookup"}));
  EXPECT_EQ(host_tool_definitions(source, false, fixed_env({})).names.size(), 3u);
  // All five servers offer a tool in the category web, but the host servers are missing from this
  // selector's answer both offline and online.
  EXPECT_EQ(host_spec_names(select_mcp_tools(source, {"web"}, {}, true)),
            std::vector<std::string>{"plain-local.lookup"});
  EXPECT_EQ(host_spec_names(select_mcp_tools(source, {"web"}, {}, false)),
            (std::vector<std::string>{"plain-local.lookup", "plain-remote.lookup"}));
}

TEST(SelectMcpToolsTest, CategoriesExposureAndCoveredNames) {
  FakeToolSource source;
  source.servers["fs"] = plain_server();
  source.servers["net"] = plain_server();
  source.manifest["fs"].tools = {
      manifest_tool("read_text_file", {"files"}), manifest_tool("todo", {"files", "web"}),
      manifest_tool("archive", {"files"}), manifest_tool("manual", {"files"}, "manual"),
      manifest_tool("bare")};
  source.manifest["net"].tools = {manifest_tool("read_text_file", {"web"})};
  // A server in the manifest without an entry still counts.
  source.manifest["orphan"].tools = {manifest_tool("ping", {"files"})};

  EXPECT_EQ(host_spec_names(select_mcp_tools(source, {"files"}, {}, false)),
            (std::vector<std::string>{"fs.archive", "orphan.ping"}));
  // The hold-back does not go by the bare tool name: read_text_file from net is offered, while the
  // one from fs was not.
  EXPECT_EQ(host_spec_names(select_mcp_tools(source, {"web"}, {}, false)),
            std::vector<std::string>{"net.read_text_file"});
  EXPECT_TRUE(select_mcp_tools(source, {}, {}, false).empty());
  EXPECT_EQ(
      host_spec_names(select_mcp_tools(source, {}, {"fs.todo", "fs.manual", "fs.bare"}, false)),
      (std::vector<std::string>{"fs.todo", "fs.manual", "fs.bare"}));

  const auto specs = select_mcp_tools(source, {"files"}, {}, false);
  // Parameter descriptions are dropped here, whereas host_tool_definitions keeps them.
  EXPECT_FALSE(
      specs[0].at("function").at("parameters").at("properties").at("id").contains("description"));
}

// A host server's tool is refused even when both its category and its full name are requested.
TEST(SelectMcpToolsTest, HostServersAreLeftToTheHostTools) {
  FakeToolSource source;
  source.servers["app"] = host_server();
  source.manifest["app"].tools = {manifest_tool("sync", {"files"})};
  EXPECT_TRUE(select_mcp_tools(source, {"files"}, {"app.sync"}, false).empty());
  // With no servers configured at all, a manifest entry is not enough. The orphan server above
  // counted only in a source that had other servers configured.
  FakeToolSource empty;
  empty.manifest["ghost"].tools = {manifest_tool("sync", {"files"})};
  EXPECT_TRUE(select_mcp_tools(empty, {"files"}, {}, false).empty());
}

}  // namespace
}  // namespace kavrik
