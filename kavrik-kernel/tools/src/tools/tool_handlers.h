/*
 * Declares the two halves of each built-in tool call. A reader gets only the JSON arguments and
 * returns either a typed PreparedCall or a KernelError; a handler gets that PreparedCall together
 * with the ToolContext and returns the ToolResult. Because a reader has no context, it cannot
 * judge whether a call is permitted: the intake does that between reading and handling.
 */
#pragma once
// The readers and handlers that the tool table registers, one pair per
// built-in tool. The readers live with the intake, the handlers with the
// executor and the tools' own files.

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik::detail {

using ReadResult = tl::expected<PreparedCall, KernelError>;

// An argument problem travels back as the error side of ReadResult, which the intake turns into
// the text of a stopped call.
ReadResult read_create_file(const base::Json& args);
ReadResult read_read_file(const base::Json& args);
ReadResult read_edit_file(const base::Json& args);
ReadResult read_list_dir(const base::Json& args);
ReadResult read_run_bash(const base::Json& args);
ReadResult read_todo(const base::Json& args);
ReadResult read_skills(const base::Json& args);
ReadResult read_enable_tools(const base::Json& args);
ReadResult read_finish(const base::Json& args);
ReadResult read_append_file(const base::Json& args);
ReadResult read_delete_file(const base::Json& args);
ReadResult read_search_files(const base::Json& args);
ReadResult read_web_search(const base::Json& args);
ReadResult read_web_fetch(const base::Json& args);
ReadResult read_web_search_multi(const base::Json& args);
ReadResult read_batch_tools(const base::Json& args);
ReadResult read_memory_store(const base::Json& args);
ReadResult read_memory_recall(const base::Json& args);
ReadResult read_mcp_call(const base::Json& args);

// The call arrives as a mutable reference, so a handler can change its fields or move them out;
// callers should not rely on its contents afterwards.
ToolResult handle_create_file(ToolContext& context, PreparedCall& call);
ToolResult handle_read_file(ToolContext& context, PreparedCall& call);
ToolResult handle_edit_file(ToolContext& context, PreparedCall& call);
ToolResult handle_list_dir(ToolContext& context, PreparedCall& call);
ToolResult handle_run_bash(ToolContext& context, PreparedCall& call);
ToolResult handle_todo(ToolContext& context, PreparedCall& call);
ToolResult handle_skills(ToolContext& context, PreparedCall& call);
ToolResult handle_enable_tools(ToolContext& context, PreparedCall& call);
ToolResult handle_finish(ToolContext& context, PreparedCall& call);
ToolResult handle_append_file(ToolContext& context, PreparedCall& call);
ToolResult handle_delete_file(ToolContext& context, PreparedCall& call);
ToolResult handle_search_files(ToolContext& context, PreparedCall& call);
// This name has no reader of its own, while the web readers and read_mcp_call have no handler of
// theirs, so names alone do not pair the two lists.
ToolResult handle_network(ToolContext& context, PreparedCall& call);
ToolResult handle_batch_tools(ToolContext& context, PreparedCall& call);
ToolResult handle_memory_store(ToolContext& context, PreparedCall& call);
ToolResult handle_memory_recall(ToolContext& context, PreparedCall& call);

}  // namespace kavrik::detail
