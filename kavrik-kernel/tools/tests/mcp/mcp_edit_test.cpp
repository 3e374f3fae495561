/*
 * Adds, replaces, removes and reads entries in MCP configuration files, and checks what is left on
 * disk. Each test works in its own temporary folder and reads the file back, as parsed JSON where
 * member order matters or as raw text where each byte does. Edits return either an error or a
 * bool: for adding it tells whether an entry was replaced, for removing whether one was there. The
 * layout of a file, the order of its members and its permissions are all part of what the edits
 * must keep.
 */
#include "kavrik_tools/mcp/mcp_edit.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::readText;
using testing::TempFolder;

// Gives the member names in the order they are stored, which lets the tests check where an entry
// was placed.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // The struct starts zeroed, so after a failed stat the function returns 0. The mask drops the
  // file type and keeps the permission and special bits.
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

class McpEditTest : public ::testing::Test {
 protected:
  fs::path at(const char* relative) const { return folder_.path() / relative; }
  Json doc(const fs::path& path) const { return base::parseJson(readText(path)); }

  // The environment is given as B, A on purpose: the written file must list A first.
  const StdioTransport stdio_{"srv", {"--port", "1"}, {{"B", "2"}, {"A", "1"}}};
  const HttpTransport http_{"http://127.0.0.1:9/mcp", {}};
  TempFolder folder_;
};

TEST_F(McpEditTest, NewProjectFileGetsAServerMapAndTypedEntries) {
  fs::path target = at("project/.mcp.json");
  // The project folder does not exist yet, so adding has to create it. The false inside the result
  // means that nothing was replaced.
  ASSERT_EQ(add_mcp_server(target, std::nullopt, "a", stdio_, false), false);
  ASSERT_EQ(add_mcp_server(target, std::nullopt, "b", http_, false), false);
  // The raw text is compared, which fixes the indent, the member order and the final newline.
  // Empty headers are left out.
  EXPECT_EQ(readText(target), R"({
  "mcpServers": {
    "a": {
      "type": "stdio",
      "command": "srv",
      "args": [
        "--port",
        "1"
      ],
      "env": {
        "A": "1",
        "B": "2"
      }
    },
    "b": {
      "type": "http",
      "url": "http://127.0.0.1:9/mcp"
    }
  }
}
)");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(McpEditTest, NewUserFileListsEntriesAtTheTopWithoutType) {
  fs::path target = at("home/mcp.json");
  // The second path is the file to start from when the target is missing. It does not exist here
  // either, so the document starts empty. Empty args and env are not written.
  ASSERT_EQ(add_mcp_server(target, at("bin/mcp.json"), "a", StdioTransport{"srv", {}, {}}, false),
            false);
  EXPECT_EQ(doc(target), Json::parse(R"({"a":{"command":"srv"}})"));
}

TEST_F(McpEditTest, ProgramFolderFileIsCopiedToTheHomeAndNeverEdited) {
  folder_.write("bin/mcp.json", R"({"keep":1,"p":{"command":"x"}})");
  std::string before = readText(at("bin/mcp.json"));
  // ASSERT_TRUE on the result asks whether the edit succeeded, not whether an entry was replaced.
  ASSERT_TRUE(add_mcp_server(at("home/mcp.json"), at("bin/mcp.json"), "a", http_, false));
  EXPECT_EQ(keys(doc(at("home/mcp.json"))), (std::vector<std::string>{"keep", "p", "a"}));
  EXPECT_EQ(readText(at("bin/mcp.json")), before);
}

TEST_F(McpEditTest, ForceReplacesInPlaceAndNewEntriesGoLast) {
  fs::path target = folder_.write("m.json", R"({"a":{},"b":{"command":"old"},"c":{}})");
  auto refused = add_mcp_server(target, std::nullopt, "b", stdio_, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "config: an MCP server named \"b\" is already in " +
                                        target.string() + " (use --force to replace it)");
  // With force the entry keeps its place, so "b" stays second, while the new "d" goes to the end.
  EXPECT_EQ(add_mcp_server(target, std::nullopt, "b", stdio_, true), true);
  EXPECT_EQ(add_mcp_server(target, std::nullopt, "d", http_, false), false);
  Json written = doc(target);
  EXPECT_EQ(keys(written), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(written["b"]["command"], "srv");
}

TEST_F(McpEditTest, RemoveMovesTheLastEntryIntoThePlace) {
  fs::path target = folder_.write("m.json", R"({"mcpServers":{"a":{},"b":{},"c":{}},"x":1})");
  EXPECT_EQ(remove_mcp_server(target, "a"), true);
  Json written = doc(target);
  // Removing "a" from a, b, c puts the last entry, "c", into the free place and gives c, b.
  // Members outside the server map are not touched.
  EXPECT_EQ(keys(written["mcpServers"]), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(written["x"], 1);
  EXPECT_EQ(remove_mcp_server(target, "b"), true);
  EXPECT_EQ(keys(doc(target)["mcpServers"]), (std::vector<std::string>{"c"}));
}

TEST_F(McpEditTest, RemovingAnAbsentNameLeavesTheBytes) {
  // The odd spacing would be lost if the file were parsed and written again, so equal bytes show
  // that it was not rewritten.
  fs::path target = folder_.write("m.json", "{ \"a\" :{}}  ");
  EXPECT_EQ(remove_mcp_server(target, "zz"), false);
  EXPECT_EQ(readText(target), "{ \"a\" :{}}  ");
  EXPECT_EQ(remove_mcp_server(at("none.json"), "a"), false);
  EXPECT_FALSE(fs::exists(at("none.json")));
}

TEST_F(McpEditTest, PrivateFileStaysPrivate) {
  fs::path target = folder_.write("m.json", R"({"a":{"env":{"TOKEN":"t"}}})");
  // An entry may hold a token in its env, so both adding and removing must keep the file readable
  // by its owner alone.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(add_mcp_server(target, std::nullopt, "b", http_, false));
  EXPECT_EQ(mode_of(target), 0600u);
  ASSERT_TRUE(remove_mcp_server(target, "a"));
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(McpEditTest, BlankFileIsAnEmptyDocument) {
  // The file exists, though blank, so it counts as an empty object. The entry goes to the top
  // without a type, unlike in a project file that is newly made.
  fs::path target = folder_.write("p/.mcp.json", " \n ");
  ASSERT_EQ(add_mcp_server(target, std::nullopt, "a", http_, false), false);
  EXPECT_EQ(doc(target), Json::parse(R"({"a":{"url":"http://127.0.0.1:9/mcp"}})"));
}

TEST_F(McpEditTest, NameRule) {
  struct Case {
    std::string name;
    std::string error;
  };
  // An empty error marks a name that is accepted. Only the first bad character is reported: for
  // "x'\n" that is the quote, not the newline. A character of several bytes such as "é" is shown
  // whole.
  const Case cases[] = {
      {"my-server_2", ""},
      {"", "config: an MCP server needs a name"},
      {"my server",
       "config: MCP server name \"my server\": ' ' is not allowed (letters, digits, '-' and '_' "
       "only)"},
      {"a\"b",
       "config: MCP server name \"a\\\"b\": '\"' is not allowed (letters, digits, '-' "
       "and '_' only)"},
      {"x'\n",
       "config: MCP server name \"x'\\n\": '\\'' is not allowed (letters, digits, '-' "
       "and '_' only)"},
      {"é",
       "config: MCP server name \"é\": 'é' is not allowed (letters, digits, '-' and '_' "
       "only)"},
  };
  fs::path target = at("names.json");
  for (const Case& c : cases) {
    // Force is on, so a refusal can only come from the name and not from an entry that is already
    // there.
    auto result = add_mcp_server(target, std::nullopt, c.name, http_, true);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
  EXPECT_EQ(keys(doc(target)), std::vector<std::string>{"my-server_2"});
}

TEST_F(McpEditTest, BadFilesAreReportedAndLeftAlone) {
  fs::path broken = folder_.write("broken.json", "{");
  fs::path list = folder_.write("list.json", "[1]");
  auto not_json = add_mcp_server(broken, std::nullopt, "a", http_, false);
  ASSERT_FALSE(not_json.has_value());
  // Only the path prefix is compared, since the rest is the parser's own message.
  EXPECT_EQ(not_json.error().text().rfind("config: " + broken.string() + ": ", 0), 0u);
  auto not_object = remove_mcp_server(list, "a");
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().text(), "config: " + list.string() + ": not a JSON object");
  EXPECT_EQ(readText(broken), "{");
  // Reading a folder as a file is an Io error, a different kind of failure from bad content.
  auto folder = read_doc(folder_.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), KernelErrorKind::Io);
}

TEST_F(McpEditTest, GetReturnsTheStoredValue) {
  fs::path target = folder_.write("m.json", R"({"mcpServers":{"t":"text","o":{"url":"u"}}})");
  // The value is returned as stored, even when it is plain text and not an object.
  EXPECT_EQ(get_mcp_server(target, "t").value(), Json("text"));
  EXPECT_EQ(get_mcp_server(target, "o").value(), Json::parse(R"({"url":"u"})"));
  // An absent name or file is a success that holds nothing. If it were an error, value() would
  // fail here.
  EXPECT_EQ(get_mcp_server(target, "zz").value(), std::nullopt);
  EXPECT_EQ(get_mcp_server(at("none.json"), "t").value(), std::nullopt);
}

TEST_F(McpEditTest, ClearManifestCache) {
  folder_.write("home/mcp_manifest_cache.json", "{}");
  clear_manifest_cache(at("home"));
  EXPECT_FALSE(fs::exists(at("home/mcp_manifest_cache.json")));
  // Clearing again with no cache file left must pass quietly.
  clear_manifest_cache(at("home"));
}

}  // namespace
}  // namespace kavrik
