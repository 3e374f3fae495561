/*
 * Checks how the agent's settings are saved, read back and completed with programs found on disk.
 * Each test lays out files in a temporary folder and edits a small map that stands for the
 * environment, then passes both to the code through places(). Loading combines what host.json says
 * with what is found at that moment, so several tests load repeatedly while adding files, and
 * their order of steps shows which source wins. The remaining tests cover the small functions for
 * backend words, command lines, addresses and tool limits.
 */
#include "corvanta_app/agent_settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/testing/temp_dir.h"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder tree and its own variables, so nothing carries over from one test
// to the next.
class AgentSettingsTest : public ::testing::Test {
 protected:
  // A run tree bin/Vemilota in run/, the settings root in data/, HOME in
  // home/; nothing of the real environment is read.
  AgentPlaces places() {
    AgentPlaces out;
    // Looks into the fixture's map at the time of the call, so a test can change a variable
    // between two calls. A name that isn't in the map counts as unset, which is different from set
    // but empty, as PATH is here.
    out.env = [this](std::string_view name) -> std::optional<std::string> {
      auto at = _env.find(std::string(name));
      if (at == _env.end()) return std::nullopt;
      return at->second;
    };
    out.executable = _temp.write("run/bin/Vemilota", "");
    out.root = _temp.path() / "data" / "Vemilota";
    return out;
  }
  // Writes the same file that AgentSettings::path gives for places(); the two must stay in step,
  // or the loads would miss it.
  void writeHost(const std::string& json) { _temp.write("data/Vemilota/host.json", json); }

  base::testing::TempDir _temp{"agent-settings"};
  // Uses the temporary folder in its initializer, so it has to be declared after it.
  std::map<std::string, std::string> _env{{"HOME", (_temp.path() / "home").string()}, {"PATH", ""}};
};

// Compares the file as exact text, so the order of the keys, the indent and the last newline are
// all part of what is kept. Saving also marks the groups as chosen, which stops a later load from
// extending them, and trims the blanks around the vision model.
TEST_F(AgentSettingsTest, SaveWritesTheKeysInOrderAndLoadReadsThemBack) {
  AgentSettings settings;
  settings.kavrik = "/usr/bin/env kavrik";
  settings.server = "corvanta_mcp";
  settings.model = "qwen3:8b";
  settings.ctx = 32768;
  settings.groups = "core,data";
  settings.backend = ModelBackend::OpenAi;
  settings.baseUrl = "http://127.0.0.1:1234/v1";
  settings.visionModel = "  llava  ";
  ASSERT_TRUE(settings.save(places()));
  EXPECT_TRUE(settings.configured);
  EXPECT_EQ(base::testing::readText(AgentSettings::path(places())),
            "{\n"
            "  \"kavrik\": \"/usr/bin/env kavrik\",\n"
            "  \"server\": \"corvanta_mcp\",\n"
            "  \"model\": \"qwen3:8b\",\n"
            "  \"ctx\": 32768,\n"
            "  \"groups\": \"core,data\",\n"
            "  \"groups_chosen\": true,\n"
            "  \"backend\": \"openai\",\n"
            "  \"base_url\": \"http://127.0.0.1:1234/v1\",\n"
            "  \"vision_model\": \"llava\"\n"
            "}\n");
  const AgentSettings back = AgentSettings::load(places());
  EXPECT_TRUE(back.configured);
  EXPECT_EQ(back.kavrik, "/usr/bin/env kavrik");
  EXPECT_EQ(back.model, "qwen3:8b");
  EXPECT_EQ(back.ctx, 32768);
  EXPECT_EQ(back.groups, "core,data");
  EXPECT_EQ(back.backend, ModelBackend::OpenAi);
  EXPECT_EQ(back.baseUrl, "http://127.0.0.1:1234/v1");
  EXPECT_EQ(back.visionModel, "llava");
  // With a vision model set, documents go to that one and not to "qwen3:8b".
  EXPECT_EQ(back.documentModel(), "llava");
}

// Blanks alone count as no vision model: the key is left out, and documents fall back to the
// ordinary model.
TEST_F(AgentSettingsTest, ABlankVisionModelIsNotWritten) {
  AgentSettings settings;
  settings.visionModel = "  ";
  EXPECT_FALSE(settings.toJson().contains("vision_model"));
  EXPECT_EQ(settings.documentModel(), "gemma4:e4b");
}

TEST_F(AgentSettingsTest, AFailedSaveKeepsTheOldFile) {
  writeHost(R"({"model": "old"})");
  AgentSettings settings;
  settings.model = "new";
  // Only the folder loses its write permission; the file in it stays writable. The save can
  // therefore fail only if it has to create or replace an entry in the folder, and the old
  // contents must survive that.
  fs::permissions(_temp.path() / "data" / "Vemilota", fs::perms::owner_write,
                  fs::perm_options::remove);
  const auto saved = settings.save(places());
  // Put back before any check can leave the test, as the folder must be writable again to be
  // cleaned up. The skip for root comes afterwards for the same reason.
  fs::permissions(_temp.path() / "data" / "Vemilota", fs::perms::owner_write,
                  fs::perm_options::add);
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "io");
  EXPECT_EQ(AgentSettings::load(places()).model, "old");
}

// One value of the wrong type discards the whole file and not just its own key: in the case with
// the quoted ctx the model "x" is fine, yet the default model is expected. A missing file ends the
// same way.
TEST_F(AgentSettingsTest, ReadingProblemsGiveTheUnconfiguredDefaults) {
  const char* cases[] = {
      "",
      "not json",
      "[1, 2]",
      R"({"ctx": "16384", "model": "x"})",
      R"({"model": 3})",
      R"({"groups_chosen": "yes"})",
  };
  for (const char* text : cases) {
    writeHost(text);
    const AgentSettings settings = AgentSettings::load(places());
    EXPECT_FALSE(settings.configured) << text;
    EXPECT_EQ(settings.model, "gemma4:e4b") << text;
    EXPECT_EQ(settings.ctx, 16384) << text;
    EXPECT_EQ(settings.groups, "core,logic,views,data,process") << text;
    EXPECT_EQ(settings.backend, ModelBackend::Ollama) << text;
    EXPECT_EQ(settings.kavrik, "kavrik") << text;
    EXPECT_EQ(settings.server, "corvanta_mcp") << text;
  }
  fs::remove(AgentSettings::path(places()));
  EXPECT_FALSE(AgentSettings::load(places()).configured);
}

// Without the chosen mark, the lists "core,logic" and "core,logic,views,data" grow to the full
// five groups, whatever blanks they contain. With the mark a list is kept letter for letter,
// including the blank in "core, logic". Other lists, such as "core,data" or an empty one, stay as
// they are even without it.
TEST_F(AgentSettingsTest, GroupsReadWithTheirUpgrades) {
  const struct {
    const char* json;
    const char* groups;
  } cases[] = {
      {R"({})", "core,logic,views,data,process"},
      {R"({"groups": "core, logic"})", "core,logic,views,data,process"},
      {R"({"groups": "core, logic", "groups_chosen": true})", "core, logic"},
      {R"({"groups_chosen": true})", "core,logic,views,data,process"},
      {R"({"groups": " core ,logic, views,data "})", "core,logic,views,data,process"},
      {R"({"groups": "core,logic,views,data", "groups_chosen": false})",
       "core,logic,views,data,process"},
      {R"({"groups": "core,data"})", "core,data"},
      {R"({"groups": ""})", ""},
  };
  for (const auto& c : cases) {
    writeHost(c.json);
    const AgentSettings settings = AgentSettings::load(places());
    // Any readable object counts as configured, even an empty one. A missing program then reads as
    // empty, whereas an unreadable file gives the default name "kavrik".
    EXPECT_TRUE(settings.configured) << c.json;
    EXPECT_EQ(settings.groups, c.groups) << c.json;
    EXPECT_EQ(settings.model, "gemma4:e4b") << c.json;
    EXPECT_EQ(settings.ctx, 16384) << c.json;
    EXPECT_EQ(settings.kavrik, "") << c.json;
    EXPECT_EQ(settings.baseUrl, "") << c.json;
  }
}

// Words must match exactly: a capital letter, a hyphen or a leading blank is enough to give no
// backend. Where there is one, the way back must give the same word.
TEST(ModelBackendWords, EachBackendHasOneWordAndOtherWordsNone) {
  const struct {
    std::string_view word;
    std::optional<ModelBackend> backend;
  } cases[] = {
      {"ollama", ModelBackend::Ollama}, {"lmstudio", ModelBackend::LmStudio},
      {"openai", ModelBackend::OpenAi}, {"Ollama", std::nullopt},
      {"lm-studio", std::nullopt},      {" openai", std::nullopt},
      {"claude", std::nullopt},         {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backendOfWord(c.word), c.backend) << c.word;
    if (c.backend) {
      EXPECT_EQ(backendWord(*c.backend), c.word);
    }
  }
  // The count ties the cases above to the table, so a backend added to the table fails here until
  // this test is extended.
  ASSERT_EQ(kModelBackends.size(), 3u);
  for (const auto& [backend, word] : kModelBackends) EXPECT_EQ(backendOfWord(word), backend);
}

// Goes through the table itself, so a backend added later is tested without a change here.
TEST_F(AgentSettingsTest, EachBackendIsSavedAsItsWord) {
  for (const auto& [backend, word] : kModelBackends) {
    AgentSettings settings;
    settings.backend = backend;
    ASSERT_TRUE(settings.save(places()));
    const base::Json saved =
        base::parseJson(base::testing::readText(AgentSettings::path(places())));
    EXPECT_EQ(saved.at("backend").get<std::string>(), word);
    EXPECT_EQ(AgentSettings::load(places()).backend, backend) << word;
  }
}

// A null or an unknown word does not fail the load. "Ollama" with a capital is no known word
// either and arrives at the right backend only through this fallback.
TEST_F(AgentSettingsTest, AnyOtherBackendReadsAsOllama) {
  const struct {
    const char* json;
    ModelBackend backend;
  } cases[] = {
      {R"({"backend": "lmstudio"})", ModelBackend::LmStudio},
      {R"({"backend": "openai"})", ModelBackend::OpenAi},
      {R"({"backend": "ollama"})", ModelBackend::Ollama},
      {R"({"backend": "Ollama"})", ModelBackend::Ollama},
      {R"({"backend": "claude"})", ModelBackend::Ollama},
      {R"({"backend": null})", ModelBackend::Ollama},
  };
  for (const auto& c : cases) {
    writeHost(c.json);
    EXPECT_EQ(AgentSettings::load(places()).backend, c.backend) << c.json;
  }
}

TEST_F(AgentSettingsTest, ASavedKavrikThatIsGoneGivesWayToTheBundledOne) {
  // With no bundled copy on disk, even a path that leads nowhere is kept as it was saved, flag
  // included, and so is the empty server.
  writeHost(R"({"kavrik": "/nowhere/kavrik --flag", "server": ""})");
  EXPECT_EQ(AgentSettings::load(places()).kavrik, "/nowhere/kavrik --flag");
  EXPECT_EQ(AgentSettings::load(places()).server, "");
  // Once bundled copies exist, the same saved file gives different results: the missing program
  // and the empty server are both replaced at load time, while host.json stays as it is.
  const fs::path kavrik = _temp.write("run/Helpers/kavrik", "");
  const fs::path server = _temp.write("run/Resources/mcp/bin/corvanta_mcp", "");
  EXPECT_EQ(AgentSettings::load(places()).kavrik, kavrik.string());
  EXPECT_EQ(AgentSettings::load(places()).server, server.string());
  // A saved program that does exist wins over the bundled one. Its path has a blank in it, so the
  // check must take the whole text as a path before splitting it into words.
  const fs::path own = _temp.write("home/my kavrik", "");
  writeHost(R"({"kavrik": ")" + own.string() + R"("})");
  EXPECT_EQ(AgentSettings::load(places()).kavrik, own.string());
  // With no saved file at all the bundled copies are used too.
  fs::remove(AgentSettings::path(places()));
  EXPECT_EQ(AgentSettings::load(places()).kavrik, kavrik.string());
  EXPECT_EQ(AgentSettings::load(places()).server, server.string());
}

// If the trimmed text names an existing file, it is one word, blanks and all. Otherwise it is
// split at runs of blanks, and blank text gives no words.
TEST_F(AgentSettingsTest, CommandLineWords) {
  const fs::path spaced = _temp.write("my tools/kavrik", "");
  EXPECT_EQ(commandLine("  " + spaced.string() + " "), std::vector<std::string>{spaced.string()});
  EXPECT_EQ(commandLine(" kavrik   --debug "), (std::vector<std::string>{"kavrik", "--debug"}));
  EXPECT_TRUE(commandLine(" \t ").empty());
}

// Builds up the places from the weakest to the strongest, so each new file must beat the one
// before: PATH, then .local/bin under HOME, then the KAVRIK variable.
TEST_F(AgentSettingsTest, FindKavrikLooksAtTheVariableHomeAndPath) {
  EXPECT_EQ(findKavrik(places()), std::nullopt);
  const fs::path inPath = _temp.write("path2/kavrik", "");
  // Starts with an empty entry and a folder that doesn't exist; both have to be passed over to
  // reach the third.
  _env["PATH"] = ":" + (_temp.path() / "path1").string() + ":" + inPath.parent_path().string();
  EXPECT_EQ(findKavrik(places()), inPath.string());
  const fs::path local = _temp.write("home/.local/bin/kavrik", "");
  EXPECT_EQ(findKavrik(places()), local.string());
  // A variable that names a missing file is ignored, and the search goes on instead of giving up.
  _env["KAVRIK"] = (_temp.path() / "missing").string();
  EXPECT_EQ(findKavrik(places()), local.string());
  const fs::path named = _temp.write("named/kavrik", "");
  _env["KAVRIK"] = named.string();
  EXPECT_EQ(findKavrik(places()), named.string());
  EXPECT_EQ(AgentSettings::load(places()).kavrik, named.string());
}

// From weakest to strongest: the bare name, a command that runs a checkout from source, a built
// copy in that checkout, and the bundled copy. The bare name is the fallback, so this function
// always has an answer.
TEST_F(AgentSettingsTest, GuessServerSearchesUpFromTheExecutableOnly) {
  EXPECT_EQ(guessServer(places()), "corvanta_mcp");
  // A checkout in the working folder is never found.
  const fs::path cwd = fs::current_path();
  _temp.write("work/corvanta_core/package.json", "{}");
  fs::current_path(_temp.path() / "work");
  const std::string fromCwd = guessServer(places());
  // The working folder belongs to the whole process, so it is put back before the check, and a
  // failure can't affect later tests.
  fs::current_path(cwd);
  EXPECT_EQ(fromCwd, "corvanta_mcp");
  // One above the run tree, in packages/: run from source with the tool.
  const fs::path checkout = _temp.path() / "packages" / "corvanta_core";
  _temp.write("packages/corvanta_core/package.json", "{}");
  // PATH is empty here, so the tool is found through HOME. The package.json is enough to recognise
  // the checkout: the script named in the command is never created in this test.
  const fs::path tool = _temp.write("home/.bun/bin/bun", "");
  const std::string source = tool.string() + " run " + (checkout / "bin/corvanta_mcp.ts").string();
  EXPECT_EQ(guessServer(places()), source);
  // An older saved run-from-source command stays until a built copy exists.
  writeHost(R"({"server": "bun run /old/place/bin/corvanta_mcp.ts"})");
  // The guess would already give a source command for the checkout, yet the saved one is kept.
  // Only the built copy written next replaces it.
  EXPECT_EQ(AgentSettings::load(places()).server, "bun run /old/place/bin/corvanta_mcp.ts");
  const fs::path built = _temp.write("packages/corvanta_core/build/bundle/bin/corvanta_mcp", "");
  EXPECT_EQ(guessServer(places()), built.string());
  EXPECT_EQ(AgentSettings::load(places()).server, built.string());
  // A saved command with an argument of its own is left alone, even though a built copy is there
  // to be used.
  EXPECT_EQ(upgradeServer("corvanta_mcp --debug", places()), "corvanta_mcp --debug");
  const fs::path bundled = _temp.write("run/Resources/mcp/bin/corvanta_mcp", "");
  EXPECT_EQ(guessServer(places()), bundled.string());
}

// Asking for the root is not a mere lookup: when the older folder exists, the call moves it to the
// new name, and the file inside goes along.
TEST_F(AgentSettingsTest, SettingsRootUnderTheDataHomeMovesTheOldFolder) {
  const fs::path home = _temp.path() / "home";
  EXPECT_EQ(settingsRoot(places().env), home / ".local/share/Vemilota");
  _temp.write("home/.local/share/corvanta/host.json", "{}");
  EXPECT_EQ(settingsRoot(places().env), home / ".local/share/Vemilota");
  EXPECT_TRUE(fs::exists(home / ".local/share/Vemilota/host.json"));
  EXPECT_FALSE(fs::exists(home / ".local/share/corvanta"));
  // An absolute XDG_DATA_HOME replaces the default below HOME. A relative one is ignored, and with
  // HOME unset as well the path starts at the current folder.
  _env["XDG_DATA_HOME"] = (_temp.path() / "xdg").string();
  EXPECT_EQ(settingsRoot(places().env), _temp.path() / "xdg" / "Vemilota");
  _env["XDG_DATA_HOME"] = "relative";
  _env.erase("HOME");
  EXPECT_EQ(settingsRoot(places().env), fs::path(".") / ".local/share/Vemilota");
}

TEST_F(AgentSettingsTest, OllamaUrlFromTheEnvironment) {
  const struct {
    std::optional<std::string> host;
    const char* url;
  } cases[] = {
      {std::nullopt, "http://127.0.0.1:11434"},
      {"  ", "http://127.0.0.1:11434"},
      {" 10.0.0.5:11434 ", "http://10.0.0.5:11434"},
      {"https://ollama.example:443", "https://ollama.example:443"},
      {"httpbox:1", "httpbox:1"},
  };
  for (const auto& c : cases) {
    // Answers the same for any name it is asked, so this test doesn't fix which variable is read.
    EnvLookup env = [&](std::string_view) { return c.host; };
    EXPECT_EQ(ollamaUrl(env), c.url) << c.host.value_or("(unset)");
  }
}

// The limit grows with the chosen groups but never drops below 15. Three groups come to 16 and all
// five to 22, both above that floor, while "core, data" and an empty list rest on it. Blanks
// around the names make no difference.
TEST(HostToolCap, AtLeastFifteen) {
  EXPECT_EQ(hostToolCap("core"), 15);
  EXPECT_EQ(hostToolCap("core, data"), 15);
  EXPECT_EQ(hostToolCap("core,logic,views,data,process"), 22);
  EXPECT_EQ(hostToolCap(" core , logic , views "), 16);
  EXPECT_EQ(hostToolCap(""), 15);
}

}  // namespace
}  // namespace corvanta
