/*
 * Checks the reduction of a tool's input schema to a flat object with a type, properties and
 * required names. The table covers odd and malformed input, and the later tests cover the limits
 * on description length and on the number of properties.
 */
#include "kavrik_tools/mcp/tool_schema.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

using base::Json;

Json simplified(const char* schema) { return simplify_tool_schema(Json::parse(schema)); }

TEST(SimplifyToolSchemaTest, Table) {
  struct Case {
    const char* input;
    const char* output;
  };
  // Input that is not an object gives the empty schema. A property without a usable type is
  // dropped, but a bad enum costs only the enum. Required names are kept even when no such
  // property exists; values that are not strings are not.
  const Case cases[] = {
      {R"("text")", R"({"type":"object","properties":{},"required":[]})"},
      {R"([1])", R"({"type":"object","properties":{},"required":[]})"},
      {R"(true)", R"({"type":"object","properties":{},"required":[]})"},
      {R"({"properties":{"q":{"type":"string","description":"  find \n the   words ","default":1}}})",
       R"({"type":"object","properties":{"q":{"type":"string","description":"find the words"}},"required":[]})"},
      {R"({"properties":{"q":{"type":["string","null"],"description":"   "}}})",
       R"({"type":"object","properties":{"q":{"type":["string","null"]}},"required":[]})"},
      {R"({"properties":{"a":{"anyOf":[]},"b":{"type":null},"c":3,"d":{"$ref":"#/x"}}})",
       R"({"type":"object","properties":{},"required":[]})"},
      {R"({"properties":{"a":{"type":"string","enum":["x",1,true]},"b":{"type":"string","enum":["x",null]},
          "c":{"type":"string","enum":[]},"d":{"type":"string","enum":[["x"]]}}})",
       R"({"type":"object","properties":{"a":{"type":"string","enum":["x",1,true]},"b":{"type":"string"},
          "c":{"type":"string"},"d":{"type":"string"}},"required":[]})"},
      {R"({"required":["a",3,"b"]})", R"({"type":"object","properties":{},"required":["a","b"]})"},
  };
  for (const Case& c : cases) {
    // The expected text is parsed first, so the line breaks in the table do not count but the key
    // order does.
    EXPECT_EQ(simplified(c.input).dump(), Json::parse(c.output).dump()) << c.input;
  }
}

TEST(SimplifyToolSchemaTest, DescriptionsAreCutAfter120Characters) {
  // The text is 120 characters but 121 bytes, so a limit in bytes would cut it. One more letter
  // makes 121 characters, and the mark takes that letter's place.
  std::string exact(119, 'x');
  exact += "\u00e9";
  Json schema = {{"properties",
                  {{"a", {{"type", "string"}, {"description", exact}}},
                   {"b", {{"type", "string"}, {"description", exact + "y"}}}}}};
  Json out = simplify_tool_schema(schema);
  EXPECT_EQ(out["properties"]["a"]["description"], exact);
  EXPECT_EQ(out["properties"]["b"]["description"], exact + "\u2026");
}

TEST(SimplifyToolSchemaTest, MoreThanEightPropertiesKeepOnlyTheRequired) {
  auto schema = [](int count, Json required) {
    Json out = {{"properties", Json::object()}};
    for (int i = 0; i < count; ++i)
      out["properties"]["p" + std::to_string(i)] = {{"type", "string"}};
    // A null argument leaves the key out altogether, which differs from an empty list.
    if (!required.is_null()) out["required"] = required;
    return simplify_tool_schema(out);
  };
  Json nine = schema(9, Json{"p7", "p2"});
  // Properties keep the schema's order, p2 before p7, while the required list keeps its own.
  EXPECT_EQ(nine["properties"].dump(), R"({"p2":{"type":"string"},"p7":{"type":"string"}})");
  EXPECT_EQ(nine["required"], (Json{"p7", "p2"}));
  // With nothing required the filter would leave no property, so all nine stay. Eight is still
  // within the limit, so the optional ones stay too.
  EXPECT_EQ(schema(9, Json()).at("properties").size(), 9u);
  EXPECT_EQ(schema(8, Json{"p1"}).at("properties").size(), 8u);
}

}  // namespace
}  // namespace kavrik
