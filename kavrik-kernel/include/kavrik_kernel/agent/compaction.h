#pragma once
// Context compaction: shrinking a conversation that grows towards the
// model's context size. Level 1 clips old tool output and long call
// arguments in place; levels 2 and 3 have the model summarise the middle of
// the conversation and keep the system prompt and the newest messages.
//
// Threading: pure functions, safe from any thread, except that
// shorten_call_arguments changes the calls it is given.
#include <vector>

#include "kavrik_kernel/agent/message.h"

namespace kavrik {

// Every string argument of more than 160 characters becomes its first 80
// characters and "… ({length} chars)". Arguments that are not an object,
// and values that are not strings, are left alone.
void shorten_call_arguments(std::vector<ToolCall>& calls);

}  // namespace kavrik
