#pragma once
// The set-up that `kavrik run` and `kavrik chat` share once the agent is
// built: the agent's settings from the AGENT_* values, the event printer,
// the policy's skills and the session log in front of the printer.
//
// Threading: use on the command's thread before the first turn.
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <kavrik_kernel/agent/agent.h>
#include <kavrik_kernel/sessions/session_log.h>
#include <kavrik_kernel/text/env_lookup.h>

#include "kavrik_cli/run_settings.h"

namespace kavrik::cli {

// The agent's settings: the environment values, the model, the absolute
// work folder and the policy (its skills left out; the caller installs
// them). A time budget is kept only above 0.
AgentEnvSettings agent_settings_for(const RunEnvSettings& values, const std::string& model,
                                    const std::filesystem::path& work_folder, TurnPolicy policy);

// Replaces the agent's event sink with the command line's printer.
void install_cli_event_printer(Agent& agent, std::ostream& out, std::ostream& err);

// Stores the skills as the policy's skills and as the tools' built-in ones.
void install_policy_skills(Agent& agent, std::vector<Skill> skills);

// With a log: every event goes to the log first (trace lines as they are,
// errors as "[error] …"), then to the sink installed before. Without one:
// nothing changes.
void attach_session_log(Agent& agent, std::shared_ptr<SessionLog> log);

}  // namespace kavrik::cli
