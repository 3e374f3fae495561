/*
 * Checks the reply builders on plain Reply values and the loading of the configuration from a
 * temporary home, with no server running. Bodies are compared as exact text, so member order and
 * spacing are part of what must not change.
 */
#include "kavrik_general/api/reply.h"

#include <gtest/gtest.h>

#include <base/testing/temp_dir.h>

#include "kavrik_general/api/settings.h"

namespace kavrik::general {
namespace {

TEST(Reply, ApiErrorIsACompactNoStoreObject) {
  const Reply reply = api_error(409, "busy");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, R"({"error":"busy"})");
  EXPECT_EQ(reply.body.size(), 16u);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.header("cache-control"), "no-store");
  EXPECT_EQ(reply.headers.size(), 1u);
}

TEST(Reply, JsonReplyKeepsMemberOrderAndFailsOnBadText) {
  base::Json value = base::Json::object();
  value["z"] = 1;
  value["a"] = base::Json::array({true, nullptr});
  const Reply reply = json_reply(value);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"z":1,"a":[true,null]})");
  EXPECT_FALSE(reply.header("Cache-Control"));
  // The byte 0xff is not valid UTF-8, so the JSON library throws while writing the error object.
  // The status stays 400, but the body becomes the exception's text.
  const Reply failed = api_error(400, std::string("bad \xff byte"));
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.content_type, "text/plain; charset=utf-8");
  EXPECT_TRUE(failed.body.starts_with("[json.exception.type_error.316]")) << failed.body;
  EXPECT_EQ(failed.header("Cache-Control"), "no-store");
}

TEST(Reply, NoStoreReplacesAnEarlierValue) {
  Reply reply;
  reply.set_header("Cache-Control", "public");
  reply.set_header("X-Other", "1");
  reply = no_store(std::move(reply));
  // Two headers, not three: the old value is gone and the new one stands last, behind X-Other.
  ASSERT_EQ(reply.headers.size(), 2u);
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.headers.back().first, "Cache-Control");
}

TEST(LoadApiConfig, DefaultsOnABrokenFileAndTheCommandLineBackend) {
  base::testing::TempDir home;
  ApiState state(home.path(), home / "work", fixed_env({}));
  state.backend = Backend::LmStudio;
  home.write("config.json", "{broken");
  // A file that does not parse counts as defaults, yet the backend held in the state still
  // applies.
  const Config broken = load_api_config(state);
  EXPECT_EQ(broken.offline_mode, false);
  EXPECT_EQ(broken.backend_override, Backend::LmStudio);
  home.write("config.json", R"({"offline_mode": true})");
  EXPECT_TRUE(load_api_config(state).offline_mode);
}

}  // namespace
}  // namespace kavrik::general
