/*
 * Checks how the agent's home folder is found: named variables first, then the user's home folder,
 * then the current folder.
 */
#include "kavrik_conversation/config/agent_home.h"

#include <gtest/gtest.h>

namespace kavrik {
namespace {

UserHomeLookup user_home(std::optional<std::string> home) {
  return [home] { return home; };
}

// An empty variable counts as unset, but a value is not trimmed, so the spaces around /g stay.
// PELLIMAR_HOME goes before OSTRAVEL_HOME.
TEST(AgentHomeDir, VariablesInOrderTakenAsWritten) {
  EXPECT_EQ(
      agent_home_dir(fixed_env({{"KAVRIK_HOME", "rel/k"}, {"DOVRIN_HOME", "/d"}}), user_home("/u")),
      "rel/k");
  EXPECT_EQ(
      agent_home_dir(fixed_env({{"KAVRIK_HOME", ""}, {"DOVRIN_HOME", " /g "}}), user_home("/u")),
      " /g ");
  EXPECT_EQ(agent_home_dir(fixed_env({{"OSTRAVEL_HOME", "/o"}, {"PELLIMAR_HOME", "/p"}}),
                           user_home("/u")),
            "/p");
}

TEST(AgentHomeDir, FallsBackToTheUsersHomeFolder) {
  EXPECT_EQ(agent_home_dir(fixed_env({{"HOME", "/home/f"}}), user_home("/u")), "/home/f/.quillet");
  // An empty HOME falls through to the lookup function.
  EXPECT_EQ(agent_home_dir(fixed_env({{"HOME", ""}}), user_home("/u")), "/u/.quillet");
  EXPECT_EQ(agent_home_dir(fixed_env({}), user_home(std::nullopt)), "./.quillet");
}

}  // namespace
}  // namespace kavrik
