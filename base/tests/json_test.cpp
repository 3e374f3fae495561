/*
 * Checks how JSON is read, accessed by type and written. Text goes through parseJson, which
 * throws, or tryParseJson, which gives an empty optional for bad input; the typed readers take
 * members out of the parsed object, and the dump functions turn values back into text. Output is
 * compared with fixed strings and, for random values, with the library's own dump. Syntax and
 * depth failures arrive as JsonSyntaxError, which a handler for JsonError catches too.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

using namespace base;

TEST(Json, CompactDumpKeepsKeyOrderAndIsStable) {
  // The keys are out of alphabetical order (z, a, m, and b before a), so a value type that sorted
  // its members would fail here.
  Json value = parseJson(R"({"z":1,"a":[true,null,2.5],"m":{"b":"x","a":"y"}})");
  EXPECT_EQ(dumpCompact(value), R"({"z":1,"a":[true,null,2.5],"m":{"b":"x","a":"y"}})");
  EXPECT_EQ(dumpCompact(parseJson(dumpCompact(value))), dumpCompact(value));
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  // The byte ff cannot occur in UTF-8. Building the value does not check for that; the writer puts
  // U+FFFD, the bytes EF BF BD, in its place.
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
  // An integer is accepted where a number is asked for, but not the reverse: requireInt refuses
  // 1.5 in the table below.
  EXPECT_DOUBLE_EQ(requireNumber(object, "i"), 3.0);
  EXPECT_TRUE(requireBool(object, "b"));
  // A null member and a missing one both read as nullopt, but a member of another type still
  // throws, as optionalBool does for i below.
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

namespace {

// Builds a random value by recursion. Elements and member values get depth + 1, and from depth 5
// on no arrays or objects are drawn, so the recursion ends. The generator is passed by reference
// so that nested calls continue one sequence instead of repeating it.
base::Json generatedValue(std::mt19937& random, int depth) {
  // Some pieces need escaping and some are not valid UTF-8. The piece that starts with a NUL has
  // an explicit length, since a view of the bare literal would stop there and be empty.
  static constexpr std::array<std::string_view, 12> kPieces = {"plain",
                                                               "\"",
                                                               "\\",
                                                               "\n\t\r\b\f",
                                                               std::string_view("\0\x01\x1f", 3),
                                                               "\x7f",
                                                               "é中😀",
                                                               "\xff",
                                                               "\xc3",
                                                               "\xed\xa0\x80",
                                                               "\xf4\x90\x80\x80",
                                                               "/<>&"};
  std::uniform_int_distribution<int> kind(0, depth > 4 ? 5 : 7);
  switch (kind(random)) {
    case 0:
      return nullptr;
    case 1:
      return std::uniform_int_distribution<int>(0, 1)(random) == 1;
    case 2:
      return std::uniform_int_distribution<std::int64_t>(-1'000'000, 1'000'000)(random);
    case 3:
      return std::uniform_real_distribution<double>(-1e6, 1e6)(random);
    case 4:
    case 5: {
      std::string text;
      for (int n = std::uniform_int_distribution<int>(0, 5)(random); n > 0; --n) {
        text += kPieces[std::uniform_int_distribution<std::size_t>(0, kPieces.size() - 1)(random)];
      }
      return text;
    }
    case 6: {
      base::Json array = base::Json::array();
      for (int n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n) {
        array.push_back(generatedValue(random, depth + 1));
      }
      return array;
    }
    default: {
      base::Json object = base::Json::object();
      for (int n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n) {
        // Depth 5 yields a scalar, whose dump serves as the key, so a key made from a string keeps
        // its quotes and escapes. The replace handler is needed because that string may hold
        // invalid UTF-8, on which the default handler throws.
        const std::string key =
            generatedValue(random, 5).dump(-1, ' ', false, base::Json::error_handler_t::replace);
        // A repeated key, such as null drawn twice, overwrites the earlier member, so the object
        // can have fewer members than rounds.
        object[key] = generatedValue(random, depth + 1);
      }
      return object;
    }
  }
}

TEST(Json, WriterGivesTheLibrarysTextByteForByte) {
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    const base::Json value = generatedValue(random, 0);
    ASSERT_EQ(base::dumpCompact(value),
              value.dump(-1, ' ', false, base::Json::error_handler_t::replace));
    // Indent 0 is not the compact form: it still breaks lines but adds no leading spaces.
    for (const int indent : {0, 2, 4}) {
      ASSERT_EQ(base::dumpPretty(value, indent),
                value.dump(indent, ' ', false, base::Json::error_handler_t::replace));
    }
  }
  const base::Json invalid = std::string("a\xff\"b");
  EXPECT_EQ(base::dumpCompact(invalid), "\"a\xef\xbf\xbd\\\"b\"");
}

}  // namespace
// Every failure of the JSON library comes out as our own error with the
// place where the reader stopped, never as the library's exception.
TEST(Json, EveryReaderFailureIsASyntaxErrorWithItsPosition) {
  // Bytes, lines and columns count from 1, and byte is the last one read when the parser gave up.
  // In the second case -1e999 ends at byte 15; the first line takes 2 bytes with its newline, so
  // the column is 13.
  struct Case {
    std::string text;
    std::size_t byte;
    std::size_t line;
    std::size_t column;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"1e400", 5, 1, 5,
       "invalid JSON at byte 5 (line 1, column 5): number overflow parsing '1e400'"},
      {"{\n  \"a\": -1e999}", 15, 2, 13,
       "invalid JSON at byte 15 (line 2, column 13): number overflow parsing '-1e999'"},
      {"{\n  \"a\": ,\n}", 10, 2, 8,
       "invalid JSON at byte 10 (line 2, column 8): syntax error while parsing value - unexpected "
       "','; expected '[', '{', or a literal"},
      {"[1] 2", 5, 1, 5,
       "invalid JSON at byte 5 (line 1, column 5): syntax error while parsing value - unexpected "
       "number literal; expected end of input"},
  };
  for (const auto& c : cases) {
    try {
      parseJson(c.text);
      ADD_FAILURE() << c.text;
    } catch (const JsonSyntaxError& e) {
      EXPECT_EQ(e.what(), std::string(c.what)) << c.text;
      EXPECT_EQ(e.byte(), c.byte) << c.text;
      const TextPosition at = textPosition(c.text, e.byte());
      EXPECT_EQ(at.line, c.line) << c.text;
      EXPECT_EQ(at.column, c.column) << c.text;
    }
    EXPECT_FALSE(tryParseJson(c.text).has_value()) << c.text;
  }
}

TEST(Json, TooDeepADocumentPointsAtTheBracketPastTheLimit) {
  const std::string deep = "{\"s\": \"[[[\\\"{\", \"cloud\": " + std::string(100'000, '[') +
                           std::string(100'000, ']') + "}";
  try {
    parseJson(deep);
    FAIL();
  } catch (const JsonSyntaxError& e) {
    EXPECT_STREQ(e.what(), "JSON is nested deeper than 512 levels");
    // The object's brace, then 512 brackets after the string and the key.
    EXPECT_EQ(e.byte(), deep.find('[', 20) + 512);
  }
}
