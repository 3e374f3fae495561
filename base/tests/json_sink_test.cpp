/*
 * Compares the JSON writers with the JSON library's own compact output, which serves as the
 * reference. Seeded generators build strings from awkward pieces, either all valid UTF-8 or with
 * one invalid sequence inserted. For valid text the sink must receive the same bytes as the
 * reference; for invalid text the sink writers must return false, while the string-building
 * functions still match the library.
 */
#include "base/json_sink.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace base {
namespace {

// Joins the pieces in the order they arrive and fails the test on an empty one, so writers must
// skip empty writes.
class CollectingSink : public JsonSink {
 public:
  void write(std::string_view piece) override {
    EXPECT_FALSE(piece.empty());
    text.append(piece);
  }
  std::string text;
};

std::string libraryText(const Json& value) {
  // An indent of -1 gives the one-line form, and the replace handler puts U+FFFD for invalid bytes
  // where the default would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Strings long enough that escapes, multi-byte characters and invalid bytes
// fall at every position of the writer's wide scan.
std::string generatedText(std::mt19937& random, bool valid) {
  static constexpr std::array<std::string_view, 10> kValid = {
      "plain text ", "\"",   "\\",   "\n\t\r\b\f",           std::string_view("\0\x01\x1f", 3),
      "\x7f",        "é中😀", "/<>&", "0123456789abcdefghij", "x"};
  static constexpr std::array<std::string_view, 4> kInvalid = {"\xff", "\xc3", "\xed\xa0\x80",
                                                               "\xf4\x90\x80\x80"};
  std::string text;
  // Zero pieces are possible, so the empty string is covered as well.
  for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n) {
    text += kValid[std::uniform_int_distribution<std::size_t>(0, kValid.size() - 1)(random)];
  }
  if (!valid) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
    // If the chosen place is inside a character, the rest of that character is erased: a four-byte
    // one cut after two bytes loses its last two.
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
      text.erase(at, 1);
    }
    text.insert(
        at, kInvalid[std::uniform_int_distribution<std::size_t>(0, kInvalid.size() - 1)(random)]);
  }
  return text;
}

TEST(JsonSinkTest, StringsComeOutAsTheCompactWriterWritesThem) {
  std::mt19937 random(11);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = generatedText(random, true);
    const Json value = text;
    ASSERT_EQ(dumpCompact(value), libraryText(value));
    CollectingSink sink;
    ASSERT_TRUE(writeJsonString(sink, text));
    ASSERT_EQ(sink.text, libraryText(value));
  }
}

TEST(JsonSinkTest, InvalidUtf8IsLeftToTheCompactWriter) {
  std::mt19937 random(12);
  for (int i = 0; i < 1000; ++i) {
    const std::string text = generatedText(random, false);
    const Json value = text;
    ASSERT_EQ(dumpCompact(value), libraryText(value));
    // The opening bracket shows that appending keeps what the string already held.
    std::string appended = "[";
    appendJsonString(appended, text);
    ASSERT_EQ(appended, "[" + libraryText(value));
    CollectingSink sink;
    ASSERT_FALSE(writeJsonString(sink, text));
    // The invalid text is tried as a nested array element here and as an object key in the next
    // check, so failure has to travel up from both.
    ASSERT_FALSE(writeJsonCompact(sink, Json{{"k", {1, text}}}));
    ASSERT_FALSE(writeJsonCompact(sink, Json{{text, 1}}));
  }
}

TEST(JsonSinkTest, ValuesComeOutAsTheCompactWriterWritesThem) {
  std::mt19937 random(13);
  const Json values[] = {
      nullptr,
      Json::object(),
      Json::array(),
      Json{{"role", "user"}, {"n", -12}, {"x", 2.5}, {"ok", true}, {"e", Json::object()}},
      Json::array({1, "two", Json::array({nullptr, false}), Json{{"k", Json::array()}}}),
      Json{{generatedText(random, true), Json::array({generatedText(random, true), 1e300})}},
  };
  for (const Json& value : values) {
    CollectingSink sink;
    ASSERT_TRUE(writeJsonCompact(sink, value));
    EXPECT_EQ(sink.text, dumpCompact(value));
  }
}

}  // namespace
}  // namespace base
