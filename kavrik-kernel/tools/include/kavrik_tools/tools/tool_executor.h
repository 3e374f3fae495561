#pragma once
// The executor: carries out one call that the intake has prepared, through
// the handler of its row in the tool table. It runs the small tools itself
// (finish, enable_tools, batch_tools), hands the network tools to the
// network layer, and every other tool to its own file. Each handler answers
// with exactly one ToolResult: the text and its outcome.
//
// Threading: runs on the caller's thread with exclusive access to the
// ToolContext. batch_tools starts one thread per network item and joins
// them all before its other items run and before it answers; those threads
// only read the web client, the MCP caller and the working directory.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"
#include "kavrik_tools/web/web_fetch.h"

namespace kavrik {

// sources_folder, shown in full when launch_dir is not workdir.
FetchSaveTarget fetch_save_target(const ToolContext& context);

// web_search, web_fetch, web_search_multi and mcp_call; in a batch a dotted
// MCP name counts too.
bool is_network_tool_name(std::string_view name);

// One prepared call through its row of the tool table: the answer with its
// outcome; never fails.
ToolResult execute_tool(ToolContext& context, PreparedCall call);
// The answer's text alone.
std::string execute_builtin_tool(ToolContext& context, PreparedCall call);

// One network call with its outcome (an MCP call's as its caller gives
// it). Safe to run on several threads at once.
ToolResult network_tool_result(const std::shared_ptr<SearchClient>& web,
                               const std::shared_ptr<McpToolCaller>& mcp,
                               const std::filesystem::path& workdir, const FetchSaveTarget& target,
                               const PreparedCall& call);
// The answer's text alone.
std::string run_network_tool(const std::shared_ptr<SearchClient>& web,
                             const std::shared_ptr<McpToolCaller>& mcp,
                             const std::filesystem::path& workdir, const FetchSaveTarget& target,
                             const PreparedCall& call);

// Runs each network call on a thread of its own and waits for all of them;
// (index, result) for each call that produced one, in the order given.
std::vector<std::pair<std::size_t, ToolResult>> run_network_results(
    const ToolContext& context, const std::vector<std::pair<std::size_t, PreparedCall>>& calls);
// The same, the texts alone.
std::vector<std::pair<std::size_t, std::string>> run_network_calls(
    const ToolContext& context, const std::vector<std::pair<std::size_t, PreparedCall>>& calls);

// "[tool error: <name> is not available yet]": the answer of a tool whose
// arm is not built in this version.
std::string tool_not_available_text(std::string_view name);

}  // namespace kavrik
