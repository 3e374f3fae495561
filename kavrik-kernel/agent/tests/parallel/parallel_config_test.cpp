/*
 * These tests pin how dispatch settings are put together: built-in defaults first, then a JSON
 * object, then environment variables on top. A value of the wrong kind mostly leaves the default
 * standing instead of raising an error, and what counts as usable differs between flags, counts,
 * decimals, lists and tables. Further tests cover the command rules derived from a finished
 * configuration, the two settings read directly from the environment, and the pattern lists behind
 * the defaults.
 */
#include "kavrik_agent/parallel/parallel_config.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kavrik_agent/parallel/parallel_lists.h"

namespace kavrik {
namespace {

using base::Json;

// Reads the JSON text without applying the environment, so keys absent from the text show their
// defaults.
ParallelConfig with(const char* parallel_json) {
  return ParallelConfig::from_json(Json::parse(parallel_json));
}

TEST(ParallelConfigTest, DefaultsWithoutSettingsOrVariables) {
  const ParallelConfig config = ParallelConfig::from_json(Json::object()).apply_env({});
  // An empty object followed by an empty environment must change nothing. The checks below pin
  // some values of the defaults themselves, so a change to a list or number there has to be made
  // here too.
  EXPECT_EQ(config, parallel_defaults());
  EXPECT_FALSE(config.enabled);
  EXPECT_EQ(config.dispatch_dirname, "_dispatch");
  EXPECT_EQ(config.child_ctx, 8192U);
  EXPECT_EQ(config.max_denies_per_child, 3U);
  EXPECT_EQ(config.veto_patterns.size(), 42U);
  EXPECT_EQ(config.simple_patterns.size(), 32U);
  EXPECT_EQ(config.veto_patterns.front(), "delete ");
  EXPECT_EQ(config.simple_patterns.back(), "number of words");
  EXPECT_EQ(config.child_allowed_tools,
            (std::vector<std::string>{"read_file", "list_dir", "create_file", "todo", "finish"}));
  EXPECT_EQ(config.kv_bytes_per_1k_token.at("4.5"), 157286400.0);
}

TEST(ParallelConfigTest, FlagWords) {
  // Text is trimmed and compared with a fixed set of words ignoring case, and "y" is not one of
  // them. Other types go by whether they are empty or zero, so 0.5 and [1] switch the flag on
  // while null, 0 and {} do not.
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"("YeS")", true}, {R"("  on ")", true}, {R"("y")", false}, {"null", false},
      {"[1]", true},      {"0.5", true},        {"0", false},      {"{}", false}};
  for (const auto& [value, expected] : cases) {
    const ParallelConfig config = with((std::string(R"({"enabled": )") + value + "}").c_str());
    EXPECT_EQ(config.enabled, expected) << value;
  }
}

TEST(ParallelConfigTest, CountsAndNumbers) {
  // Fractions are cut off, so 4096.9 gives 4096. Negative, unreadable, null and infinite values
  // keep the default of 8192, while a finite number too large for 64 bits becomes the largest
  // value.
  const std::vector<std::pair<const char*, std::uint64_t>> counts = {
      {R"("4096")", 4096}, {"4096.9", 4096}, {"true", 1},        {"-1", 8192},
      {R"("x1")", 8192},   {"null", 8192},   {R"("inf")", 8192}, {"1e30", UINT64_MAX}};
  for (const auto& [value, expected] : counts) {
    const ParallelConfig config = with((std::string(R"({"child_ctx": )") + value + "}").c_str());
    EXPECT_EQ(config.child_ctx, expected) << value;
  }
  // Decimal settings, unlike counts, accept a negative number. Exponents and a leading plus are
  // read as well, but a trailing unit makes the text unusable and leaves 900.
  EXPECT_EQ(with(R"({"per_task_timeout_s": -5})").per_task_timeout_s, -5.0);
  EXPECT_EQ(with(R"({"per_task_timeout_s": "1e3"})").per_task_timeout_s, 1000.0);
  EXPECT_EQ(with(R"({"per_task_timeout_s": "+2.5"})").per_task_timeout_s, 2.5);
  EXPECT_EQ(with(R"({"per_task_timeout_s": "2.5s"})").per_task_timeout_s, 900.0);
}

TEST(ParallelConfigTest, TextLists) {
  // Text is split at commas, trimmed and stripped of empty pieces. An array keeps its empty
  // string, drops null and turns 5 into "5". Null clears the list, whereas a bare number leaves
  // the default list alone.
  EXPECT_EQ(with(R"({"veto_patterns": " a , ,b,c "})").veto_patterns,
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(with(R"({"veto_patterns": null})").veto_patterns.empty());
  EXPECT_EQ(with(R"({"veto_patterns": ["", null, 5]})").veto_patterns,
            (std::vector<std::string>{"", "5"}));
  EXPECT_EQ(with(R"({"veto_patterns": 5})").veto_patterns.size(), 42U);
}

TEST(ParallelConfigTest, DispatchDirnameAndChildModel) {
  EXPECT_EQ(with(R"({"dispatch_dirname": "  work "})").dispatch_dirname, "work");
  // An absolute path, a parent step in the middle and a blank name are all refused, so the
  // dispatch directory cannot be configured to lie outside its base this way.
  for (const char* refused : {R"("/abs")", R"("a/../b")", R"("   ")"}) {
    EXPECT_EQ(
        with((std::string(R"({"dispatch_dirname": )") + refused + "}").c_str()).dispatch_dirname,
        "_dispatch")
        << refused;
  }
  EXPECT_EQ(with(R"({"child_model": " small:1b "})").child_model, "small:1b");
}

TEST(ParallelConfigTest, NumberMapReplacesOnlyWithAnEntry) {
  // One usable entry replaces the whole default table instead of being merged into it; with no
  // usable entry the three defaults stay.
  const ParallelConfig one = with(R"({"kv_bytes_per_1k_token": {"3.0": "100"}})");
  EXPECT_EQ(one.kv_bytes_per_1k_token, (std::map<std::string, double>{{"3.0", 100.0}}));
  EXPECT_EQ(with(R"({"kv_bytes_per_1k_token": {"3.0": "many"}})").kv_bytes_per_1k_token.size(), 3U);
}

TEST(ParallelConfigTest, LaterMemberWins) {
  // The same key appears twice in one object, and the last one counts.
  EXPECT_EQ(with(R"({"hard_cap": 3, "hard_cap": 5})").hard_cap, 5U);
}

TEST(ParallelConfigTest, EnvironmentOverTheFile) {
  const ParallelConfig file = with(R"({"child_model": "m:1b", "hard_cap": 7})");
  // An empty variable leaves the file's context size in force. The model name is treated
  // differently: a blank value counts as set and clears the "m:1b" from the file.
  const ParallelConfig config = file.apply_env({{"AGENT_PARALLEL_CTX", ""},
                                                {"AGENT_PARALLEL_MODEL", "   "},
                                                {"AGENT_PARALLEL_MAX", "4"},
                                                {"AGENT_PARALLEL_DEPTH", " 2 "},
                                                {"AGENT_PARALLEL_TIMEOUT", "60"}});
  EXPECT_EQ(config.child_ctx, 8192U);
  EXPECT_EQ(config.child_model, "");
  EXPECT_EQ(config.hard_cap, 4U);
  EXPECT_EQ(config.max_depth, 2U);
  EXPECT_EQ(config.per_task_timeout_s, 60.0);
  // Applying the environment returns a new configuration and leaves the receiver unchanged, so the
  // same base can be used again.
  EXPECT_EQ(file.apply_env({{"AGENT_PARALLEL_CTX", " 16384 "}}).child_ctx, 16384U);
}

TEST(ParallelConfigTest, RuleListsFromTextAndArray) {
  // Each non-empty piece of the text becomes a deny rule with a fixed reason.
  const ParallelConfig text = with(R"({"dangerous_command_patterns": "a,, b ,  "})");
  EXPECT_EQ(text.dangerous_command_patterns,
            (std::vector<CommandRule>{CommandRule::deny("a", "user_rule"),
                                      CommandRule::deny("b", "user_rule")}));
  // Plain strings are trimmed, but the pattern of an object is kept exactly, spaces included, and
  // so is the spelling of its severity. Objects with no pattern or an empty one, and the number 7,
  // are skipped. The last object shows the fallbacks: a missing severity means deny, and a null
  // reason becomes empty text.
  const ParallelConfig array = with(R"({"extra_dangerous_command_patterns": [
      " x ", {"pattern": " y ", "severity": "Severe", "reason": "r"},
      {"severity": "severe"}, {"pattern": ""}, 7, {"pattern": "z", "reason": null}]})");
  EXPECT_EQ(
      array.extra_dangerous_command_patterns,
      (std::vector<CommandRule>{CommandRule::deny("x", "user_rule"),
                                CommandRule{" y ", "Severe", "r"}, CommandRule{"z", "deny", ""}}));
}

TEST(CommandRulesTest, BuiltInRulesThenExtras) {
  const std::vector<CommandRule> builtin = default_command_rules();
  // Rules are addressed by position below, so inserting or moving a built-in rule shifts these
  // indexes as well as the count.
  ASSERT_EQ(builtin.size(), 41U);
  EXPECT_EQ(builtin[0], CommandRule::severe(R"(wsl\s+--unregister)",
                                            "wsl --unregister deletes a whole distribution"));
  EXPECT_EQ(builtin[16].pattern,
            R"(\brm\s+(-[a-z]*r[a-z]*f|-[a-z]*f[a-z]*r|-[a-z]*r|-\-recursive))");
  EXPECT_EQ(builtin[33].pattern, R"(\b attrib\s*\+s|\b attrib\s*\+h)");
  EXPECT_EQ(builtin[40].reason, "system services");

  ParallelConfig config = parallel_defaults();
  config.extra_dangerous_command_patterns = {CommandRule::deny("extra", "user_rule")};
  std::vector<CommandRule> rules = default_command_rules(config);
  ASSERT_EQ(rules.size(), 42U);
  EXPECT_EQ(rules.back().pattern, "extra");

  // A configured list takes the place of the 41 built-in rules, while the extras are still
  // appended: 2 + 1 = 3. The lone "(" is no valid regular expression, so compiling drops it and
  // leaves 2 rules in their original order.
  config.dangerous_command_patterns = {CommandRule::deny("only", "user_rule"),
                                       CommandRule::deny("(", "user_rule")};
  rules = default_command_rules(config);
  EXPECT_EQ(rules.size(), 3U);
  const std::vector<CompiledCommandRule> compiled = effective_command_rules(config);
  ASSERT_EQ(compiled.size(), 2U);
  EXPECT_EQ(compiled[0].pattern, "only");
  EXPECT_EQ(compiled[1].pattern, "extra");
}

TEST(CommandRulesTest, EveryBuiltInRuleCompiles) {
  // A pattern that fails to compile is dropped without an error, so the count is what reveals a
  // broken built-in rule.
  EXPECT_EQ(effective_command_rules(parallel_defaults()).size(), 41U);
}

TEST(ParallelDepthTest, VariablesAndTheirValues) {
  using Env = std::map<std::string, std::string>;
  // The first variable wins unless it is missing or blank, and only then is the second read. An
  // unreadable value such as "x" does not fall through: it gives 0 even though the second holds 3.
  // Digits with one optional plus are accepted after trimming, up to 18446744073709551615; one
  // more than that gives 0.
  const std::pair<Env, std::uint64_t> cases[] = {
      {{{"PELLIMAR_DEPTH", " 2 "}}, 2},
      {{{"PELLIMAR_DEPTH", "+2"}}, 2},
      {{{"PELLIMAR_DEPTH", "-1"}}, 0},
      {{{"PELLIMAR_DEPTH", "2a"}}, 0},
      {{{"PELLIMAR_DEPTH", "+"}}, 0},
      {{{"PELLIMAR_DEPTH", "++2"}}, 0},
      {{{"PELLIMAR_DEPTH", "1.0"}}, 0},
      {{{"PELLIMAR_DEPTH", "18446744073709551615"}}, UINT64_MAX},
      {{{"PELLIMAR_DEPTH", "18446744073709551616"}}, 0},
      {{{"PELLIMAR_DEPTH", ""}, {"OSTRAVEL_DEPTH", "3"}}, 3},
      {{{"PELLIMAR_DEPTH", "  "}, {"OSTRAVEL_DEPTH", " 4"}}, 4},
      {{{"OSTRAVEL_DEPTH", "5"}}, 5},
      {{{"PELLIMAR_DEPTH", "x"}, {"OSTRAVEL_DEPTH", "3"}}, 0},
      {{{"PELLIMAR_DEPTH", "1"}, {"OSTRAVEL_DEPTH", "3"}}, 1},
      {{}, 0},
  };
  for (const auto& [env, expected] : cases) {
    // The map is sorted by name, so where both variables are set the failure label shows
    // OSTRAVEL_DEPTH first and leaves the other out.
    const std::string shown =
        env.empty() ? "(none)" : env.begin()->first + "=" + env.begin()->second;
    EXPECT_EQ(parallel_depth(env), expected) << shown;
  }
}

TEST(ParallelKillSwitchTest, WordsThatSwitchDispatchingOff) {
  // The whole trimmed value must be one of the words, ignoring case, so "nope" and "0 0" do not
  // match. An empty value does not switch dispatching off either.
  const std::pair<const char*, bool> cases[] = {
      {" OFF ", true}, {"0", true},   {"no", true}, {"False", true}, {"off", true},
      {"1", false},    {"on", false}, {"", false},  {"nope", false}, {"0 0", false},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parallel_kill_switch({{"AGENT_PARALLEL", value}}), expected) << value;
  }
  EXPECT_FALSE(parallel_kill_switch({}));
  // "1" switches nothing on: the settings still say whether to dispatch.
  const ParallelConfig config = parallel_defaults().apply_env({{"AGENT_PARALLEL", "1"}});
  EXPECT_FALSE(config.enabled);
}

TEST(ParallelConfigTest, EveryKindOfKey) {
  // One object mixes value types across many keys, to show that a key is converted by its own kind
  // and that one odd value does not disturb its neighbours.
  const ParallelConfig config = with(R"({
      "allow_parent_eviction": "true", "allow_overwrite_existing": 1,
      "child_allow_commands": [0], "retry_on_severe": "no",
      "child_model": 5, "dispatch_dirname": true,
      "min_pending_items": "3", "min_dispatchable": 2.7, "max_retries": false,
      "max_denies_per_child": "-0",
      "ram_reserve_bytes": "-1", "runtime_overhead_bytes": true, "poll_interval_s": "nan",
      "audit_poll_interval_s": "-Infinity", "ram_utilization_cap": 1.5,
      "child_allowed_tools": ["read_file", {"a": 1}, [2]],
      "read_allow_patterns": "x, y", "simple_patterns": {},
      "unknown_key": 1, "Enabled": true})");
  EXPECT_TRUE(config.allow_parent_eviction);
  EXPECT_TRUE(config.allow_overwrite_existing);
  // A non-empty array counts as true, whatever it contains.
  EXPECT_TRUE(config.child_allow_commands);
  EXPECT_FALSE(config.retry_on_severe);
  // Key names are case-sensitive: "Enabled" is an unknown key and is ignored.
  EXPECT_FALSE(config.enabled);
  EXPECT_EQ(config.child_model, "5");
  EXPECT_EQ(config.dispatch_dirname, "true");
  EXPECT_EQ(config.min_pending_items, 3U);
  EXPECT_EQ(config.min_dispatchable, 2U);
  EXPECT_EQ(config.max_retries, 0U);
  // "-0" is not taken as negative, so it gives 0 and not the default of 3.
  EXPECT_EQ(config.max_denies_per_child, 0U);
  EXPECT_EQ(config.ram_reserve_bytes, -1.0);
  EXPECT_EQ(config.runtime_overhead_bytes, 1.0);
  // Decimals accept "nan" and "-Infinity" from text, so code that uses these settings has to cope
  // with values that are not finite. NaN is unequal to itself, hence the separate check.
  EXPECT_TRUE(std::isnan(config.poll_interval_s));
  EXPECT_EQ(config.audit_poll_interval_s, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(config.ram_utilization_cap, 1.5);
  // Elements that are not text are kept as compact JSON instead of being dropped.
  EXPECT_EQ(config.child_allowed_tools,
            (std::vector<std::string>{"read_file", R"({"a":1})", "[2]"}));
  EXPECT_EQ(config.read_allow_patterns, (std::vector<std::string>{"x", "y"}));
  // An object is no list, so the default patterns remain, unlike null, which would clear them.
  EXPECT_EQ(config.simple_patterns, parallel_defaults().simple_patterns);
}

TEST(ParallelConfigTest, KeyValueTableReplacesOrStays) {
  const std::pair<const char*, std::map<std::string, double>> cases[] = {
      {R"({"3.0": "100"})", {{"3.0", 100.0}}},
      {R"({"3.0": "many"})", parallel_defaults().kv_bytes_per_1k_token},
      {R"({"b": 2, "a": true, "c": null, "d": [1]})", {{"a", 1.0}, {"b", 2.0}}},
      {R"({})", parallel_defaults().kv_bytes_per_1k_token},
      {R"("2.5")", parallel_defaults().kv_bytes_per_1k_token},
  };
  for (const auto& [value, expected] : cases) {
    const std::string text = std::string(R"({"kv_bytes_per_1k_token": )") + value + "}";
    EXPECT_EQ(with(text.c_str()).kv_bytes_per_1k_token, expected) << value;
  }
}

// Bad values are fed through the file, the environment and the rule compiler in turn. They must be
// absorbed silently, since nothing may reach either output stream.
TEST(ParallelConfigTest, TheAssemblyWritesNothing) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  (void)with(R"({"child_ctx": "x", "dispatch_dirname": "..", "kv_bytes_per_1k_token": 5,
                 "dangerous_command_patterns": [7, {"pattern": "("}], "nope": 1})")
      .apply_env({{"AGENT_PARALLEL_CTX", "many"}});
  (void)effective_command_rules(with(R"({"dangerous_command_patterns": "(, [, x"})"));
  // Fetching the text also ends the capture, so both streams have to be read before the test
  // returns.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ParallelListsTest, OneListEach) {
  // The defaults must come from the shared lists, so that an edit to a list reaches the
  // configuration without a second copy to maintain.
  EXPECT_EQ(parallel_defaults().child_allowed_tools, parallel_list(kDefaultChildTools));
  EXPECT_EQ(parallel_defaults().veto_patterns, parallel_list(kDefaultVetoPatterns));
  EXPECT_EQ(parallel_defaults().simple_patterns, parallel_list(kDefaultSimplePatterns));
  EXPECT_EQ(ParallelConfig{}, parallel_defaults());
  EXPECT_EQ(kDefaultChildTools.size(), 5U);
  EXPECT_EQ(kCoreSystemDirPatterns.size(), 17U);
  EXPECT_EQ(kDefaultSensitiveDirPatterns.size(), 34U);
  EXPECT_EQ(kDefaultSystemDirPatterns.size(), 24U);
  // Backslashes are single characters; "\\wsl" is the one doubled entry.
  EXPECT_EQ(kCoreSystemDirPatterns[9], "\\\\wsl");
  // Normalizing reduces the doubled backslash to a single one, so the pattern compares equal to
  // paths treated the same way.
  EXPECT_EQ(normalize_path_pattern(kCoreSystemDirPatterns[9]), "\\wsl");
  EXPECT_EQ(kDefaultSystemDirPatterns.back(), "\\etc\\");
  EXPECT_EQ(kDefaultSensitiveDirPatterns.back(), ".dovrin");
  EXPECT_EQ(kDefaultVetoPatterns[6], "format ");
}

TEST(PatternsOrDefaultTest, ConfiguredListOrTheBuiltInOne) {
  // An empty configured list means "use the built-in one". A non-empty list replaces it
  // completely, so "only" is not merged with the 34 entries.
  EXPECT_EQ(patterns_or_default({}, kDefaultSensitiveDirPatterns).size(), 34U);
  EXPECT_EQ(patterns_or_default({"only"}, kDefaultSensitiveDirPatterns),
            (std::vector<std::string>{"only"}));
}

}  // namespace
}  // namespace kavrik
