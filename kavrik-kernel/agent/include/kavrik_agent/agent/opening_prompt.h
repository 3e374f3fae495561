#pragma once
// The system prompt's inputs as the agent's own state gives them, and the
// opening conversation of a session built from them. The command line's
// first message and the turn loop's rebuilt prompt share this one builder,
// so both place the same blocks.
//
// Threading: use on the agent's thread; reads skill folders and may run the
// SessionStart hooks (see build_system_prompt).
#include <string>
#include <vector>

#include "kavrik_agent/agent/agent.h"
#include "kavrik_agent/agent/system_prompt.h"
#include "kavrik_conversation/chat/message.h"
#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// Work folder, ablations, unattended mode, system file, the profile's note
// and skill limit, the skills, the machine report, the hook options, the
// host-tools note and the user's home from `env`. The SessionStart hooks
// are handed over only while the agent's session has not started.
PromptInputs agent_prompt_inputs(const Agent& agent, const EnvLookup& env);

// A system message built for `task` (the profile's identity, a sub-agent's
// in a child sandbox) and a user message holding the task. Marks the
// session as started, so its SessionStart hooks run once.
std::vector<Message> opening_messages(Agent& agent, const std::string& task, const EnvLookup& env);

}  // namespace kavrik
