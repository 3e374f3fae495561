/*
 * Feeds pairs of content type and body to the JSON body reader and compares either the parsed
 * value or the full rejection. A wrong content type gives 415 and malformed JSON gives 400, both
 * as plain text.
 */
#include "kavrik_general/api/json_body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kavrik::general {
namespace {

// A case with `json` set expects success and leaves the status and text at their defaults; without
// it, both must match.
struct BodyCase {
  std::optional<std::string> content_type;
  std::string body;
  // The value read, or the rejection's status and text.
  std::optional<std::string> json;
  int status = 0;
  std::string text;
};

TEST(ReadJsonBody, AcceptsJsonTypesAndRejectsTheRest) {
  const std::vector<BodyCase> cases = {
      {"application/json", R"({"a":1})", R"({"a":1})"},
      {"Application/JSON; charset=utf-8", " [1] \r\n\t", "[1]"},
      {"application/merge-patch+json", "true", "true"},
      {std::nullopt, "", "null"},
      {std::nullopt, "{\"offline\":false}", std::nullopt, 415,
       "Expected request with `Content-Type: application/json`"},
      {"text/plain", "{}", std::nullopt, 415,
       "Expected request with `Content-Type: application/json`"},
      {"application/+json", "{}", std::nullopt, 415,
       "Expected request with `Content-Type: application/json`"},
      {"application/jsonx", "{}", std::nullopt, 415,
       "Expected request with `Content-Type: application/json`"},
      {"application/json", "{\n  \"a\": }", std::nullopt, 400,
       "Failed to parse the request body as JSON: invalid JSON at byte 10 (line 2, column 8): "
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},
      {"application/json", "{} x", std::nullopt, 400,
       "Failed to parse the request body as JSON: invalid JSON at byte 4 (line 1, column 4): "
       "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of "
       "input"},
  };
  for (const auto& c : cases) {
    const auto read = read_json_body(c.content_type, c.body);
    const std::string what = c.content_type.value_or("(none)") + " " + c.body;
    if (c.json) {
      ASSERT_TRUE(read) << what;
      EXPECT_EQ(base::dumpCompact(*read), *c.json) << what;
      // A rejected read has no value, so accepted cases must stop here before the error is
      // examined.
      continue;
    }
    ASSERT_FALSE(read) << what;
    EXPECT_EQ(read.error().status, c.status) << what;
    EXPECT_EQ(read.error().body, c.text) << what;
    EXPECT_EQ(read.error().content_type, "text/plain; charset=utf-8") << what;
  }
}

}  // namespace
}  // namespace kavrik::general
