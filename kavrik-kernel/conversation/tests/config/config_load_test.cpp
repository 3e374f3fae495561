/*
 * Covers loading config.json from disk and the split between fatal and harmless trouble. A file
 * that can't be read, isn't valid JSON or isn't an object fails the load with an error that names
 * the path. A bad value under one key costs that key alone: it falls back to its default with a
 * logged warning. The tests write a file into a temporary folder, load it, and compare the config
 * with the warnings captured meanwhile.
 */
#include <base/log.h>
#include <gtest/gtest.h>

#include "kavrik_conversation/config/config.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using testing::TempFolder;

// Filtering by logger and level keeps unrelated log lines from failing a test. The order of
// logging is kept, which the file order test relies on.
std::vector<std::string> config_warnings(const base::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& entry : capture.entries()) {
    if (entry.logger == "kavrik.config" && entry.level == spdlog::level::warn) {
      out.push_back(entry.message);
    }
  }
  return out;
}

TEST(LoadConfig, MissingFileGivesTheDefaultsSilently) {
  TempFolder folder;
  base::LogCapture capture;
  // Nothing was written into the folder, so the path does not exist. That is a normal start, not
  // an error, and it must not log a warning.
  auto config = load_config(folder.path() / "config.json");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, Config::defaults());
  EXPECT_TRUE(config_warnings(capture).empty());
}

TEST(LoadConfig, FileErrorsHaveTheirTexts) {
  TempFolder folder;
  struct Case {
    const char* content;
    const char* expected;  // after "config: <path>: "
  } cases[] = {
      {"[]", "the config must be a JSON object"},
      {"5", "the config must be a JSON object"},
      {"\"text\"", "the config must be a JSON object"},
  };
  for (const Case& c : cases) {
    auto path = folder.write("config.json", c.content);
    auto config = load_config(path);
    ASSERT_FALSE(config.has_value()) << c.content;
    EXPECT_EQ(config.error().kind(), KernelErrorKind::Config);
    EXPECT_EQ(config.error().text(), "config: " + path.string() + ": " + c.expected);
  }
}

TEST(LoadConfig, EmptyOrBlankFileIsASyntaxError) {
  TempFolder folder;
  // An existing but empty file is an error, unlike a missing one. The parser's own wording is left
  // open; the prefix and the position are what is checked.
  for (const char* content : {"", "   \n  ", "{"}) {
    auto path = folder.write("config.json", content);
    auto config = load_config(path);
    ASSERT_FALSE(config.has_value()) << '"' << content << '"';
    EXPECT_EQ(config.error().kind(), KernelErrorKind::Config);
    const std::string& text = config.error().text();
    EXPECT_TRUE(text.starts_with("config: " + path.string() + ": ")) << text;
    EXPECT_NE(text.find(" at line "), std::string::npos) << text;
    EXPECT_NE(text.find(" column "), std::string::npos) << text;
  }
}

TEST(LoadConfig, SyntaxErrorNamesWhereTheReaderStopped) {
  TempFolder folder;
  // On the second line the opening brace is at column 13 and the stray comma at 14, where the
  // reader gives up.
  auto path = folder.write("config.json", "{\n  \"models\": {,\n}");
  auto config = load_config(path);
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().text().ends_with(" at line 2 column 14")) << config.error().text();
}

TEST(LoadConfig, NumberOutOfRangeIsASyntaxError) {
  TempFolder folder;
  // The number 1e400 is too large for a double. It fills columns 27 to 31, and the error points at
  // its last digit.
  auto path = folder.write("config.json", R"({"decider": {"threshold": 1e400}})");
  auto config = load_config(path);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().kind(), KernelErrorKind::Config);
  const std::string& text = config.error().text();
  EXPECT_TRUE(text.starts_with("config: " + path.string() + ": ")) << text;
  EXPECT_TRUE(text.ends_with(" at line 1 column 31")) << text;
}

// A value nested without end is refused while it is read, at the bracket
// past the deepest accepted level, instead of exhausting the stack.
TEST(LoadConfig, DeepNestingIsASyntaxErrorWithItsPosition) {
  TempFolder folder;
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  auto path = folder.write("config.json", "{\n  \"cloud\": " + deep + "}");
  auto config = load_config(path);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().kind(), KernelErrorKind::Config);
  EXPECT_EQ(
      config.error().text(),
      "config: " + path.string() + ": JSON is nested deeper than 512 levels at line 2 column 523");
}

TEST(LoadConfig, UnreadableFilesAreIoErrors) {
  TempFolder folder;
  // The byte \xff never occurs in UTF-8. This is reported as an io error, before the text is
  // judged as JSON.
  auto not_utf8 = folder.write("bad.json", "{\"ollama_exe\": \"\xff\"}");
  auto config = load_config(not_utf8);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().kind(), KernelErrorKind::Io);
  EXPECT_EQ(config.error().text(),
            "io error at " + not_utf8.string() + ": " +
                std::make_error_code(std::errc::illegal_byte_sequence).message());

  // A folder in place of the file has to be an error and not pass for a missing file, which would
  // silently give the defaults.
  std::filesystem::create_directories(folder.path() / "dir.json");
  auto folder_config = load_config(folder.path() / "dir.json");
  ASSERT_FALSE(folder_config.has_value());
  EXPECT_EQ(folder_config.error().text(),
            "io error at " + (folder.path() / "dir.json").string() + ": Is a directory");
}

TEST(LoadConfig, GoodFileBindsEveryKeyWithoutWarnings) {
  TempFolder folder;
  auto path = folder.write("config.json", R"({
    "ollama_host": "http://gpu:11434", "ollama_exe": "/opt/ollama",
    "ollama_env": {"B": "x", "A": 2}, "models": {"fast": "qwen3:8b"},
    "offline_mode": " YES ", "cloud": {"enabled": true, "model": "m"},
    "local_backend": {"type": "openai"}, "backend": "lmstudio", "slim_output": "OFF",
    "parallel": {"max": 3}, "profiles": {"qwen3": {"think": false, "temperature": 0.7}},
    "decider": {"mode": "shadow"}, "scope_gate": "shadow",
    "no_start_engine": true, "something_else": [1, 2]
  })");
  base::LogCapture capture;
  auto config = load_config(path);
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_TRUE(config_warnings(capture).empty());
  EXPECT_EQ(config->ollama_host, "http://gpu:11434");
  EXPECT_EQ(config->ollama_exe, "/opt/ollama");
  // The number 2 was turned into text, since environment values are strings.
  EXPECT_EQ(config->ollama_env, (std::map<std::string, std::string>{{"A", "2"}, {"B", "x"}}));
  EXPECT_EQ(config->models.at("fast"), "qwen3:8b");
  EXPECT_TRUE(config->offline_mode);
  EXPECT_EQ(config->cloud, base::Json::parse(R"({"enabled": true, "model": "m"})"));
  EXPECT_EQ(config->local_backend["type"], "openai");
  EXPECT_EQ(config->backend, Backend::LmStudio);
  EXPECT_EQ(config->slim_output, SlimOutput::Off);
  EXPECT_EQ(config->parallel["max"], 3);
  EXPECT_EQ(config->profiles.at("qwen3").think, false);
  // The comparison uses 0.7f because the value is kept in single precision; the double 0.7 would
  // not be equal.
  EXPECT_EQ(config->profiles.at("qwen3").temperature, 0.7f);
  EXPECT_EQ(config->decider.mode, DeciderMode::Shadow);
  // The file sets just the mode of the decider, so its model and timeout come from the defaults.
  EXPECT_EQ(config->decider.model, "d1:latest");
  EXPECT_EQ(config->decider.timeout_ms, 1500u);
  EXPECT_EQ(config->scope_gate, ScopeGateMode::Shadow);
  // The file says true, but this field is not read from it. The key is passed over without a
  // warning, like something_else.
  EXPECT_FALSE(config->no_start_engine);
}

TEST(LoadConfig, OneBadKeyKeepsTheOthersAndWarnsOnce) {
  TempFolder folder;
  auto path = folder.write(
      "config.json",
      R"({"ollama_exe": "/bin/ollama", "offline_mode": "maybe", "scope_gate": "off"})");
  base::LogCapture capture;
  auto config = load_config(path);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->ollama_exe, "/bin/ollama");
  EXPECT_FALSE(config->offline_mode);
  EXPECT_EQ(config->scope_gate, ScopeGateMode::Off);
  // The warning names the file, the key and the rejected value. The two good keys around it are
  // bound as usual.
  EXPECT_EQ(config_warnings(capture),
            std::vector<std::string>{path.string() +
                                     ": ignoring `offline_mode` (expected true or false, got "
                                     "\"maybe\"); using the default"});
}

TEST(LoadConfig, WarningsFollowTheFileOrder) {
  TempFolder folder;
  // Two bad keys come before a good one, which shows that loading goes on after them. The warnings
  // follow this order, not an alphabetical one.
  auto path = folder.write("config.json", R"({"scope_gate": 1, "models": [], "ollama_host": "h"})");
  base::LogCapture capture;
  auto config = load_config(path);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->ollama_host, "h");
  EXPECT_EQ(config_warnings(capture),
            (std::vector<std::string>{
                path.string() + ": ignoring `scope_gate` (invalid type: integer `1`, expected "
                                "string or map); using the default",
                path.string() + ": ignoring `models` (invalid type: sequence, expected a map); "
                                "using the default"}));
}

TEST(LoadConfig, RepeatedKeyCountsLastAndHostFieldsAreUnknownKeys) {
  TempFolder folder;
  auto path = folder.write("config.json",
                           R"({"ollama_exe": "a", "no_start_engine": true, "ollama_exe": "b"})");
  auto config = load_config(path);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->ollama_exe, "b");
  EXPECT_FALSE(config->no_start_engine);
  ASSERT_TRUE(config->serialize(path).has_value());
  EXPECT_EQ(testing::readText(path).find("no_start_engine"), std::string::npos);
}

TEST(ModelShortName, FirstKeyInNameOrderWins) {
  Config config;
  // Two short names share one model and are listed with b first, yet a is the answer, so the
  // choice does not depend on the order of insertion.
  config.models = {{"b", "qwen3:8b"}, {"a", "qwen3:8b"}, {"c", "other"}};
  EXPECT_EQ(model_short_name(config, "qwen3:8b"), "a");
  EXPECT_EQ(model_short_name(config, "other"), "c");
  // A model without a short name is returned as it came.
  EXPECT_EQ(model_short_name(config, "unknown:tag"), "unknown:tag");
}

}  // namespace
}  // namespace kavrik
