#pragma once
// The turn loop's door to parallel dispatch: handing plan items to
// sub-agents before the parent works on them. Until sub-agents can be run
// from here the plan is not handed out and the conversation comes back as
// it was given; the signature is the one dispatch keeps.
//
// Threading: blocks the turn's thread while sub-agents run; progress
// reaches the sink as DispatchProgress events on that thread.
#include <filesystem>
#include <optional>
#include <vector>

#include "kavrik_agent/agent/turn_event.h"
#include "kavrik_agent/parallel/parallel_config.h"
#include "kavrik_conversation/chat/message.h"

namespace kavrik {

// The text that begins the user message dispatch adds once it ran.
inline constexpr std::string_view kParallelDispatchMark = "[parallel-dispatch]";

// The conversation to continue with after dispatching what the plan of
// `workdir` allows; `time_budget_secs` bounds the sub-agents.
std::vector<Message> plan_parallel_dispatch(const ParallelConfig& config,
                                            std::vector<Message> conversation,
                                            const std::filesystem::path& workdir,
                                            std::optional<double> time_budget_secs,
                                            const TurnEventSink& sink);

// True when the conversation holds a tool message or the dispatch mark:
// dispatch runs only before the first tool call, and once.
bool dispatch_already_past(const std::vector<Message>& conversation);

}  // namespace kavrik
