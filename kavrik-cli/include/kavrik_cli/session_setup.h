#pragma once
// The agent's settings that `kavrik run` and `kavrik chat` hand to their
// agent session: the AGENT_* values, the model, the work folder and the
// policy.
//
// Threading: a pure function.
#include <filesystem>
#include <string>

#include <kavrik_agent/agent/agent.h>

#include "kavrik_cli/run_settings.h"

namespace kavrik::cli {

// The agent's settings: the environment values, the model, the absolute
// work folder and the policy (its skills left out; the session installs
// them). A time budget is kept only above 0.
AgentEnvSettings agent_settings_for(const RunEnvSettings& values, const std::string& model,
                                    const std::filesystem::path& work_folder, TurnPolicy policy);

}  // namespace kavrik::cli
