/*
 * Checks the registry that lends a session's conversation to one turn at a time. A claim moves the
 * history out and marks the session as running; handing it back stores a history again and makes
 * the session claimable. The stop flag and the carry are shared objects that stay with the session
 * from claim to claim, so the tests compare them by pointer. Whether an id is free depends on the
 * registered sessions and on files in the folder the registry was given, which is a temporary one
 * here.
 */
#include "kavrik_agent/hosting/hosted_sessions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kavrik {
namespace {

using kavrik::testing::TempFolder;

// The folder and the offline mark are set so that the claim test can see them come through.
HostedSession session_named(const std::string& id, std::vector<Message> history = {}) {
  HostedSession session;
  session.cwd = "/work";
  session.id = id;
  session.history = std::move(history);
  session.offline = true;
  return session;
}

class HostedSessionsTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Needs folder_ to be declared first, because members are built in order and this one takes its
  // path.
  HostedSessions sessions_{folder_.path()};
};

TEST_F(HostedSessionsTest, AClaimTakesTheConversationUntilTheTurnHandsItBack) {
  sessions_.register_session(session_named("s1", {Message::user("first")}));
  auto first = sessions_.claim("s1");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->first);
  EXPECT_EQ(first->cwd, "/work");
  EXPECT_TRUE(first->offline);
  EXPECT_EQ(first->history, std::vector<Message>{Message::user("first")});
  ASSERT_NE(first->stop, nullptr);
  ASSERT_NE(first->carry, nullptr);
  EXPECT_TRUE(sessions_.running("s1"));
  EXPECT_TRUE(sessions_.has_running_turns());
  // The history is moved into the claim, not copied, so the registered session holds none while
  // the turn runs.
  EXPECT_TRUE(sessions_.with_sessions([](auto& all) { return all.at("s1").history.empty(); }));

  EXPECT_EQ(sessions_.claim("s1").error(), ClaimRefusal::running);
  EXPECT_EQ(sessions_.claim("s2").error(), ClaimRefusal::unknown);

  // A history in the second argument is the one kept; the third is the fallback for a turn that
  // has none to give.
  sessions_.hand_back("s1", std::vector<Message>{Message::user("after")}, {});
  EXPECT_FALSE(sessions_.running("s1"));
  EXPECT_FALSE(sessions_.has_running_turns());
  auto second = sessions_.claim("s1");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->first);
  EXPECT_EQ(second->history, std::vector<Message>{Message::user("after")});
  EXPECT_EQ(second->stop, first->stop);
  EXPECT_EQ(second->carry, first->carry);

  // A failed turn leaves the conversation it started from.
  sessions_.hand_back("s1", std::nullopt, {Message::user("at start")});
  EXPECT_EQ(sessions_.claim("s1")->history, std::vector<Message>{Message::user("at start")});
}

TEST_F(HostedSessionsTest, CancelRaisesTheFlagAndTheNextClaimLowersIt) {
  EXPECT_FALSE(sessions_.cancel("s1"));
  sessions_.register_session(session_named("s1"));
  sessions_.register_session(session_named("s2"));
  auto claimed = sessions_.claim("s1");
  ASSERT_TRUE(claimed);
  // Only claimed sessions are stopped: s1 has a turn, s2 is idle and keeps its flag down.
  sessions_.stop_running_turns();
  EXPECT_TRUE(claimed->stop->load());
  EXPECT_FALSE(sessions_.with_sessions([](auto& all) { return all.at("s2").stop->load(); }));

  sessions_.hand_back("s1", std::nullopt, {});
  // An idle session can be cancelled too. The claim below has to lower that flag, or the new turn
  // would start already stopped.
  EXPECT_TRUE(sessions_.cancel("s2"));
  EXPECT_TRUE(sessions_.with_sessions([](auto& all) { return all.at("s2").stop->load(); }));
  EXPECT_FALSE(sessions_.claim("s2")->stop->load());
}

TEST_F(HostedSessionsTest, AResumedSessionKeepsItsStopFlagButNotWhileItsTurnRuns) {
  // An unknown id is no refusal: the result has a value, and that value is a null flag.
  auto unregistered = sessions_.stop_flag_for_resume("s1");
  ASSERT_TRUE(unregistered);
  EXPECT_EQ(*unregistered, nullptr);

  sessions_.register_session(session_named("s1"));
  const CancelFlag stop = sessions_.with_sessions([](auto& all) { return all.at("s1").stop; });
  EXPECT_EQ(sessions_.stop_flag_for_resume("s1").value(), stop);
  ASSERT_TRUE(sessions_.claim("s1"));
  EXPECT_EQ(sessions_.stop_flag_for_resume("s1").error(), ClaimRefusal::running);
}

TEST_F(HostedSessionsTest, AnIdIsTakenByTheRegistryOrByTheSessionsFiles) {
  EXPECT_FALSE(sessions_.id_taken("s1"));
  sessions_.register_session(session_named("s1"));
  EXPECT_TRUE(sessions_.id_taken("s1"));
  // The file alone takes the id, although s2 was never registered.
  std::ofstream(folder_.path() / "s2.state.json") << "{}";
  EXPECT_TRUE(sessions_.id_taken("s2"));
  EXPECT_FALSE(sessions_.id_taken("s3"));
}

// A free id is registered once; a registered one keeps its session, and an
// id with files is left alone.
TEST_F(HostedSessionsTest, RegisterIfFreeTakesOnlyAnIdNobodyHas) {
  ASSERT_TRUE(sessions_.register_if_free(session_named("s1")));
  // The carry pointer marks the identity of the session, so an unchanged pointer shows that the
  // second registration replaced nothing.
  const auto carry = sessions_.with_sessions([](auto& all) { return all.at("s1").carry; });
  ASSERT_NE(carry, nullptr);
  EXPECT_FALSE(sessions_.register_if_free(session_named("s1")));
  EXPECT_EQ(sessions_.with_sessions([](auto& all) { return all.at("s1").carry; }), carry);
  std::ofstream(folder_.path() / "s2.json") << "[]";
  EXPECT_FALSE(sessions_.register_if_free(session_named("s2")));
  // A refused registration must leave no entry behind.
  EXPECT_FALSE(sessions_.with_sessions([](auto& all) { return all.contains("s2"); }));
}

}  // namespace
}  // namespace kavrik
