#pragma once
// The executor's arms that live in files of their own.

#include <string>

#include "kavrik_kernel/safety/prepared_call.h"
#include "kavrik_kernel/tools/tool_context.h"

namespace kavrik::detail {

inline constexpr std::size_t kBatchCallLimit = 8;
inline constexpr std::size_t kBatchBlockChars = 2000;

// Up to eight calls: network items on threads of their own, then the others
// in order through run_tool_call; one block per call.
std::string run_batch_tools(ToolContext& context, prepared::BatchTools& call);

}  // namespace kavrik::detail
