/*
 * Checks how the policy is read from environment variables and how refusals, outcomes and verdicts
 * turn into labels, codes and text. A fixed map stands in for the environment, so neither the
 * shell that starts the tests nor another test can affect a result.
 */
#include "kavrik_tools/safety/safety_policy.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// A near miss such as "true", "01" or " 1" leaves a switch off, so a typing slip cannot turn on
// AGENT_UNSAFE.
TEST(SafetyPolicyFromEnv, SwitchesAreOnOnlyForExactlyOne) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true},    {"true", false},       {"01", false},   {"", false}, {" 1", false},
      {"yes", false}, {std::nullopt, false}, {"\xFF", false},  // not valid text counts as unset
  };
  for (const auto& [value, expected] : cases) {
    std::map<std::string, std::string> vars;
    // Without a value the names stay out of the map, which tests an unset variable apart from one
    // set to an empty string.
    if (value) {
      vars["AGENT_UNATTENDED"] = *value;
      vars["AGENT_ALLOW_ENV_MUTATION"] = *value;
      vars["AGENT_UNSAFE"] = *value;
    }
    const SafetyPolicy policy = SafetyPolicy::from_env(fixed_env(vars));
    EXPECT_EQ(policy.unattended, expected) << value.value_or("<unset>");
    EXPECT_EQ(policy.allow_env_mutation, expected) << value.value_or("<unset>");
    EXPECT_EQ(policy.unsafe, expected) << value.value_or("<unset>");
  }
}

TEST(SafetyPolicyFromEnv, SwitchesAreIndependent) {
  // One switch is set alone, which would expose a field filled from the wrong variable; the table
  // above sets all three alike and cannot.
  const SafetyPolicy policy = SafetyPolicy::from_env(fixed_env({{"AGENT_UNSAFE", "1"}}));
  EXPECT_TRUE(policy.unsafe);
  EXPECT_FALSE(policy.unattended);
  EXPECT_FALSE(policy.allow_env_mutation);
}

TEST(SafetyPolicyFromEnv, AllowedDirsKeepBlanksDropEmptyPieces) {
  // The first value splits at the semicolons into "", "/tmp/a", "", two blanks and " /srv/b ".
  // Pieces that are empty or blank are dropped, the others keep their blanks, and repeats stay. A
  // no-break space (C2 A0) counts as blank. One invalid byte discards the whole value, including
  // the good /ok before it.
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {";/tmp/a;;  ; /srv/b ", {"/tmp/a", " /srv/b "}},
      {std::nullopt, {}},
      {"", {}},
      {"/a;/a;/b", {"/a", "/a", "/b"}},
      {"\xC2\xA0;/x", {"/x"}},
      {"/ok;\xFF", {}},
  };
  for (const auto& [value, expected] : cases) {
    std::map<std::string, std::string> vars;
    if (value) vars["AGENT_ALLOW_DIRS"] = *value;
    EXPECT_EQ(SafetyPolicy::from_env(fixed_env(vars)).allowed_dirs, expected)
        << value.value_or("<unset>");
  }
}

TEST(RefusalKind, LabelsAndCodesInOrder) {
  const std::pair<RefusalKind, const char*> kinds[] = {
      {RefusalKind::danger, "danger"},
      {RefusalKind::risk, "risk"},
      {RefusalKind::boundary, "boundary"},
      {RefusalKind::sensitive, "sensitive"},
      {RefusalKind::system_dir, "system_dir"},
      {RefusalKind::scope, "scope"},
      {RefusalKind::substitute, "substitute"},
      {RefusalKind::child, "child"},
      {RefusalKind::hook, "hook"},
  };
  // Codes count up from 0 in the order of the list, so danger is 0 and hook is 8. A kind inserted
  // in the middle would shift the codes after it.
  int code = 0;
  for (const auto& [kind, label] : kinds) {
    EXPECT_EQ(refusal_kind_label(kind), label);
    EXPECT_EQ(refusal_kind_code(kind), code++);
  }
}

TEST(ToolOutcome, Labels) {
  EXPECT_EQ(ToolOutcome::refused(RefusalKind::system_dir, true).label(), "refused:system_dir:user");
  EXPECT_EQ(ToolOutcome::refused(RefusalKind::system_dir, false).label(), "refused:system_dir");
  EXPECT_EQ(ToolOutcome::refused(RefusalKind::boundary, true).label(), "refused:boundary:user");
  EXPECT_EQ(ToolOutcome::refused(RefusalKind::danger, false).label(), "refused:danger");
  EXPECT_EQ(ToolOutcome::nochange().label(), "nochange");
  EXPECT_EQ(ToolOutcome::error().label(), "error");
  // A plain success has no label at all, which differs from an empty one.
  EXPECT_EQ(ToolOutcome::ok().label(), std::nullopt);
}

TEST(SafetyVerdict, AllowOrRefusalText) {
  EXPECT_TRUE(SafetyVerdict::allow().allowed());
  // Allowing gives an empty text, so a caller needs allowed() only to decide, not before reading
  // the text.
  EXPECT_EQ(SafetyVerdict::allow().refusal_text(), "");
  const SafetyVerdict refused = SafetyVerdict::refuse("[safety gate: no]");
  EXPECT_FALSE(refused.allowed());
  EXPECT_EQ(refused.refusal_text(), "[safety gate: no]");
}

}  // namespace
}  // namespace kavrik
