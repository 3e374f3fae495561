/*
 * Checks the config written to a separate home for the agent: the user's own config without its
 * credentials, plus a profile for the chosen model that hides tools. The tests go from the rule
 * for credential names, through removing such keys from any JSON, to writing the file and finding
 * the user's config through environment variables. Files are kept in a temporary directory.
 */
#include "corvanta_core/acp/kavrik_home.h"

#include <gtest/gtest.h>

#include <map>

#include "base/testing/temp_dir.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using base::Json;

// A match needs a whole word, set off by an underscore, a hyphen or a capital: "openai-key" and
// "apiKey" count, "monkey" does not. Settings such as "max_tokens" and "token_limit" must survive,
// so "token" inside a longer name is not enough.
TEST(CredentialNames, LookalikesStay) {
  const struct {
    const char* name;
    bool credential;
  } cases[] = {
      {"api_key", true},
      {"API_KEY", true},
      {"apiKey", true},
      {"openai-key", true},
      {"token", true},
      {"Authorization", true},
      {"x_authorization_header", true},
      {"client_secret", true},
      {"db-password", true},
      {"passwd", true},
      {"key", true},
      {"monkey", false},
      {"keyboard", false},
      {"max_tokens", false},
      {"token_limit", false},
      {"secretary", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCredentialName(c.name), c.credential) << c.name;
}

TEST(WithoutCredentials, RemovesAtAnyDepthAndKeepsOrder) {
  const Json in = base::parseJson(R"({
    "model": "m", "api_key": "s1",
    "servers": [{"url": "u", "headers": {"Authorization": "Bearer x", "Accept": "a"}}, 3],
    "local": {"token": "t", "max_tokens": 5, "nested": {"openai-key": "k", "keyboard": true}}
  })");
  EXPECT_EQ(base::dumpCompact(withoutCredentials(in)),
            R"({"model":"m","servers":[{"url":"u","headers":{"Accept":"a"}},3],)"
            R"("local":{"max_tokens":5,"nested":{"keyboard":true}}})");
  // Only the keys of objects are judged; a bare string that looks like a credential name is a
  // value and stays.
  EXPECT_EQ(withoutCredentials(Json("api_key")), Json("api_key"));
  EXPECT_EQ(withoutCredentials(Json(4)), Json(4));
}

class KavrikHomeTest : public ::testing::Test {
 protected:
  base::testing::TempDir _temp{"kavrik-home"};
  // Nothing in the fixture creates these directories, so a successful write has to make them,
  // parents included.
  fs::path home() const { return _temp.path() / "settings" / "kavrik_home"; }
};

TEST_F(KavrikHomeTest, WithoutAUserConfigOnlyTheHiddenToolsAreWritten) {
  // The model's name is trimmed and put in lower case to form the profile's key: "  Gemma4:E4B "
  // becomes "gemma4:e4b".
  auto written = writeKavrikHome(home(), "  Gemma4:E4B ", std::nullopt);
  ASSERT_TRUE(written) << written.error().message;
  const std::string expected =
      "{\n  \"profiles\": {\n    \"gemma4:e4b\": {\n      \"hide_tools\": [\n"
      "        \"create_file\",\n        \"read_file\",\n        \"edit_file\",\n"
      "        \"list_dir\",\n        \"run_bash\",\n        \"enable_tools\",\n"
      "        \"skills\"\n      ]\n    }\n  }\n}\n";
  EXPECT_EQ(base::testing::readText(home() / "config.json"), expected);
  // The returned JSON is what the file holds, apart from the final newline.
  EXPECT_EQ(base::dumpPretty(*written) + "\n", expected);
  // A missing user file counts as none.
  ASSERT_TRUE(writeKavrikHome(home(), "gemma4:e4b", _temp.path() / "missing.json"));
  EXPECT_EQ(base::testing::readText(home() / "config.json"), expected);
}

TEST_F(KavrikHomeTest, TheUserConfigLosesCredentialsAndTheModelProfileHidesTools) {
  const fs::path user = _temp.write("user/config.json", R"({
    "api_key": "sk-1", "base_url": "http://127.0.0.1:1/v1",
    "profiles": {
      "Qwen3": {"temperature": 0.2},
      "qwen3": {"temperature": 0.5, "hide_tools": ["web_fetch", "run_bash"], "token": "x"}
    }
  })");
  // "Qwen3" selects the lower-case profile "qwen3"; the one spelled "Qwen3" is left as it was. The
  // user's hidden tools come first and run_bash is not repeated, so two names and seven more make
  // eight.
  auto written = writeKavrikHome(home(), "Qwen3", user);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(base::dumpCompact(base::parseJson(base::testing::readText(home() / "config.json"))),
            R"({"base_url":"http://127.0.0.1:1/v1","profiles":{"Qwen3":{"temperature":0.2},)"
            R"("qwen3":{"temperature":0.5,"hide_tools":["web_fetch","run_bash","create_file",)"
            R"("read_file","edit_file","list_dir","enable_tools","skills"]}}})");
}

// The cases go inward: broken JSON, a top level that is no object, then a wrong type for the
// profiles, one profile and its tool list.
TEST_F(KavrikHomeTest, AnInvalidUserConfigFailsAndWritesNothing) {
  const char* cases[] = {
      "{not json",
      "[1]",
      R"({"profiles": []})",
      R"({"profiles": {"m": "x"}})",
      R"({"profiles": {"m": {"hide_tools": "run_bash"}}})",
  };
  for (const char* text : cases) {
    const fs::path user = _temp.write("user/config.json", text);
    auto written = writeKavrikHome(home(), "M", user);
    ASSERT_FALSE(written) << text;
    EXPECT_EQ(written.error().code, "invalid_config") << text;
    // The user's config must be checked before any directory is made.
    EXPECT_FALSE(fs::exists(home())) << text;
  }
}

TEST_F(KavrikHomeTest, TheUserConfigComesFromKavriksOwnHome) {
  std::map<std::string, std::string> vars{{"HOME", (_temp.path() / "home").string()}};
  // Looks into vars by reference, so later changes to the map show in the next call.
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    auto at = vars.find(std::string(name));
    return at == vars.end() ? std::nullopt : std::optional<std::string>(at->second);
  };
  _temp.write("home/.kavrik/config.json", "{}");
  // A config under .kavrik in HOME is not picked up.
  EXPECT_EQ(defaultKavrikConfig(env), std::nullopt);
  const fs::path quillet = _temp.write("home/.quillet/config.json", "{}");
  EXPECT_EQ(defaultKavrikConfig(env), quillet);
  const fs::path ostravel = _temp.write("ostravel/config.json", "{}");
  vars["OSTRAVEL_HOME"] = ostravel.parent_path().string();
  EXPECT_EQ(defaultKavrikConfig(env), ostravel);
  // DOVRIN_HOME goes before OSTRAVEL_HOME, and a directory without a config gives none instead of
  // falling through to the next variable.
  vars["DOVRIN_HOME"] = (_temp.path() / "dovrin").string();
  EXPECT_EQ(defaultKavrikConfig(env), std::nullopt);
  // An empty variable counts as unset, so the search moves on to DOVRIN_HOME.
  vars["KAVRIK_HOME"] = "";
  vars["DOVRIN_HOME"] = ostravel.parent_path().string();
  EXPECT_EQ(defaultKavrikConfig(env), ostravel);
  vars.clear();
  EXPECT_EQ(defaultKavrikConfig(env), std::nullopt);
}

}  // namespace
}  // namespace corvanta
