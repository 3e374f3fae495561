/*
 * Checks how a preset name selects a whole turn policy: profile, identity text and built-in
 * skills. turn_policy_for knows "general" and "coding" by exact spelling and gives every other
 * name tried here the unattended policy, so an unknown name leads to a complete policy and not to
 * an error. The last test covers parse_cli_time_budget, which returns the minutes and reports the
 * outcome on the stream it is given.
 */
#include "kavrik_agent/guards/turn_policy.h"

#include <gtest/gtest.h>

#include <base/text.h>

#include <sstream>

namespace kavrik {
namespace {

TEST(TurnPolicyTest, ThreePresetsByExactName) {
  const TurnPolicy general = turn_policy_for("general");
  EXPECT_EQ(describe_turn_profile(general.profile),
            "general: text ends turn on, finish gates claims+plan sync, intent routing off, "
            "dispatch off, scope gate on, checkpoint on");
  EXPECT_EQ(general.profile.identity.text, base_identity_text());
  // Intent is classified even though intent routing is off; the two are separate switches, and the
  // description above prints only the routing one.
  EXPECT_TRUE(general.profile.classify_intent);
  EXPECT_TRUE(general.decider_line);

  const TurnPolicy coding = turn_policy_for("coding");
  EXPECT_EQ(describe_turn_profile(coding.profile),
            "coding: text ends turn on, finish gates claims+named writes+plan sync, intent "
            "routing off, dispatch off, scope gate on, checkpoint on");
  // 164 is 4 + 32 + 128: claims, named writes and plan sync. The general preset lacks the 32.
  EXPECT_EQ(coding.profile.finish_gates.bits, 164);
  EXPECT_EQ(finish_gate_text(coding.profile.finish_gates, ", "), "claims, named writes, plan sync");

  // Case and trailing spaces are not forgiven: "General" and "coding " both fall back. The
  // description then starts with "unattended", not with the name asked for.
  for (std::string_view name : {"unattended", "", "General", "GENERAL", "coding ", "other"}) {
    const TurnPolicy policy = turn_policy_for(name);
    EXPECT_EQ(describe_turn_profile(policy.profile),
              "unattended: text ends turn off, finish gates all but named writes, intent routing "
              "on, dispatch on, scope gate on, checkpoint off")
        << name;
    EXPECT_EQ(policy.profile.identity.text, unattended_identity_text());
    EXPECT_TRUE(policy.profile.classify_intent);
  }
}

// Keeps the stored order, so the comparisons below check the order of the skills as well as their
// names.
std::vector<std::string> skill_names(const TurnPolicy& policy) {
  std::vector<std::string> names;
  for (const Skill& skill : policy.skills) names.push_back(skill.name);
  return names;
}

TEST(TurnPolicyTest, EachPresetCarriesItsBuiltInSkills) {
  const std::vector<std::string> general = {"doc_digest", "file_organizer", "markdown_report",
                                            "web_research"};
  const std::vector<std::string> coding = {
      "architecture",    "bug_fix",     "code_review",           "documentation",
      "git_workflow",    "performance", "python_best_practices", "refactor",
      "security_review", "test_driven"};
  // The unattended list is the general skills followed by the coding ones, not one merged
  // alphabetical list.
  std::vector<std::string> both = general;
  both.insert(both.end(), coding.begin(), coding.end());
  EXPECT_EQ(skill_names(turn_policy_for("general")), general);
  EXPECT_EQ(skill_names(turn_policy_for("coding")), coding);
  for (std::string_view name : {"unattended", "", "General", "coding "}) {
    EXPECT_EQ(skill_names(turn_policy_for(name)), both) << name;
  }
  EXPECT_EQ(turn_policy_for("coding").skills.at(1).path, "<built-in>/bug_fix.md");
  // Policy and profile lookups must agree, including on the fallback for "other"; otherwise
  // callers of one would see different settings from callers of the other.
  for (std::string_view name : {"general", "coding", "unattended", "other"}) {
    EXPECT_EQ(turn_policy_for(name).profile, turn_profile_for(name)) << name;
  }
}

TEST(TurnPolicyTest, IdentityTexts) {
  // The length is counted in code points, not bytes. An edit that changes the length of an
  // identity text has to update its number here.
  EXPECT_EQ(base::codePointCount(base_identity_text()), 1225u);
  EXPECT_EQ(base::codePointCount(unattended_identity_text()), 1298u);
  // The platform placeholder is still unfilled in this text, so whoever uses the text has to
  // replace it.
  EXPECT_NE(base_identity_text().find("- {PLATFORM_LINE}\n"), std::string_view::npos);
  EXPECT_FALSE(base_identity_text().ends_with("\n"));
}

TEST(ParseCliTimeBudgetTest, ValuesAndPrintedLines) {
  const std::string unparsed =
      "[time-budget] could not parse the --time-budget value; ignored (examples: 40 / 1.5h / 90m / "
      "half an hour)\n";
  // A bare number is taken as minutes and limited: 1440 passes, 2000 does not. The form with an m
  // suffix goes beyond that, as 3000m gives 3000. Outer spaces and letter case do not matter, so "
  // 1.5H " gives 90.
  const std::pair<std::optional<std::string_view>, std::optional<double>> cases[] = {
      {"40", 40},           {"90", 90},
      {" 1.5H ", 90},       {"1440", 1440},
      {"0", std::nullopt},  {"2000", std::nullopt},
      {"", std::nullopt},   {"soon", std::nullopt},
      {"90m", 90},          {"90 m", 90},
      {"half an hour", 30}, {"3000m", 3000},
  };
  for (const auto& [value, minutes] : cases) {
    std::ostringstream out;
    EXPECT_EQ(parse_cli_time_budget(value, out), minutes) << *value;
    if (!minutes) {
      EXPECT_EQ(out.str(), unparsed) << *value;
    }
  }
  // One stream for both calls shows that each accepted value adds its own line.
  std::ostringstream out;
  parse_cli_time_budget("40", out);
  parse_cli_time_budget("90", out);
  EXPECT_EQ(out.str(), "[time-budget] CLI limit 40 min\n[time-budget] CLI limit 90 min (1.5 h)\n");
  // An absent option prints nothing, unlike an empty value, which gets the parse message.
  std::ostringstream silent;
  EXPECT_EQ(parse_cli_time_budget(std::nullopt, silent), std::nullopt);
  EXPECT_EQ(silent.str(), "");
}

}  // namespace
}  // namespace kavrik
