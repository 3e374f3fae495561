#pragma once
// The one-line description of the configured decision model that the
// command line, its doctor report, the ACP agent and the HTTP API show.
//
// Threading: pure function, safe from any thread.
#include <optional>
#include <string>

#include "kavrik_conversation/config/config.h"

namespace kavrik {

// nullopt when the mode is off; otherwise "Decision model <model>: <what
// the mode does>; it loads a second model in Ollama. Turn it off with ...".
std::optional<std::string> describe_decider_mode(const DeciderConfig& config);

}  // namespace kavrik
