/*
 * Wires an agent around one cancel flag: the constructor hands it to the model backend, the tools
 * and the dispatch state, and attach_cancel_flag repeats those hand-outs for a replacement, so a
 * new holder of the flag must be added in both places.
 */
#include "kavrik_agent/agent/agent.h"

#include <utility>

#include <base/check.h>

namespace kavrik {

namespace {

SafetyGate make_agent_gate(SafetyPolicy policy, PermissionAsker& asker, EnvLookup env) {
  return SafetyGate(std::move(policy), asker, std::move(env));
}

}  // namespace

// Members initialise in the order the class declares them, so settings and asker_slot must stay
// declared ahead of tools, whose initialiser reads the work folder and dereferences the asker.
Agent::Agent(AgentEnvSettings agent_settings, std::unique_ptr<ModelBackend> model_backend,
             SafetyPolicy policy, EnvLookup env)
    : settings(std::move(agent_settings)),
      backend(std::move(model_backend)),
      asker_slot(std::make_unique<SwitchableAsker>()),
      tools(settings.workdir, make_agent_gate(std::move(policy), *asker_slot, std::move(env))),
      tool_face(new_tool_face({}, false)),
      checkpoint_path(std::filesystem::path(settings.workdir) / ".agent_state.json"),
      program_dir("."),
      sink([](TurnEvent /*event*/) {}),
      cancel(make_cancel_flag()) {
  CHECK(backend != nullptr, "an agent needs a model backend");
  backend->attach(cancel);
  tools.stop_flag = cancel;
  tools.program_dir = program_dir;
  tools.slim_output = settings.slim_output;
  dispatch.cancel = cancel;
  dispatch.child_mode = settings.child_sandbox;
}

void Agent::attach_cancel_flag(CancelFlag flag) {
  cancel = std::move(flag);
  backend->attach(cancel);
  tools.stop_flag = cancel;
  dispatch.cancel = cancel;
}

}  // namespace kavrik
