#pragma once
// The coding host's prompt turns run on the agent layer's turn threads,
// under the host's own thread name.
#include <string_view>

#include "kavrik_agent/agent/turn_thread.h"

namespace kavrik::coding {

inline constexpr std::string_view kTurnThreadName = "kavrik-coding-turn";

}  // namespace kavrik::coding
