/*
 * Checks the conversions between ACP protocol records and the agent's own types: a server list
 * becomes a map keyed by name, an image block becomes a numbered prompt image, and a line of text
 * becomes a notice record. Each test feeds literal input to a conversion and compares the whole
 * result, so leniency towards odd input is pinned along with the normal path. The pinned protocol
 * schema checks the server records going in and a notice coming out.
 */
#include "kavrik_coding/acp_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/acp_schema.h"

namespace kavrik::coding {
namespace {

using base::Json;

TEST(AcpRecordsTest, McpServersByName) {
  const Json request = Json::parse(R"([
    {"name": "files", "command": "/usr/bin/fs", "args": ["--root", "/w"],
     "env": [{"name": "B", "value": "1"}, {"name": "A", "value": "2"}, {"name": "B", "value": "3"}]},
    {"type": "http", "name": "web", "url": "http://127.0.0.1:9/mcp",
     "headers": [{"name": "X-Key", "value": "k"}]},
    {"type": "sse", "name": "events", "url": "http://127.0.0.1:9/sse", "headers": []},
    {"name": "files", "command": "/opt/fs2", "args": [], "env": []}
  ])");
  // Checking the fixture against the schema first keeps the expected map tied to input the
  // protocol accepts, duplicate names included.
  for (const Json& server : request) {
    EXPECT_EQ(testing::AcpSchema::pinned().problems(server, "McpServer"),
              std::vector<std::string>{})
        << server.dump();
  }
  const McpServers servers = mcp_servers_from_acp(request);

  ServerConfig files;
  files.command = "/opt/fs2";
  ServerConfig web;
  web.url = "http://127.0.0.1:9/mcp";
  web.headers = {{"X-Key", "k"}};
  ServerConfig events;
  events.url = "http://127.0.0.1:9/sse";
  // Two servers are called "files", and the later one replaces the earlier whole: args and env are
  // empty here, not merged from the first record.
  const McpServers expected = {{"events", events}, {"files", files}, {"web", web}};
  EXPECT_EQ(servers, expected);

  // Converting the first record alone exposes its args and env, which the duplicate hides above. B
  // is set to 1 and then 3, and the last value wins.
  const McpServers first = mcp_servers_from_acp(Json::array({request[0]}));
  EXPECT_EQ(first.at("files").args, (std::vector<std::string>{"--root", "/w"}));
  const std::map<std::string, std::string> env = {{"A", "2"}, {"B", "3"}};
  EXPECT_EQ(first.at("files").env, env);
  EXPECT_FALSE(first.at("files").host_server);
}

TEST(AcpRecordsTest, NoServers) {
  EXPECT_TRUE(mcp_servers_from_acp(Json::array()).empty());
  EXPECT_TRUE(mcp_servers_from_acp(Json()).empty());
  // An entry that is not an object, or that has no name, is skipped without failing the
  // conversion.
  EXPECT_TRUE(mcp_servers_from_acp(Json::parse(R"([1, {"command": "x"}])")).empty());
}

struct ImageCase {
  std::string name;
  std::string data;
  std::optional<std::string> uri;
  std::string expected_data;
  std::uint64_t approx_bytes;
  std::optional<std::string> path;
};

TEST(AcpRecordsTest, PromptImages) {
  // The expected sizes fit three bytes per whole group of four characters, less the trailing '='
  // signs, never below zero. "iVBORwAA==" has 10 characters, so 2 * 3 - 2 = 4; "====" would give 3
  // - 4 and stays at 0.
  const std::vector<ImageCase> cases = {
      {"data URI with blanks", "data:image/png;base64,iVBO RwAA\n==", std::nullopt, "iVBORwAA==", 4,
       std::nullopt},
      {"data URI without base64", "data:image/png,abc", std::nullopt, "data:image/png,abc", 12,
       std::nullopt},
      {"only the prefix", "data:image/png;base64,", std::nullopt, "", 0, std::nullopt},
      {"the bare scheme is kept", "data:", std::nullopt, "data:", 3, std::nullopt},
      {"trimmed, vertical tab kept", " \u00a0AAAA\vBBBB \r\f\t", std::nullopt, "AAAA\vBBBB", 6,
       std::nullopt},
      {"all padding", "====", std::nullopt, "====", 0, std::nullopt},
      {"file URI", "AAAA", "file:///tmp/a.png", "AAAA", 3, "/tmp/a.png"},
      {"bare file scheme", "AAAA", "file://", "AAAA", 3, ""},
      {"other scheme", "AAAA", "https://x/a%20b.png", "AAAA", 3, "https://x/a%20b.png"},
      {"scheme case kept", "AAAA", "FILE:///a", "AAAA", 3, "FILE:///a"},
  };
  for (const ImageCase& c : cases) {
    const std::optional<std::string_view> uri =
        c.uri ? std::optional<std::string_view>(*c.uri) : std::nullopt;
    const PromptImage image = make_prompt_image(2, "image/png", c.data, uri);
    EXPECT_EQ(image.data, c.expected_data) << c.name;
    EXPECT_EQ(image.approx_bytes, c.approx_bytes) << c.name;
    EXPECT_EQ(image.path, c.path) << c.name;
    EXPECT_EQ(image.number, 2U);
    EXPECT_EQ(image.mime_type, "image/png");
  }
}

TEST(AcpRecordsTest, ImageDescriptions) {
  const auto described = [](std::string mime, std::uint64_t bytes,
                            std::optional<std::string> path) {
    return describe_prompt_image(PromptImage{std::move(mime), "", std::move(path), 1, bytes});
  };
  EXPECT_EQ(described("image/png", 12 * 1024, std::nullopt), "image/png, 12 KB");
  EXPECT_EQ(described("image/jpeg", 2621440, "/tmp/shot.jpg"), "image/jpeg, 2.5 MB, /tmp/shot.jpg");
  EXPECT_EQ(described("image/png", 0, std::nullopt), "image/png, 0 KB");
  // Any byte at all shows as at least 1 KB. The switch to MB comes exactly at 1048576, so one byte
  // less still reads 1024 KB.
  EXPECT_EQ(described("image/png", 1, std::nullopt), "image/png, 1 KB");
  EXPECT_EQ(described("image/png", 1048575, std::nullopt), "image/png, 1024 KB");
  // A path that is present but empty still adds its separator, hence the trailing comma and blank.
  EXPECT_EQ(described("image/png", 1048576, ""), "image/png, 1.0 MB, ");
}

struct NoticeCase {
  std::string text;
  std::string expected;
};

TEST(AcpRecordsTest, NoticesFromText) {
  // The text splits at the first stop followed by a blank, and the title then loses its trailing
  // stops: "Wait... ok. x" gives "Wait.." and finally "Wait". An empty remainder leaves the
  // description out.
  const std::vector<NoticeCase> cases = {
      {"Decision model d1 is on.",
       R"({"sessionUpdate":"notice","severity":"info","title":"Decision model d1 is on"})"},
      {"A. B. C.",
       R"({"sessionUpdate":"notice","severity":"info","title":"A","description":"B. C."})"},
      {"m does not take images. 2 images were not sent.",
       R"({"sessionUpdate":"notice","severity":"info","title":"m does not take images",)"
       R"("description":"2 images were not sent."})"},
      {"Ends with a stop. ",
       R"({"sessionUpdate":"notice","severity":"info","title":"Ends with a stop"})"},
      {"Wait... ok. x", R"({"sessionUpdate":"notice","severity":"info","title":"Wait",)"
                        R"("description":"ok. x"})"},
      {"...", R"({"sessionUpdate":"notice","severity":"info","title":""})"},
      {"no stop", R"({"sessionUpdate":"notice","severity":"info","title":"no stop"})"},
  };
  for (const NoticeCase& c : cases) {
    const Json notice = notice_from_text(c.text);
    EXPECT_EQ(notice.dump(), Json::parse(c.expected).dump()) << c.text;
  }
  EXPECT_EQ(testing::session_update_problems(notice_from_text("A. B. C.")),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrik::coding
