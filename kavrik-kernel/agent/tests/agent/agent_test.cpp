/*
 * Checks an agent made directly by its constructor from plain settings and a scripted backend. The
 * cancel flag is the main shared state: agent, backend, tools and dispatch must hold the same one,
 * or a stop would reach only some of them. The rest covers the values an agent starts with and
 * what must survive a move.
 */
#include "kavrik_agent/agent/agent.h"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "support/scripted_backend.h"

namespace kavrik {
namespace {

AgentEnvSettings bare_settings() {
  AgentEnvSettings settings;
  settings.model = "m:1b";
  settings.workdir = "/tmp/agent-work";
  return settings;
}

TEST(BareAgent, SharesOneCancelFlagWithBackendToolsAndDispatch) {
  auto backend = std::make_unique<testing::ScriptedBackend>();
  // Taken before the move, since the agent owns the backend afterwards; it is valid as long as the
  // agent lives.
  testing::ScriptedBackend* raw = backend.get();
  Agent agent(bare_settings(), std::move(backend));

  ASSERT_NE(agent.cancel, nullptr);
  EXPECT_EQ(raw->attached(), agent.cancel);
  EXPECT_EQ(agent.tools.stop_flag, agent.cancel);
  EXPECT_EQ(agent.dispatch.cancel, agent.cancel);
  agent.cancel->store(true);
  EXPECT_TRUE(is_cancelled(agent.tools.stop_flag));
}

TEST(BareAgent, StartsWithCoreFaceFoldersAndEmptyTurnState) {
  Agent agent(bare_settings(), std::make_unique<testing::ScriptedBackend>());
  EXPECT_EQ(agent.tool_face.names,
            (std::vector<std::string>{"create_file", "read_file", "edit_file", "list_dir",
                                      "run_bash", "todo", "skills", "enable_tools", "finish"}));
  EXPECT_EQ(agent.tools.workdir, "/tmp/agent-work");
  EXPECT_EQ(agent.tools.launch_dir, "/tmp/agent-work");
  EXPECT_EQ(agent.checkpoint_path, "/tmp/agent-work/.agent_state.json");
  EXPECT_FALSE(agent.session_name.has_value());
  EXPECT_FALSE(agent.session_started);
  EXPECT_EQ(agent.decider.client->name(), "none");
  // The agent has a sink from the start, so an event sent before a front end sets its own must do
  // no harm.
  agent.sink(TurnEvent{TurnEvent::Line{"dropped"}});
}

// Replacing the flag in one holder alone would split them, so attach_cancel_flag() has to update
// the backend, the tools and the dispatch together.
TEST(BareAgent, AttachingAnotherFlagReachesEveryHolder) {
  auto backend = std::make_unique<testing::ScriptedBackend>();
  testing::ScriptedBackend* raw = backend.get();
  Agent agent(bare_settings(), std::move(backend));
  CancelFlag host_flag = make_cancel_flag();
  agent.attach_cancel_flag(host_flag);
  EXPECT_EQ(raw->attached(), host_flag);
  EXPECT_EQ(agent.tools.stop_flag, host_flag);
  EXPECT_EQ(agent.dispatch.cancel, host_flag);
}

// The gate must still reach a working asker once the agent it was built in has been moved from.
// With no front end attached, the answer is a refusal and no user is present.
TEST(BareAgent, MovedAgentKeepsItsGateAsker) {
  Agent agent(bare_settings(), std::make_unique<testing::ScriptedBackend>());
  Agent moved(std::move(agent));
  PermissionRequest request{"x", "run_bash", "run a command", "/tmp"};
  EXPECT_EQ(moved.tools.gate.asker().ask_permission(request), PermissionAnswer::deny);
  EXPECT_FALSE(moved.tools.gate.asker().user_present());
}

}  // namespace
}  // namespace kavrik
