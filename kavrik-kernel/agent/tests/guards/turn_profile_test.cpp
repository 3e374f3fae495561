/*
 * Pins the text and the bit values behind a turn profile, then the choice of tool groups for a
 * task. describe_turn_profile prints a profile's switches and hands its gate bits to the same
 * naming that finish_gate_text offers, so the expected strings here and in the policy tests change
 * together. task_tool_categories is independent of profiles and works from the words of the task
 * alone.
 */
#include "kavrik_agent/guards/turn_profile.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

// Sets just the fields that the description prints; the rest, such as the identity, keep their
// defaults.
TurnProfile profile_with(std::string_view name, std::uint16_t gates, bool text_ends_turn,
                         bool routing, bool dispatch, bool scope_gate, bool checkpoint) {
  TurnProfile profile;
  profile.name = name;
  profile.finish_gates.bits = gates;
  profile.text_ends_turn = text_ends_turn;
  profile.intent_routing = routing;
  profile.dispatch = dispatch;
  profile.scope_gate = scope_gate;
  profile.checkpoint = checkpoint;
  return profile;
}

TEST(DescribeTurnProfileTest, PresetsReadAsExpected) {
  // 991 is 1023 - 32, so all ten gates are set except named writes, and the text names the
  // exception instead of listing nine gates.
  EXPECT_EQ(describe_turn_profile(profile_with("unattended", 991, false, true, true, true, false)),
            "unattended: text ends turn off, finish gates all but named writes, intent routing "
            "on, dispatch on, scope gate on, checkpoint off");
  EXPECT_EQ(describe_turn_profile(profile_with("coding", 164, true, false, false, true, true)),
            "coding: text ends turn on, finish gates claims+named writes+plan sync, intent "
            "routing off, dispatch off, scope gate on, checkpoint on");
  EXPECT_EQ(describe_turn_profile(profile_with("general", 132, true, false, false, true, true)),
            "general: text ends turn on, finish gates claims+plan sync, intent routing off, "
            "dispatch off, scope gate on, checkpoint on");
  EXPECT_EQ(describe_turn_profile(child_turn_profile()),
            "child: text ends turn off, finish gates delivery+tests+claims+claimed files+wrap-up, "
            "intent routing off, dispatch off, scope gate off, checkpoint off");
  // 527 is 1 + 2 + 4 + 8 + 512, matching the five gates named in the description above.
  EXPECT_EQ(child_turn_profile().finish_gates.bits, 527);
  EXPECT_EQ(child_turn_profile().identity.kind, PromptIdentity::Kind::child);
}

TEST(FinishGateTextTest, NamedSetsAndBits) {
  EXPECT_EQ(finish_gate_text({0}), "none");
  EXPECT_EQ(finish_gate_text({1023}), "all");
  EXPECT_EQ(finish_gate_text({991}), "all but named writes");
  // Bit 1024 has no name. Alone it gives an empty text, not "none", which is kept for the value 0.
  EXPECT_EQ(finish_gate_text({1024}), "");
  // With the extra bit the value is no longer exactly 1023, so the short form "all" does not apply
  // and the ten names are listed in bit order.
  EXPECT_EQ(finish_gate_text({1024 + 1023}),
            "delivery+tests+claims+claimed files+named files+named writes+plan files+plan "
            "sync+re-read+wrap-up");
  EXPECT_EQ(finish_gate_text({132}, ", "), "claims, plan sync");
  EXPECT_TRUE(FinishGateSet{164}.has(FinishGateSet::named_writes));
  EXPECT_FALSE(FinishGateSet{132}.has(FinishGateSet::named_writes));
}

TEST(TaskToolCategoriesTest, WordsChooseTheGroups) {
  using Set = std::set<std::string>;
  // "hello" points to no group and gets code, files and web. Small changes in wording matter:
  // "write a program" gets files alone, "write programs" adds code. Capitals do not, as the BASH
  // and CSV row shows.
  const std::pair<std::string, Set> cases[] = {
      {"Fix the traceback in src/main.py", {"code", "files"}},
      {"What's the weather tomorrow?", {"web"}},
      {"hello", {"code", "files", "web"}},
      {"check my profile", {"files"}},
      {"write a program", {"files"}},
      {"write programs", {"code", "files"}},
      {"use git", {"code", "files", "web"}},
      {"a digit here", {"code", "files"}},
      {"Remember what we did last time in the MCP server", {"mcp", "memory"}},
      {"Run the BASH script and save the CSV report", {"code", "files"}},
      {"Look up the API docs online", {"mcp", "web"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(task_tool_categories(text), expected) << text;
  }
}

}  // namespace
}  // namespace kavrik
