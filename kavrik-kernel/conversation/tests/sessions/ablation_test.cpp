/*
 * Checks how a comma-separated setting becomes a list of words, and how those words select the
 * interventions to switch off. The setting is split first, and the words are then matched by exact
 * name, with "kernel" standing for the whole table.
 */
#include "kavrik_conversation/sessions/ablation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrik {
namespace {

std::vector<std::string> names(const std::vector<Intervention>& interventions) {
  std::vector<std::string> out;
  for (const Intervention i : interventions) out.emplace_back(intervention_name(i));
  return out;
}

TEST(AblationTest, WordTable) {
  struct Case {
    std::string setting;
    std::vector<std::string> words;
    std::vector<std::string> off;
    std::vector<std::string> unknown;
  };
  std::vector<std::string> all;
  for (const Intervention i : kInterventions) all.emplace_back(intervention_name(i));
  // Splitting trims spaces and drops empty parts but keeps repeats, so the second setting gives
  // three words. The switched-off list has no repeats and follows the table's order, hence
  // anti_loop before salvage. Unknown words keep their order and repeats, and do not stop the
  // known ones.
  const std::vector<Case> cases = {
      {"kernel", {"kernel"}, all, {}},
      {" salvage , anti_loop,, salvage ",
       {"salvage", "anti_loop", "salvage"},
       {"anti_loop", "salvage"},
       {}},
      {"kernel,foo,Salvage", {"kernel", "foo", "Salvage"}, all, {"foo", "Salvage"}},
      {"", {}, {}, {}},
      {"Kernel,x,x", {"Kernel", "x", "x"}, {}, {"Kernel", "x", "x"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> words = split_ablation_words(c.setting);
    EXPECT_EQ(words, c.words) << c.setting;
    const AblationSwitches switches = parse_ablation_switches(words);
    EXPECT_EQ(names(switches.switched_off), c.off) << c.setting;
    EXPECT_EQ(switches.unknown, c.unknown) << c.setting;
  }
  // Pins the table's order at three places.
  EXPECT_EQ(all.front(), "finish_gate");
  EXPECT_EQ(all[10], "scope_gate");
  EXPECT_EQ(all.back(), "host_mention_note");
}

TEST(AblationTest, Covers) {
  EXPECT_TRUE(ablation_covers({"kernel"}, "corrector"));
  EXPECT_TRUE(ablation_covers({"kernel"}, "scope_gate"));
  // "kernel" does not reach "voice", which has to be named itself.
  EXPECT_FALSE(ablation_covers({"kernel"}, "voice"));
  EXPECT_TRUE(ablation_covers({"voice"}, "voice"));
  EXPECT_FALSE(ablation_covers({"Corrector"}, "corrector"));
  EXPECT_TRUE(ablation_covers({"salvage"}, "salvage"));
  EXPECT_FALSE(ablation_covers({"salvage"}, "corrector"));
}

}  // namespace
}  // namespace kavrik
