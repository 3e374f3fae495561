// The tool lists of the reference servers, as they answered tools/list, reduce
// to the flat schema without losing a required parameter.

#include <fstream>

#include <gtest/gtest.h>

#include "kavrik_tools/mcp/tool_schema.h"

namespace kavrik {
namespace {

using base::Json;

Json golden(const char* name) {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/golden/mcp/" + name);
  return Json::parse(in);
}

TEST(ToolSchemaGoldenTest, ReferenceServersKeepEveryRequiredParameter) {
  for (const char* file : {"everything_tools_list.json", "filesystem_tools_list.json"}) {
    const Json answer = golden(file);
    ASSERT_GT(answer["tools"].size(), 5u) << file;
    for (const Json& tool : answer["tools"]) {
      const Json& schema = tool["inputSchema"];
      const Json simple = simplify_tool_schema(schema);
      const std::string name = tool["name"];
      EXPECT_EQ(simple["type"], "object") << name;
      for (const Json& required : schema.value("required", Json::array())) {
        EXPECT_TRUE(simple["properties"].contains(required.get<std::string>()))
            << name << " " << required;
        EXPECT_NE(std::find(simple["required"].begin(), simple["required"].end(), required),
                  simple["required"].end())
            << name << " " << required;
      }
    }
  }
}

}  // namespace
}  // namespace kavrik
