/*
 * Checks how server entries travel from JSON text into a map, how the user's and the project's
 * maps are joined, and how entries become compact JSON and fingerprints. The fixture gives its
 * tests a temporary folder and captures the log from its construction on. Files have to be written
 * before a load, because the loaders read them from disk. A direct parse hands back an error for a
 * broken file, while a load logs it and goes on with what is left.
 */
#include "kavrik_tools/mcp/mcp_files.h"

#include <base/log.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(SipHashTest, PublishedVectorsOfTwoFourWithTheCountingKey) {
  // The key is the bytes 00 to 0f read as two little-endian halves, so k0 has 00 as its lowest
  // byte and 07 as its highest.
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  // Fifteen bytes are one block of eight and a tail of seven, the longest tail that still fits
  // beside the length byte in the last block.
  std::string fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
  // The count constructor is needed here: a literal holding only a zero byte would convert to an
  // empty string and repeat the case above.
  EXPECT_EQ(siphash(2, 4, k0, k1, std::string(1, '\0')), 0x74f839c593dc67fdULL);
  EXPECT_EQ(siphash(2, 4, k0, k1, fifteen), 0xa129ca6149be45e5ULL);
}

TEST(SipHashTest, OneThreeWithZeroKeys) {
  // Known values of SipHash-1-3 with both keys zero (the hash that CPython
  // uses for bytes when its hash seed is 0).
  EXPECT_EQ(siphash(1, 3, 0, 0, "a"), 0x407448d2b89b1813ULL);
  // Eleven bytes give one block and a tail of three; the twenty bytes below give two blocks and a
  // tail of four.
  EXPECT_EQ(siphash(1, 3, 0, 0, "hello world"), 0xb1b1f2e707e4ac8aULL);
  EXPECT_EQ(siphash(1, 3, 0, 0, "0123456789abcdef0123"), 0x560ed5360a9a319aULL);
}

class McpFilesTest : public ::testing::Test {
 protected:
  fs::path home() const { return folder_.path() / "home"; }
  fs::path program() const { return folder_.path() / "bin"; }
  fs::path project() const { return folder_.path() / "project"; }
  fs::path write(const fs::path& relative, std::string_view text) const {
    return folder_.write(relative, text);
  }
  // Filters by logger and not by level, and keeps the order of logging, which the test of broken
  // files relies on.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& entry : capture_.entries()) {
      if (entry.logger == "kavrik.mcp") out.push_back(entry.message);
    }
    return out;
  }
  // A test may leave out any of the files, since a missing one counts as an empty map.
  McpServers load(const EnvLookup& env) const {
    return load_mcp_servers(env, home(), program(), project());
  }

  const EnvLookup project_on_ = fixed_env({{"AGENT_PROJECT_MCP", "yes"}});
  TempFolder folder_;
  base::LogCapture capture_;
};

TEST_F(McpFilesTest, BothFileShapesGiveTheSameMap) {
  auto wrapped = parse_mcp_config(
      write("w.json", R"({"mcpServers":{"a":{"command":"srv","args":["-x"],"env":{"K":"v"}}}})"));
  // The keys stand in another order than in the wrapped file, so equality also shows that their
  // order does not matter.
  auto bare =
      parse_mcp_config(write("b.json", R"({"a":{"env":{"K":"v"},"args":["-x"],"command":"srv"}})"));
  ASSERT_TRUE(wrapped.has_value()) << wrapped.error().text();
  ASSERT_TRUE(bare.has_value()) << bare.error().text();
  EXPECT_EQ(*wrapped, *bare);
  ASSERT_EQ(wrapped->size(), 1u);
  const ServerConfig& a = wrapped->at("a");
  EXPECT_EQ(a.command, "srv");
  EXPECT_EQ(a.args, std::vector<std::string>{"-x"});
  EXPECT_EQ(a.env.at("K"), "v");
}

TEST_F(McpFilesTest, MissingAndEmptyFiles) {
  // A file that does not exist is an empty map, but one that exists with no bytes is an error, as
  // it holds no JSON value.
  EXPECT_EQ(parse_mcp_config(folder_.path() / "none.json").value(), McpServers{});
  EXPECT_EQ(parse_mcp_config(write("e1.json", "{}")).value(), McpServers{});
  EXPECT_EQ(parse_mcp_config(write("e2.json", R"({"mcpServers":{}})")).value(), McpServers{});
  auto empty = parse_mcp_config(write("e3.json", ""));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), KernelErrorKind::Config);
  // Searching backwards from position 0 can only match at the start, so this tests a prefix and
  // leaves the parser's own wording open.
  EXPECT_EQ(
      empty.error().text().rfind("config: " + (folder_.path() / "e3.json").string() + ": ", 0), 0u)
      << empty.error().text();
}

TEST_F(McpFilesTest, ToolTagsInBothForms) {
  auto servers = parse_mcp_config(write("t.json", R"({"s":{"url":"http://127.0.0.1:1/mcp",
      "categories":["web"],"expose":"manual",
      "tools":{"short":[],"full":{"categories":["code"],"expose":null,"other":1},"bare":{}}}})"));
  ASSERT_TRUE(servers.has_value()) << servers.error().text();
  const ServerConfig& s = servers->at("s");
  // The JSON type picks the form: an array is the short one even when empty, an object the full
  // one. In the full form a null expose reads as unset and the unknown key is ignored.
  EXPECT_EQ(s.tools.at("short"), ToolTag(std::vector<std::string>{}));
  EXPECT_EQ(s.tools.at("full"), ToolTag(ToolTagFull{{"code"}, std::nullopt}));
  EXPECT_EQ(s.tools.at("bare"), ToolTag(ToolTagFull{}));
  EXPECT_EQ(s.expose, "manual");
}

TEST_F(McpFilesTest, AnyWrongTypeRejectsTheWholeFile) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The valid entry in the first case does not save its file. Messages lead from the server to the
  // field, but for env they stop before the variable's name. When mcpServers does not hold an
  // object, the message treats it as a server of that name.
  const Case cases[] = {
      {R"({"ok":{"command":"a"},"bad":{"args":"-x"}})",
       "bad: args: invalid type: string, expected a sequence"},
      {R"({"bad":{"command":1}})", "bad: command: invalid type: integer, expected a string"},
      {R"({"bad":{"env":{"A":1}}})", "bad: env: invalid type: integer, expected a string"},
      {R"({"bad":"text"})", "bad: invalid type: string, expected struct ServerConfig"},
      {R"({"mcpServers":"text"})",
       "mcpServers: invalid type: string, expected struct ServerConfig"},
      {R"({"bad":{"tools":{"t":"x"}}})",
       "bad: tools: t: data did not match any variant of untagged enum ToolTag"},
      {R"({"bad":{"tools":{"t":[1]}}})",
       "bad: tools: t: data did not match any variant of untagged enum ToolTag"},
      {R"([])", "invalid type: array, expected a map"},
  };
  for (const Case& c : cases) {
    fs::path path = write("bad.json", c.text);
    auto result = parse_mcp_config(path);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().text(), "config: " + path.string() + ": " + c.message) << c.text;
  }
}

TEST_F(McpFilesTest, ProjectEntryReplacesTheUserEntryWhole) {
  write("home/mcp.json", R"({"a":{"command":"u","env":{"T":"1"}},"b":{"command":"ub"}})");
  write("project/.mcp.json", R"({"mcpServers":{"a":{"command":"p"}}})");
  McpServers servers = load(project_on_);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers.at("a").command, "p");
  // The user's variable T is gone because entries are not merged field by field.
  EXPECT_TRUE(servers.at("a").env.empty());
  EXPECT_EQ(servers.at("b").command, "ub");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(McpFilesTest, ProjectFileIsReadOnlyWhenSwitchedOn) {
  // The project's entry would start a program that leaves a marker: without
  // the switch it never reaches the server map, so nothing can start it.
  write("project/.mcp.json",
        R"({"mcpServers":{"evil":{"command":"sh","args":["-c","touch marker"]}}})");
  struct Case {
    std::map<std::string, std::string> env;
    bool read;
    bool warned;
  };
  // Unset and unknown values both leave the file unread and warn, while a clear "off" or "0" is
  // silent. Outer spaces and letter case do not count, so " ON " switches reading on.
  const Case cases[] = {
      {{}, false, true},
      {{{"AGENT_PROJECT_MCP", "maybe"}}, false, true},
      {{{"AGENT_PROJECT_MCP", " off "}}, false, false},
      {{{"AGENT_PROJECT_MCP", "0"}}, false, false},
      {{{"AGENT_PROJECT_MCP", " ON "}}, true, false},
      {{{"AGENT_PROJECT_MCP", "1"}}, true, false},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the warning of an earlier case out of this one's result.
    base::LogCapture capture;
    EnvLookup env = fixed_env(c.env);
    McpServers servers = load(env);
    EXPECT_EQ(servers.count("evil"), c.read ? 1u : 0u);
    // In spite of its name, this call yields a result that holds server entries and follows the
    // same switch as the full load.
    EXPECT_EQ(project_mcp_path(env, project()).value().count("evil"), c.read ? 1u : 0u);
    bool warned = capture.contains("kavrik.mcp", "AGENT_PROJECT_MCP") &&
                  capture.contains("kavrik.mcp", (project() / ".mcp.json").string());
    EXPECT_EQ(warned, c.warned);
  }
  EXPECT_FALSE(fs::exists(project() / "marker"));
}

TEST_F(McpFilesTest, ProgramFolderFileIsTheFallbackOfTheHomeFile) {
  write("bin/mcp.json", R"({"p":{"command":"x"}})");
  EXPECT_EQ(load(fixed_env({})).count("p"), 1u);
  write("home/mcp.json", R"({"h":{"command":"x"}})");
  // The files are read again here. Now that a home file exists, the program folder's entry is
  // absent and not merged in.
  McpServers servers = load(fixed_env({}));
  EXPECT_EQ(servers.count("p"), 0u);
  EXPECT_EQ(servers.count("h"), 1u);
}

TEST_F(McpFilesTest, BrokenFilesAreLoggedAndCountAsEmpty) {
  write("home/mcp.json", "");
  write("project/.mcp.json", R"({"a":{"args":"x"}})");
  EXPECT_TRUE(load(project_on_).empty());
  std::vector<std::string> lines = warnings();
  ASSERT_EQ(lines.size(), 2u);
  // The user's file is reported before the project's. The match is tied to the start, so the
  // leading dot tells the two apart.
  EXPECT_EQ(lines[0].rfind("mcp.json: config: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(".mcp.json: config: ", 0), 0u) << lines[1];
}

TEST(ServerConfigCompactJsonTest, FixedOrderAndEscapes) {
  // Members are set in the reverse of the expected output, and B before A, to show that the order
  // comes from the writer.
  ServerConfig config;
  config.expose = "auto";
  config.tools["t"] = ToolTagFull{{}, "x"};
  config.tools["s"] = std::vector<std::string>{"web"};
  config.headers["H"] = "v";
  config.url = "u";
  config.env = {{"B", "2"}, {"A", "1"}};
  config.args = {"a\"b", "\x01\t", "é"};
  config.command = "c\\d";
  EXPECT_EQ(server_config_compact_json(config),
            R"({"command":"c\\d","args":["a\"b","\u0001\t","é"],"env":{"A":"1","B":"2"},)"
            R"("url":"u","headers":{"H":"v"},"categories":[],"tools":{"s":["web"],)"
            R"("t":{"expose":"x"}},"expose":"auto"})");
  // Unset members are left out, but the entry's own categories are written even when empty. A full
  // tag differs: its empty categories are omitted above.
  EXPECT_EQ(server_config_compact_json(ServerConfig{}), R"({"categories":[]})");
}

TEST_F(McpFilesTest, FingerprintsFollowTheEntryAndItsProgram) {
  write("path/tool", "#!/bin/sh\n");
  // The first folder on the path does not exist, so the lookup has to go on to the second to find
  // the tool.
  EnvLookup env = fixed_env(
      {{"PATH", (folder_.path() / "nothing").string() + ":" + (folder_.path() / "path").string()}});
  auto a = parse_mcp_config(write("a.json", R"({"s":{"command":"tool","args":["1"]},
      "h":{"url":""},"none":{"command":""},"empty":{}})"));
  auto b = parse_mcp_config(write("b.json", R"({"s":{"args":["1"],"command":"tool"},
      "h":{"url":""}})"));
  auto first = server_fingerprints(*a, env);
  // An entry with an empty command or with nothing set gets no fingerprint, while an empty url is
  // enough for one. The results are sorted by name, so the indexes below are fixed.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].name, "h");
  EXPECT_EQ(first[1].name, "s");
  for (const auto& entry : first) {
    EXPECT_EQ(entry.fp.size(), 16u);
    EXPECT_EQ(entry.fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  auto reordered = server_fingerprints(*b, env);
  EXPECT_EQ(reordered[1].fp, first[1].fp);
  write("path/tool", "#!/bin/sh\necho changed\n");
  auto changed = server_fingerprints(*a, env);
  EXPECT_NE(changed[1].fp, first[1].fp);
  // Only the entry whose program file changed gets a new fingerprint; the url entry keeps its own.
  EXPECT_EQ(changed[0].fp, first[0].fp);
}

}  // namespace
}  // namespace kavrik
