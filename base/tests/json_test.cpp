#include "base/json.h"

#include <gtest/gtest.h>

using namespace base;

TEST(Json, CompactDumpKeepsKeyOrderAndIsStable) {
  Json value = parseJson(R"({"z":1,"a":[true,null,2.5],"m":{"b":"x","a":"y"}})");
  EXPECT_EQ(dumpCompact(value), R"({"z":1,"a":[true,null,2.5],"m":{"b":"x","a":"y"}})");
  EXPECT_EQ(dumpCompact(parseJson(dumpCompact(value))), dumpCompact(value));
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  Json value = std::string("a\xff");
  EXPECT_EQ(dumpCompact(value), "\"a\xEF\xBF\xBD\"");
}

TEST(Json, ParseErrorsNameThePosition) {
  try {
    parseJson(R"({"a": [1, 2)");
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_NE(std::string(e.what()).find("invalid JSON at byte"), std::string::npos);
  }
  EXPECT_FALSE(tryParseJson("{").has_value());
  EXPECT_TRUE(tryParseJson("[]").has_value());
}

TEST(Json, TypedReadersExplainWhatIsWrong) {
  Json object = parseJson(R"({"s":"x","i":3,"f":1.5,"b":true,"n":null,"o":{},"a":[]})");
  EXPECT_EQ(requireString(object, "s"), "x");
  EXPECT_EQ(requireInt(object, "i"), 3);
  EXPECT_DOUBLE_EQ(requireNumber(object, "i"), 3.0);
  EXPECT_TRUE(requireBool(object, "b"));
  EXPECT_EQ(optionalString(object, "n"), std::nullopt);
  EXPECT_EQ(optionalInt(object, "missing"), std::nullopt);
  struct Case {
    std::function<void()> read;
    const char* message;
  };
  std::vector<Case> cases = {
      {[&] { requireString(object, "missing"); }, "missing: missing"},
      {[&] { requireString(object, "i"); }, "i: expected a string, got integer"},
      {[&] { requireInt(object, "f"); }, "f: expected an integer, got number"},
      {[&] { requireBool(object, "s"); }, "s: expected a boolean, got string"},
      {[&] { requireObject(object, "a"); }, "a: expected an object, got array"},
      {[&] { requireArray(object, "o"); }, "o: expected an array, got object"},
      {[&] { optionalBool(object, "i"); }, "i: expected a boolean, got integer"},
      {[&] { requireInt(Json::array(), "x"); }, "x: the container is not an object"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.message;
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Json, DeepDocumentsAreRefusedWhileRead) {
  std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  try {
    parseJson(deep);
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_STREQ(e.what(), "JSON is nested deeper than 512 levels");
  }
  EXPECT_FALSE(tryParseJson(deep).has_value());
  std::string fine = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(tryParseJson(fine).has_value());
}
