// The value rules of each key, as seen through load_config: what a value
// binds to, or the exact warning that sends the key back to its default.

#include <functional>

#include <base/log.h>
#include <gtest/gtest.h>

#include "kavrik_conversation/config/config.h"
#include "support/temp_folder.h"

namespace kavrik {
namespace {

using testing::TempFolder;

// Feeds small JSON files to load_config and checks, value by value, what ends up in the Config and
// what is logged about it. Each test hands a table of rows to run_cases, which writes a row's text
// to a temporary config.json, loads it while capturing the log, and compares the warnings with the
// row's key and error. The row's predicate then looks at the loaded Config, so a refused value is
// checked twice: by its warning and by the default left in its place. A bad value must not fail
// the load; only its key is given up.
struct ValueCase {
  const char* file;
  // The error inside "ignoring `<key>` (<error>); using the default"; empty
  // when the file must load without a warning.
  const char* key;
  const char* error;
  std::function<bool(const Config&)> holds;
};

// One folder serves the whole table, and each row writes its text under the same name before
// loading it. The row's JSON is streamed into the assertions, since the line of a failure is the
// same for all rows.
void run_cases(const std::vector<ValueCase>& cases) {
  TempFolder folder;
  for (const ValueCase& c : cases) {
    auto path = folder.write("config.json", c.file);
    // The capture must exist before load_config runs, or the warnings would be missed. Being local
    // to the loop body, it starts anew for each row, so one row's warning cannot count against the
    // next.
    base::LogCapture capture;
    auto config = load_config(path);
    // A failure here leaves run_cases at once and skips the remaining rows, because the checks
    // below dereference config.
    ASSERT_TRUE(config.has_value()) << c.file << " -> " << config.error().text();
    std::vector<std::string> warnings;
    for (const auto& entry : capture.entries()) {
      // Messages from other loggers are left out, so they cannot upset the exact comparison below.
      if (entry.logger == "kavrik.config") warnings.push_back(entry.message);
    }
    // The empty key alone marks a row that must load silently; its error text is not looked at.
    if (c.key[0] == '\0') {
      // The streamed part is evaluated only when the check fails, so front() is not called on an
      // empty vector.
      EXPECT_TRUE(warnings.empty()) << c.file << " warned: " << warnings.front();
    } else {
      // For {"cloud": null} this gives the path followed by: ignoring `cloud` (invalid type: null,
      // expected a map); using the default.
      std::string expected =
          path.string() + ": ignoring `" + c.key + "` (" + c.error + "); using the default";
      // Comparing whole vectors demands exactly one warning, so a repeated or extra one fails as
      // well as a wrong text.
      EXPECT_EQ(warnings, std::vector<std::string>{expected}) << c.file;
    }
    EXPECT_TRUE(c.holds(*config)) << c.file;
  }
}

// A map of texts is taken whole or not at all: the list under "A" also costs the good entry "OK",
// and ollama_env ends up empty. The two maps differ in strictness, since ollama_env turns a number
// into text while models refuses the integer 3. The parallel section is kept as raw JSON with its
// members in file order, "z" before "a".
TEST(ConfigValues, TextsAndMaps) {
  run_cases({
      {R"({"ollama_host": 5})", "ollama_host", "invalid type: integer `5`, expected a string",
       [](const Config& c) { return c.ollama_host == "http://127.0.0.1:11434"; }},
      {R"({"ollama_exe": null})", "ollama_exe", "invalid type: null, expected a string",
       [](const Config& c) { return c.ollama_exe.empty(); }},
      {R"({"ollama_env": {"A": 2, "B": null, "C": true, "D": 1.5, "E": "e"}})", "", "",
       [](const Config& c) {
         // The null entry "B" is dropped without a warning, and the other scalars become text: 2
         // gives "2", true gives "true" and 1.5 gives "1.5".
         return c.ollama_env == std::map<std::string, std::string>{
                                    {"A", "2"}, {"C", "true"}, {"D", "1.5"}, {"E", "e"}};
       }},
      {R"({"ollama_env": {"OK": "1", "A": [1, "x"]}})", "ollama_env",
       R"(A: expected a string, got [1,"x"])",
       [](const Config& c) { return c.ollama_env.empty(); }},
      {R"({"ollama_env": "A=1"})", "ollama_env", R"(invalid type: string "A=1", expected a map)",
       [](const Config& c) { return c.ollama_env.empty(); }},
      {R"({"models": {"a": "t", "b": 3}})", "models",
       "invalid type: integer `3`, expected a string",
       [](const Config& c) { return c.models.empty(); }},
      {R"({"cloud": null})", "cloud", "invalid type: null, expected a map",
       [](const Config& c) { return c.cloud == base::Json::object(); }},
      {R"({"parallel": {"z": 1, "a": {"deep": [1.5]}}})", "", "",
       [](const Config& c) { return c.parallel.dump() == R"({"z":1,"a":{"deep":[1.5]}})"; }},
  });
}

// Words are matched without regard to case or surrounding spaces, so " YES " is true. Numbers work
// too, with 2 read as true and 0 as false, and null is false without a warning. A refused value is
// quoted as it was written, which is why " sure " keeps its spaces in the error.
TEST(ConfigValues, OfflineModeReadsYesNoWordsLeniently) {
  run_cases({
      {R"({"offline_mode": " YES "})", "", "", [](const Config& c) { return c.offline_mode; }},
      {R"({"offline_mode": "off"})", "", "", [](const Config& c) { return !c.offline_mode; }},
      {R"({"offline_mode": 2})", "", "", [](const Config& c) { return c.offline_mode; }},
      {R"({"offline_mode": 0})", "", "", [](const Config& c) { return !c.offline_mode; }},
      {R"({"offline_mode": null})", "", "", [](const Config& c) { return !c.offline_mode; }},
      {R"({"offline_mode": " sure "})", "offline_mode", R"(expected true or false, got " sure ")",
       [](const Config& c) { return !c.offline_mode; }},
      {R"({"offline_mode": {"a": true}})", "offline_mode",
       R"(expected true or false, got {"a":true})",
       [](const Config& c) { return !c.offline_mode; }},
  });
}

// These words must match exactly, case included, so "LMStudio" and "Off" are refused. The backend
// is optional and null simply leaves it unset, while scope_gate has no unset state, so null draws
// a warning and it stays On. An object whose one member is named after the variant and holds null
// is also accepted, as {"openai": null} shows.
TEST(ConfigValues, EnumeratedWords) {
  run_cases({
      {R"({"backend": "LMStudio"})", "backend",
       "unknown variant `LMStudio`, expected one of `ollama`, `lmstudio`, `openai`",
       [](const Config& c) { return !c.backend; }},
      {R"({"backend": null})", "", "", [](const Config& c) { return !c.backend; }},
      {R"({"backend": {"openai": null}})", "", "",
       [](const Config& c) { return c.backend == Backend::OpenAi; }},
      {R"({"backend": 1})", "backend", "invalid type: integer `1`, expected string or map",
       [](const Config& c) { return !c.backend; }},
      {R"({"scope_gate": null})", "scope_gate", "invalid type: null, expected string or map",
       [](const Config& c) { return c.scope_gate == ScopeGateMode::On; }},
      {R"({"scope_gate": "Off"})", "scope_gate",
       "unknown variant `Off`, expected one of `off`, `shadow`, `on`",
       [](const Config& c) { return c.scope_gate == ScopeGateMode::On; }},
  });
}

// Booleans are accepted beside the words, but they are not mirror images: true gives On while
// false gives Auto, and it takes the word "off" to get Off. Null and blank text also mean Auto.
// The number 1 is refused here, although offline_mode accepts numbers.
TEST(ConfigValues, SlimOutput) {
  // Builds the predicate for a row. The mode is captured by value because the returned lambda
  // outlives the call that made it.
  auto is = [](SlimOutput mode) {
    return [mode](const Config& c) { return c.slim_output == mode; };
  };
  run_cases({
      {R"({"slim_output": false})", "", "", is(SlimOutput::Auto)},
      {R"({"slim_output": true})", "", "", is(SlimOutput::On)},
      {R"({"slim_output": null})", "", "", is(SlimOutput::Auto)},
      {R"({"slim_output": "OFF"})", "", "", is(SlimOutput::Off)},
      {R"({"slim_output": " AuTo "})", "", "", is(SlimOutput::Auto)},
      {R"({"slim_output": "  "})", "", "", is(SlimOutput::Auto)},
      {R"({"slim_output": "yes"})", "", "", is(SlimOutput::On)},
      {R"({"slim_output": 1})", "slim_output", "expected auto, on or off, got 1",
       is(SlimOutput::Auto)},
      {R"({"slim_output": "slim"})", "slim_output", R"(expected auto, on or off, got "slim")",
       is(SlimOutput::Auto)},
  });
}

// The section is decoded as one unit, so a bad member sends all of it back to the default: with
// "model": 5 the valid "mode": "on" is lost too. Unknown members such as "extra" are ignored. An
// integer will do for threshold, but timeout_ms takes no floating point number, not even 1500.0,
// and the error shows the parsed value, so 1.5e3 is reported as 1500.0.
TEST(ConfigValues, DeciderSection) {
  run_cases({
      {R"({"decider": {"mode": "on"}})", "", "",
       [](const Config& c) {
         // Only the mode is in the file; the model, timeout and threshold are filled in with their
         // own defaults.
         return c.decider == DeciderConfig{DeciderMode::On, "d1:latest", 1500, 0.9};
       }},
      {R"({"decider": {"mode": "on", "model": 5}})", "decider",
       "invalid type: integer `5`, expected a string",
       [](const Config& c) { return c.decider == DeciderConfig{}; }},
      {R"({"decider": {"timeout_ms": 1500.0}})", "decider",
       "invalid type: floating point `1500.0`, expected u64",
       [](const Config& c) { return c.decider == DeciderConfig{}; }},
      {R"({"decider": {"timeout_ms": 1.5e3}})", "decider",
       "invalid type: floating point `1500.0`, expected u64",
       [](const Config& c) { return c.decider == DeciderConfig{}; }},
      {R"({"decider": {"timeout_ms": -1}})", "decider", "invalid value: integer `-1`, expected u64",
       [](const Config& c) { return c.decider == DeciderConfig{}; }},
      {R"({"decider": {"threshold": "high"}})", "decider",
       R"(invalid type: string "high", expected f64)",
       [](const Config& c) { return c.decider == DeciderConfig{}; }},
      {R"({"decider": {"threshold": 1, "timeout_ms": 20, "extra": 1}})", "", "",
       [](const Config& c) { return c.decider.threshold == 1.0 && c.decider.timeout_ms == 20; }},
      {R"({"decider": ["shadow", "m"]})", "", "",
       [](const Config& c) {
         // An array is read by position, mode first and model second, and the missing tail takes
         // its defaults.
         return c.decider == DeciderConfig{DeciderMode::Shadow, "m", 1500, 0.9};
       }},
      {R"({"decider": 3})", "decider", "invalid type: integer `3`, expected struct DeciderConfig",
       [](const Config& c) { return c.decider == DeciderConfig{}; }},
  });
}

// One bad profile costs the whole map: "m": 7 also removes the valid "good", which is why the
// refused rows expect profiles to be empty. Unknown members inside a profile are ignored without a
// warning.
TEST(ConfigValues, Profiles) {
  run_cases({
      {R"({"profiles": {"m": {"think": null, "hide_tools": ["a", "b"], "max_prefill_skills": 2,
           "note": "n", "other": 1}}})",
       "", "",
       [](const Config& c) {
         // The Config is const, so operator[] is not available; at() throws if the profile is
         // absent.
         const ProfileOverride& p = c.profiles.at("m");
         // The fields are optional, so !p.think means that null left it unset, not that it was set
         // to false.
         return !p.think && p.hide_tools == std::vector<std::string>{"a", "b"} &&
                p.max_prefill_skills == 2u && p.note == "n" && !p.prompt_note;
       }},
      {R"({"profiles": {"m": {"think": "yes"}}})", "profiles",
       R"(invalid type: string "yes", expected a boolean)",
       [](const Config& c) { return c.profiles.empty(); }},
      {R"({"profiles": {"m": {"hide_tools": "bash"}}})", "profiles",
       R"(invalid type: string "bash", expected a sequence)",
       [](const Config& c) { return c.profiles.empty(); }},
      {R"({"profiles": {"m": {"hide_tools": [1]}}})", "profiles",
       "invalid type: integer `1`, expected a string",
       [](const Config& c) { return c.profiles.empty(); }},
      {R"({"profiles": {"m": {"max_prefill_skills": 2.0}}})", "profiles",
       "invalid type: floating point `2.0`, expected usize",
       [](const Config& c) { return c.profiles.empty(); }},
      {R"({"profiles": {"m": {"temperature": "warm"}}})", "profiles",
       R"(invalid type: string "warm", expected f32)",
       [](const Config& c) { return c.profiles.empty(); }},
      {R"({"profiles": {"good": {}, "m": 7}})", "profiles",
       "invalid type: integer `7`, expected struct ProfileOverride",
       [](const Config& c) { return c.profiles.empty(); }},
      {R"({"profiles": []})", "profiles", "invalid type: sequence, expected a map",
       [](const Config& c) { return c.profiles.empty(); }},
  });
}

}  // namespace
}  // namespace kavrik
