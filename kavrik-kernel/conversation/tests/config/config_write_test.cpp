/*
 * Checks how a Config is written to disk and what comes back when it is loaded again. The written
 * text is compared byte for byte, so member order, indentation and the treatment of unset fields
 * are all part of the contract. Other tests look at the save itself: it ends with an owner-only
 * file, goes through a link, and refuses to replace an existing file that cannot be parsed.
 * Failures come back as values whose kind separates a refusal (Config) from a file system problem
 * (Io).
 */
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kavrik_conversation/config/config.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using testing::readText;
using testing::TempFolder;

// The complete file for a default Config, with no newline after the last brace. There is no
// "backend" member because an unset backend is left out. A new key or a changed default has to be
// entered here too.
constexpr const char* kDefaultFile = R"({
  "ollama_host": "http://127.0.0.1:11434",
  "ollama_exe": "",
  "ollama_env": {},
  "models": {},
  "offline_mode": false,
  "cloud": {},
  "local_backend": {},
  "slim_output": "auto",
  "parallel": {},
  "profiles": {},
  "decider": {
    "mode": "off",
    "model": "d1:latest",
    "timeout_ms": 1500,
    "threshold": 0.9
  },
  "scope_gate": "on"
})";

// The mask drops the file type and keeps the permission bits. stat follows links, so a link yields
// the mode of its target. If stat fails, the zeroed struct gives 0, which does not match the
// expected 0600 either.
unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

// A missing file loads as the defaults instead of failing, and serialize creates both missing
// folders, "home" and "nested", on the way.
TEST(SerializeConfig, MissingFileRoundTripsToTheDefaultFile) {
  TempFolder folder;
  auto path = folder.path() / "home" / "nested" / "config.json";
  auto config = load_config(path);
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(config->serialize(path).has_value());
  EXPECT_EQ(readText(path), kDefaultFile);
}

TEST(SerializeConfig, WritesOwnerOnlyAndLeavesNoTemporaryFile) {
  TempFolder folder;
  // The file is opened up to 0644 first, so the mode check shows that saving narrows an existing
  // file's permissions instead of carrying them over.
  auto path = folder.write("config.json", "{}");
  ::chmod(path.c_str(), 0644);
  Config config;
  config.cloud = base::Json::parse(R"({"enabled": true, "api_key": "secret"})");
  ASSERT_TRUE(config.serialize(path).has_value());
  EXPECT_EQ(file_mode(path), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Exactly one name may remain in the folder, so a forgotten temporary file would show up here.
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

// The string-keyed maps are written in key order, so "b" set before "a" still comes out second,
// while the JSON sections keep the order they were given, "model" before "enabled". A set backend
// appears between local_backend and slim_output. In a profile, unset fields are written as null,
// except note and prompt_note, which are left out.
TEST(SerializeConfig, MembersInTheirWrittenOrder) {
  Config config;
  config.ollama_env = {{"b", "2"}, {"a", "true"}};
  config.models = {{"z", "t1"}, {"A", "t2"}};
  config.cloud = base::Json::parse(R"({"model": "m", "enabled": true})");
  config.backend = Backend::LmStudio;
  config.slim_output = SlimOutput::Off;
  // JSON has no form for infinity, so the threshold is written as null.
  config.decider.threshold = std::numeric_limits<double>::infinity();
  config.decider.mode = DeciderMode::Shadow;
  config.scope_gate = ScopeGateMode::Off;
  ProfileOverride profile;
  // The file must say 0.7. Widened to double before printing, this float would show as roughly
  // 0.69999999.
  profile.temperature = 0.7f;
  profile.prompt_note = "p";
  profile.hide_tools = std::vector<std::string>{"bash"};
  config.profiles["q"] = profile;
  config.profiles["a"] = ProfileOverride{};
  EXPECT_EQ(config_file_text(config), R"({
  "ollama_host": "http://127.0.0.1:11434",
  "ollama_exe": "",
  "ollama_env": {
    "a": "true",
    "b": "2"
  },
  "models": {
    "A": "t2",
    "z": "t1"
  },
  "offline_mode": false,
  "cloud": {
    "model": "m",
    "enabled": true
  },
  "local_backend": {},
  "backend": "lmstudio",
  "slim_output": "off",
  "parallel": {},
  "profiles": {
    "a": {
      "think": null,
      "temperature": null,
      "hide_tools": null,
      "max_prefill_skills": null,
      "finish_prose_rescue": null,
      "rebase_workdir_prefix": null
    },
    "q": {
      "think": null,
      "temperature": 0.7,
      "hide_tools": [
        "bash"
      ],
      "max_prefill_skills": null,
      "finish_prose_rescue": null,
      "prompt_note": "p",
      "rebase_workdir_prefix": null
    }
  },
  "decider": {
    "mode": "shadow",
    "model": "d1:latest",
    "timeout_ms": 1500,
    "threshold": null
  },
  "scope_gate": "off"
})");
}

// The values are picked where a round trip could lose something: backslashes and quotes that need
// escaping, a colon in a profile name, text outside ASCII, an integer beside a fraction in raw
// JSON, and 0.1f, which must return as the same float.
TEST(SerializeConfig, ReadBackGivesTheSameRecord) {
  TempFolder folder;
  auto path = folder.path() / "config.json";
  Config config;
  config.ollama_host = "http://h:1";
  config.ollama_exe = "C:\\Ollama\\ollama.exe \"x\"";
  config.ollama_env = {{"OLLAMA_KEEP_ALIVE", "5m"}};
  config.offline_mode = true;
  config.local_backend = base::Json::parse(R"({"type": "openai", "n": 1.25, "w": 3})");
  config.backend = Backend::OpenAi;
  config.parallel = base::Json::parse(R"({"max_agents": 4})");
  config.decider = DeciderConfig{DeciderMode::On, "judge", 250, 0.125};
  ProfileOverride profile;
  profile.think = true;
  profile.temperature = 0.1f;
  profile.max_prefill_skills = 3;
  // These are the UTF-8 bytes of a word with two accented letters.
  profile.note = "\xC3\xA9t\xC3\xA9";
  config.profiles["model:tag"] = profile;
  ASSERT_TRUE(config.serialize(path).has_value());
  auto back = load_config(path);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, config);
}

// The existing file is read before anything is written, and a file that cannot be parsed blocks
// the save, so its contents are not lost. The cases are text cut off in the middle, JSON that is
// not an object, an invalid UTF-8 byte, and 1e400, which is beyond the largest double of about
// 1.8e308.
TEST(SerializeConfig, NeverReplacesAFileThatCannotBeRead) {
  TempFolder folder;
  struct Case {
    const char* content;
    const char* reason;
  } cases[] = {
      {"{\"cloud\": {\"api_key\": \"k\"", "syntax error"},
      {"[1, 2]", "not a JSON object"},
      {"{\"a\": \"\xff\"}", "not UTF-8 text"},
      {"{\"decider\": {\"threshold\": 1e400}}", "1e400"},
  };
  for (const Case& c : cases) {
    auto path = folder.write("config.json", c.content);
    auto written = Config::defaults().serialize(path);
    ASSERT_FALSE(written.has_value()) << c.content;
    EXPECT_EQ(written.error().kind(), KernelErrorKind::Config);
    const std::string& text = written.error().text();
    // The opening and the ending are fixed and the reason stands in brackets between them, so only
    // a telling part of the reason is searched for.
    EXPECT_TRUE(
        text.starts_with("config: " + path.string() + ": the existing file cannot be read ("))
        << text;
    EXPECT_TRUE(text.ends_with("), so it is left as it is; fix or remove it first")) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(readText(path), c.content);
  }
}

// A config.json that is a link to a file kept elsewhere (a dotfiles folder)
// stays a link: the save lands in the file it points to.
TEST(SerializeConfig, SaveThroughALinkKeepsTheLink) {
  TempFolder folder;
  auto real = folder.write("dotfiles/kavrik.json", "{}");
  auto path = folder.path() / "home" / "config.json";
  std::filesystem::create_directories(path.parent_path());
  // A relative target is resolved from the link's own folder, "home", not from the working
  // directory.
  std::filesystem::create_symlink("../dotfiles/kavrik.json", path);
  ASSERT_TRUE(Config::defaults().serialize(path).has_value());
  // Renaming a new file onto path itself would have replaced the link with a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(readText(real), kDefaultFile);
  EXPECT_EQ(file_mode(real), 0600u);
  auto back = load_config(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, Config::defaults());
}

// Unlike a file that cannot be parsed, one that merely holds a refused value does not block the
// save; "maybe" is overwritten with the default false.
TEST(SerializeConfig, FileWithBadValuesMayBeReplaced) {
  TempFolder folder;
  auto path = folder.write("config.json", R"({"offline_mode": "maybe"})");
  ASSERT_TRUE(Config::defaults().serialize(path).has_value());
  EXPECT_EQ(readText(path), kDefaultFile);
}

// A plain file stands where a parent folder is needed, so "sub" cannot be created. The error names
// that folder, not the config.json below it.
TEST(SerializeConfig, FolderThatCannotBeMadeIsAnIoError) {
  TempFolder folder;
  auto blocker = folder.write("home", "a file where a folder should be");
  auto written = Config::defaults().serialize(blocker / "sub" / "config.json");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), KernelErrorKind::Io);
  EXPECT_TRUE(
      written.error().text().starts_with("io error at " + (blocker / "sub").string() + ": "))
      << written.error().text();
}

// The name has 250 + 5 = 255 bytes, the usual Linux limit for a single name. The error still names
// the config file, although it is the temporary file that cannot be created.
TEST(SerializeConfig, WriteFailureIsAnIoErrorOnTheFile) {
  TempFolder folder;
  // The name fits, the temporary file's longer name beside it does not.
  auto path = folder.path() / (std::string(250, 'c') + ".json");
  auto written = Config::defaults().serialize(path);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "io error at " + path.string() + ": File name too long");
}

}  // namespace
}  // namespace kavrik
