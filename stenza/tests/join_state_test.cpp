/*
 * Checks that the JOIN executor takes its arrivals from the live state of a run instead of from
 * its context. Commands handed straight to the actor "run1" build that state, and joinArrivalsFrom
 * lets the executor look it up through the same manager.
 */
#include <gtest/gtest.h>

#include "stenza/builtin_executors.h"
#include "stenza/workflow_commands.h"
#include "support/actor_harness.h"
#include "support/executor_runs.h"

namespace stenza {
namespace {

using base::Json;

// s fans out to p and q, which meet at JOIN j (mode "any").
constexpr const char* kJoinAny =
    R"({"name":"w","nodes":{"s":{"type":"FAN_OUT"},"p":{"type":"NOOP"},"q":{"type":"NOOP"},)"
    R"("j":{"type":"JOIN","config":{"mode":"any"}}},"edges":[{"from":"s","to":"p","handle":"p"},)"
    R"({"from":"s","to":"q","handle":"q"},{"from":"p","to":"j"},{"from":"q","to":"j","handle":"late"}]})";

TEST(JoinExecutorStateTest, ReadsTheArrivalsOfTheRunsState) {
  testing::ActorHarness harness;
  auto actor = harness.manager->getStarted("run1");
  actor->commandHandler(std::make_shared<StartWorkflow>("run1", "def1", kJoinAny, Json::object()));
  actor->commandHandler(
      std::make_shared<FanOutCompleted>("s", Json::object(), std::vector<std::string>{"q", "p"}));
  // q finishes first and on the handle "late", which its edge to j requires, so q is reported as
  // firing the join.
  actor->commandHandler(std::make_shared<NodeCompleted>("q", Json{{"v", 2}}, "late", std::nullopt));
  actor->commandHandler(
      std::make_shared<NodeCompleted>("p", Json{{"v", 1}}, "default", std::nullopt));

  auto join = makeJoinExecutor(joinArrivalsFrom(*harness.manager));
  auto context = testing::contextFor("JOIN", Json{{"mode", "any"}});
  // Has to equal the actor's id, or the lookup would not reach this run.
  context.instanceId = "run1";
  context.node.id = "j";
  EXPECT_EQ(
      testing::run(*join, context),
      R"(completed default {"arrivals":{"q":{"v":2},"p":{"v":1}},"firedFrom":"q","firedHandle":"late"})");

  // No edge leads into s, so there are no arrivals and no fired fields.
  context.node.id = "s";
  EXPECT_EQ(testing::run(*join, context), R"(completed default {"arrivals":{}})");
}

}  // namespace
}  // namespace stenza
