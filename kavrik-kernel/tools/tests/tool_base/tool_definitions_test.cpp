/*
 * Pins the built-in tool specs and the helpers that read them: the exact JSON text, the order of
 * the lists, lookup by name, and the message sent back when a call lacks an argument. Specs are
 * compared as compact dumps or as ordered name lists, because a lookup by key would not notice a
 * change of order. The helpers also get unknown tools, malformed specs and text with nothing to
 * unescape, so their fallback answers are fixed too.
 */
#include "kavrik_tools/tool_base/tool_definitions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavrik {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Keeps list order and duplicates, so ElementsAre on the result catches a moved or repeated tool
// as well as a missing one.
std::vector<std::string> names_of(const std::vector<ToolSpec>& specs) {
  std::vector<std::string> names;
  for (const ToolSpec& spec : specs) {
    names.push_back(spec["function"]["name"].get<std::string>());
  }
  return names;
}

// The whole dump is compared as text, so moving a key or rewording the description fails here even
// if the JSON stays equivalent.
TEST(ToolDefinitionsTest, CreateFileSerialisesByteForByte) {
  EXPECT_EQ(base::dumpCompact(builtin_tool_definitions().front()),
            R"({"type":"function","function":{"name":"create_file","description":"Create or )"
            R"(overwrite a file. Overwriting an existing larger file requires replace=true",)"
            R"("parameters":{"type":"object","properties":{"path":{"type":"string"},"content":)"
            R"({"type":"string"},"replace":{"type":"boolean"}},"required":["path","content"]}}})");
}

TEST(ToolDefinitionsTest, ListsHoldTheNineteenToolsInTableOrder) {
  EXPECT_THAT(names_of(builtin_tool_definitions()),
              ElementsAre("create_file", "read_file", "edit_file", "list_dir", "run_bash", "todo",
                          "skills", "enable_tools", "finish"));
  EXPECT_THAT(
      names_of(optional_tool_definitions()),
      ElementsAre("append_file", "delete_file", "search_files", "web_search", "web_fetch",
                  "web_search_multi", "batch_tools", "memory_store", "memory_recall", "mcp_call"));
  // Nine names in the first list and ten in the second make 19; a tool added to either list
  // changes this number too.
  EXPECT_EQ(builtin_tool_index().size(), 19u);
  for (std::string_view name : core_tool_names()) {
    EXPECT_TRUE(is_builtin_tool_name(name)) << name;
  }
  // Matching is by exact case and whole name: neither a capital letter nor the tail of "run_bash"
  // is accepted.
  EXPECT_FALSE(is_builtin_tool_name("Read_file"));
  EXPECT_FALSE(is_builtin_tool_name("bash"));
}

TEST(ToolDefinitionsTest, ChoiceAndListSchemasKeepTheirKeyOrder) {
  const ToolSpec todo = *find_builtin_tool_definition("todo");
  EXPECT_EQ(base::dumpCompact(todo["function"]["parameters"]),
            R"({"type":"object","properties":{"action":{"type":"string","enum":["create",)"
            R"("update","list"]},"items":{"type":"array","items":{"type":"string"}},"index":)"
            R"({"type":"number"},"done":{"type":"boolean"}},"required":["action"]})");
  const ToolSpec batch = *find_builtin_tool_definition("batch_tools");
  EXPECT_EQ(base::dumpCompact(batch["function"]["parameters"]["properties"]),
            R"({"calls":{"type":"array","items":{"type":"object"}}})");
}

TEST(ToolDefinitionsTest, LookupsAreExactAndRequiredNamesFollowTheArray) {
  ASSERT_TRUE(find_builtin_tool_definition("mcp_call"));
  EXPECT_THAT(required_argument_names("mcp_call"), ElementsAre("server", "tool"));
  EXPECT_FALSE(find_builtin_tool_definition("MCP_call"));
  // An unknown tool gives an empty list rather than an error, so an empty result alone doesn't
  // prove that the tool exists.
  EXPECT_TRUE(required_argument_names("nope").empty());
  // A lookup hands out a copy: changing it leaves the index alone.
  ToolSpec copy = *builtin_tool_definition("finish");
  copy["function"]["name"] = "changed";
  EXPECT_EQ((*builtin_tool_definition("finish"))["function"]["name"], "finish");
}

// The schema lists action, items, index, done, while the result comes back sorted as action, done,
// index, items.
TEST(ToolDefinitionsTest, ParameterTypesAreInNameOrder) {
  const auto types = tool_parameter_types(*find_builtin_tool_definition("todo"));
  ASSERT_TRUE(types);
  EXPECT_EQ(types->name, "todo");
  EXPECT_THAT(types->types, ElementsAre(Pair("action", "string"), Pair("done", "boolean"),
                                        Pair("index", "number"), Pair("items", "array")));
  // Empty properties still give a result, just without types. No result at all is kept for a spec
  // that lacks its parameters or a usable name.
  const auto empty = tool_parameter_types(
      base::parseJson(R"({"function":{"name":"x","parameters":{"properties":{}}}})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->types.empty());
  EXPECT_FALSE(tool_parameter_types(base::parseJson(R"({"function":{"name":1}})")));
  EXPECT_FALSE(tool_parameter_types(base::parseJson(R"({"function":{"name":"x"}})")));
  // Parameters are dropped one by one: "a" has a type that isn't a string and "b" has none, so "c"
  // alone is left.
  const auto partial = tool_parameter_types(base::parseJson(
      R"({"function":{"name":"x","parameters":{"properties":{"a":{"type":1},"b":{}, "c":{"type":"string"}}}}})"));
  ASSERT_TRUE(partial);
  EXPECT_THAT(partial->types, ElementsAre(Pair("c", "string")));
}

// One call with a missing argument: args is the JSON text of what was passed, and text is the
// complete message expected for the absent key.
struct MissingCase {
  std::string tool;
  std::string key;
  std::string args;
  std::string text;
};

TEST(ToolDefinitionsTest, MissingArgumentTexts) {
  // The passed names appear in call order ("path", "new") and JSON-escaped, as the key with a
  // quote and a line feed shows. The example sentence is left out for run_bash and the unknown
  // tool, and the unknown tool also gets an empty required list.
  const std::vector<MissingCase> cases = {
      {"create_file", "content", R"({"path":"a.py"})",
       R"([tool error: create_file is missing argument 'content'. Required arguments: ["content"]. )"
       R"(You passed: ["path"]. Correct example: create_file(path="app.py", content="...file )"
       R"(content...") Add the missing argument and retry with the same content (change nothing )"
       R"(else).])"},
      {"edit_file", "old", R"({"path":"a","new":"b"})",
       R"([tool error: edit_file is missing argument 'old'. Required arguments: ["old"]. You )"
       R"(passed: ["path", "new"]. Correct example: edit_file(path="filename", old="old text", )"
       R"(new="new text") Add the missing argument and retry with the same content (change )"
       R"(nothing else).])"},
      {"append_file", "path", R"({})",
       R"([tool error: append_file is missing argument 'path'. Required arguments: ["path", )"
       R"("content"]. You passed: []. Correct example: append_file(path="filename", content="text )"
       R"(to append") Add the missing argument and retry with the same content (change nothing )"
       R"(else).])"},
      {"run_bash", "command", R"({})",
       R"([tool error: run_bash is missing argument 'command'. Required arguments: ["command"]. )"
       R"(You passed: []. Add the missing argument and retry with the same content (change )"
       R"(nothing else).])"},
      {"no_such_tool", "x", "{\"we\\\"ird\\n\":1}",
       R"([tool error: no_such_tool is missing argument 'x'. Required arguments: []. You passed: )"
       R"(["we\"ird\n"]. Add the missing argument and retry with the same content (change nothing )"
       R"(else).])"},
  };
  for (const MissingCase& c : cases) {
    EXPECT_EQ(missing_argument_text(c.tool, c.key, base::parseJson(c.args)), c.text) << c.tool;
  }
}

// Doubled backslashes count as one escape: two backslashes before t become a single tab, and three
// before n a single line feed. Unknown escapes such as \x, and a backslash at the very end, stay
// as they are.
TEST(ToolDefinitionsTest, UnescapeCommand) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"printf 'a\\nb\\\\tc'", "printf 'a\nb\tc'"},
      {"echo \\\\\\n", "echo \n"},
      {"say \\\"hi\\\" and \\'x\\'", "say \"hi\" and 'x'"},
      {"keep \\x and \\\\y and end\\", "keep \\x and \\\\y and end\\"},
      {"no backslashes", "no backslashes"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(unescape_command(input), expected) << input;
  }
}

}  // namespace
}  // namespace kavrik
