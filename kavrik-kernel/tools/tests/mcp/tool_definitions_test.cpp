/*
 * Checks how a server's tools become function definitions for the model and entries with a
 * readable title. The limit and the flag passed to the definition decide how much description text
 * is kept. Entries carry a definition built by the same function, so both paths have to agree.
 */
#include "kavrik_tools/mcp/tool_definitions.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

using base::Json;

ManifestTool tool_named(std::string name, std::string desc = "Finds things") {
  ManifestTool tool;
  tool.name = std::move(name);
  tool.desc = std::move(desc);
  return tool;
}

TEST(McpToolDefinitionTest, NameIsServerDotToolAndKeysComeInOrder) {
  ManifestTool tool = tool_named("search");
  tool.schema = Json::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})");
  // Comparing the dumped text, not the value, makes the order of the keys part of the test.
  EXPECT_EQ(mcp_tool_definition("docs", tool, 200, true).dump(),
            R"({"type":"function","function":{"name":"docs.search","description":"Finds things",)"
            R"("parameters":{"type":"object","properties":{"q":{"type":"string"}}}}})");
}

TEST(McpToolDefinitionTest, Descriptions) {
  struct Case {
    std::string desc;
    std::size_t limit;
    std::string expected;
  };
  const std::string cut_by_listing(200, 'd');
  // An empty description falls back to the server's name. Each newline becomes a space, and outer
  // spaces stay. The limit counts characters and not bytes: of four two-byte letters with limit 3,
  // three are kept and the mark is added, while exactly three stay unmarked.
  const Case cases[] = {
      {"", 200, "docs tool"},
      {"two\nlines\n", 200, "two lines "},
      {"  kept as is ", 200, "  kept as is "},
      {std::string(250, 'x'), 200, std::string(200, 'x') + "\u2026"},
      {cut_by_listing, 200, cut_by_listing},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9\u2026"},
      {"\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},
  };
  for (const Case& c : cases) {
    Json definition = mcp_tool_definition("docs", tool_named("search", c.desc), c.limit, true);
    EXPECT_EQ(definition["function"]["description"], c.expected) << c.desc;
  }
}

TEST(McpToolDefinitionTest, PropertyDescriptionsGoOnlyWhenAsked) {
  ManifestTool tool = tool_named("search");
  tool.schema = Json::parse(
      R"({"type":"object","description":"top","properties":{"q":{"type":"string","description":"words"},"n":3},"required":["q"]})");
  // Only the descriptions of properties go. The one at the top stays, and the property that is a
  // bare number passes through.
  EXPECT_EQ(
      mcp_tool_definition("docs", tool, 60, false)["function"]["parameters"].dump(),
      R"({"type":"object","description":"top","properties":{"q":{"type":"string"},"n":3},"required":["q"]})");
  EXPECT_EQ(mcp_tool_definition("docs", tool, 60, true)["function"]["parameters"], tool.schema);
}

TEST(McpToolEntriesTest, TitlesComeFromTheToolOrItsName) {
  ManifestTool titled = tool_named("get_sum");
  titled.title = "Add numbers";
  std::vector<McpToolEntry> entries =
      mcp_tool_entries("docs", {tool_named("read_text-file"), titled});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "docs.read_text-file");
  // Underscores and hyphens become spaces in the title only; the callable name keeps them.
  EXPECT_EQ(entries[0].title, "read text file");
  EXPECT_EQ(entries[0].definition["function"]["name"], "docs.read_text-file");
  EXPECT_EQ(entries[1].title, "Add numbers");
  EXPECT_EQ(entries[1].definition, mcp_tool_definition("docs", titled, 200, true));
}

}  // namespace
}  // namespace kavrik
