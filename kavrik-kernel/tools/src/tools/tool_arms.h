#pragma once
// The executor's arms that live in files of their own.

#include <string>

#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik::detail {

inline constexpr std::size_t kBatchCallLimit = 8;
inline constexpr std::size_t kBatchBlockChars = 2000;

// Up to eight calls: network items on threads of their own, then the others
// in order through the runner; one block per call. The batch takes the
// first refusal among its items as its outcome, else it ran.
ToolResult run_batch_tools(ToolContext& context, prepared::BatchTools& call);

// edit_file: read, match (tolerantly unless edit_match is off), write with
// a backup. An edit that is already in the file changes nothing.
ToolResult run_edit_file(ToolContext& context, const prepared::EditFile& call);

// run_bash: backups of the files the command names, then the command; the
// exit code is in the text, so the call itself always ran.
ToolResult run_bash_tool(ToolContext& context, const prepared::RunBash& call);

}  // namespace kavrik::detail
