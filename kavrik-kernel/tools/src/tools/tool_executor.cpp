/*
 * Carries out prepared tool calls. execute_tool finds the table row for a call and runs its
 * handler, which takes the fields out of the variant and passes them on with the parts of the
 * context they need. Network calls meet in network_tool_result, which run_network_results also
 * uses to run several at once on threads of their own. The variants that return strings wrap the
 * ones that return a ToolResult and keep only the text.
 */
#include "kavrik_tools/tools/tool_executor.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "kavrik_tools/skills/skills_tool.h"
#include "kavrik_tools/tool_base/tool_definitions.h"
#include "kavrik_tools/tool_base/tool_table.h"
#include "kavrik_tools/tools/file_tools.h"
#include "kavrik_tools/tools/memory_tools.h"
#include "kavrik_tools/tools/read_file_tool.h"
#include "kavrik_tools/tools/search_files.h"
#include "kavrik_tools/tools/todo_plan.h"
#include "kavrik_tools/web/web_fetch.h"
#include "kavrik_tools/web/web_search.h"
#include "tools/tool_arms.h"
#include "tools/tool_handlers.h"

namespace kavrik {
namespace {

// Applies to a single web search; a multi search brings its own max_results.
constexpr std::size_t kWebSearchResults = 5;

ToolResult web_tool_result(WebReply reply) {
  ToolResult result = reply.failed ? ToolResult::error(std::move(reply.text))
                                   : ToolResult::ok(std::move(reply.text));
  // Set for both outcomes, since finding nothing is reported separately from failing.
  result.found_nothing = reply.found_nothing;
  return result;
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) {
      text += ", ";
    }
    text += name;
  }
  return text;
}

// Sorts the requested names into three groups and builds one reply from them. Optional tools are
// added to context.enabled_tools, which is the one lasting effect; dotted names and unknown names
// only shape the trailer.
std::string run_enable_tools(ToolContext& context, const prepared::EnableTools& call) {
  std::vector<std::string> enabled_now;
  std::vector<std::string> mcp_names;
  std::vector<std::string> unknown;
  for (const std::string& name : call.tools) {
    if (is_optional_tool_name(name)) {
      // A tool that is already enabled is not added again and joins none of the lists, so asking
      // twice for the same one enables it once.
      if (std::find(context.enabled_tools.begin(), context.enabled_tools.end(), name) ==
          context.enabled_tools.end()) {
        context.enabled_tools.push_back(name);
        enabled_now.push_back(name);
      }
    } else if (name.find('.') != std::string::npos) {
      // A dotted name is taken for an MCP tool. It is mentioned once in the reply and not added to
      // enabled_tools.
      if (std::find(mcp_names.begin(), mcp_names.end(), name) == mcp_names.end()) {
        mcp_names.push_back(name);
      }
    } else {
      unknown.push_back(name);
    }
  }
  std::string trailer;
  if (!mcp_names.empty()) {
    trailer += " MCP tools loaded on demand: " + joined_names(mcp_names);
  }
  if (!unknown.empty()) {
    // Copied so that the names can be sorted for the reply without touching the shared list.
    std::vector<std::string> optional(optional_tool_names().begin(), optional_tool_names().end());
    std::sort(optional.begin(), optional.end());
    trailer += " Unknown tool name(s) (do not exist, cannot be enabled): " + joined_names(unknown) +
               ". Advanced tools that can be enabled: " + joined_names(optional) + ".";
  }
  // Reached when the request was empty or named only optional tools that were enabled before.
  if (enabled_now.empty() && mcp_names.empty() && unknown.empty()) {
    trailer = " Nothing to enable: the tools you asked for are already available, just call them.";
  }
  std::vector<std::string> available(core_tool_names().begin(), core_tool_names().end());
  // Appended after the loop above, so tools enabled by this very call are listed too.
  available.insert(available.end(), context.enabled_tools.begin(), context.enabled_tools.end());
  return "[enabled tools: " +
         (enabled_now.empty() ? std::string("(none)") : joined_names(enabled_now)) +
         ". Now available: " + joined_names(available) + "]" + trailer;
}

template <typename Fields>
Fields& fields_of(PreparedCall& call) {
  // std::get throws when the call holds another alternative, so a handler must only be given its
  // own kind of call. execute_tool ensures this by choosing the row from the call itself.
  return std::get<Fields>(call);
}

}  // namespace

// ---- the handlers of the tool table ----

namespace detail {

// The handlers share one signature because execute_tool calls them through the row's `run`; the
// call is passed by mutable reference, so a handler may change its fields.
ToolResult handle_create_file(ToolContext& context, PreparedCall& call) {
  return create_file_result(context, fields_of<prepared::CreateFile>(call));
}
ToolResult handle_read_file(ToolContext& context, PreparedCall& call) {
  return read_file_result(context, fields_of<prepared::ReadFile>(call));
}
ToolResult handle_edit_file(ToolContext& context, PreparedCall& call) {
  return run_edit_file(context, fields_of<prepared::EditFile>(call));
}
ToolResult handle_list_dir(ToolContext& context, PreparedCall& call) {
  return list_dir_result(context, fields_of<prepared::ListDir>(call));
}
ToolResult handle_run_bash(ToolContext& context, PreparedCall& call) {
  return run_bash_tool(context, fields_of<prepared::RunBash>(call));
}
ToolResult handle_todo(ToolContext& context, PreparedCall& call) {
  return todo_result(context.launch_dir, fields_of<prepared::Todo>(call));
}
ToolResult handle_skills(ToolContext& context, PreparedCall& call) {
  return skills_tool_result(available_skills(context), fields_of<prepared::Skills>(call));
}
ToolResult handle_enable_tools(ToolContext& context, PreparedCall& call) {
  return ToolResult::ok(run_enable_tools(context, fields_of<prepared::EnableTools>(call)));
}
ToolResult handle_finish(ToolContext& /*context*/, PreparedCall& call) {
  // The marker stands before the summary in the result text.
  return ToolResult::ok("[TASK_COMPLETE] " + fields_of<prepared::Finish>(call).summary);
}
ToolResult handle_append_file(ToolContext& context, PreparedCall& call) {
  return append_file_result(context, fields_of<prepared::AppendFile>(call));
}
ToolResult handle_delete_file(ToolContext& context, PreparedCall& call) {
  return delete_file_result(context, fields_of<prepared::DeleteFile>(call));
}
ToolResult handle_search_files(ToolContext& context, PreparedCall& call) {
  const auto& fields = fields_of<prepared::SearchFiles>(call);
  // The path is resolved against the context first, because the search itself receives no context.
  return search_files_result(resolve_tool_path(context, fields.path), fields.pattern);
}
ToolResult handle_network(ToolContext& context, PreparedCall& call) {
  // Passes the single parts instead of the whole context, which keeps network_tool_result usable
  // without a ToolContext.
  return network_tool_result(context.web, context.mcp, context.workdir, fetch_save_target(context),
                             call);
}
ToolResult handle_batch_tools(ToolContext& context, PreparedCall& call) {
  return run_batch_tools(context, fields_of<prepared::BatchTools>(call));
}
ToolResult handle_memory_store(ToolContext& context, PreparedCall& call) {
  // The time comes from the context's clock, which must be set before this handler runs.
  return memory_store_result(context.home_dir, fields_of<prepared::MemoryStore>(call).text,
                             context.clock->now());
}
ToolResult handle_memory_recall(ToolContext& context, PreparedCall& call) {
  const auto& fields = fields_of<prepared::MemoryRecall>(call);
  return ToolResult::ok(memory_recall_tool(context.home_dir, fields.query, fields.limit));
}

}  // namespace detail

// Pairs the folder for saved pages with the way their paths are shown: relative when the launch
// folder and the work folder are the same, in full otherwise.
FetchSaveTarget fetch_save_target(const ToolContext& context) {
  return {sources_folder(context), same_folder(context.launch_dir, context.workdir)
                                       ? FetchDisplay::Relative
                                       : FetchDisplay::FullPath};
}

bool is_network_tool_name(std::string_view name) {
  const ToolRow* row = find_tool_row(name);
  // The table decides for names it knows. For others a dot marks an MCP tool, so "server.tool"
  // counts as network and "other" does not.
  return row != nullptr ? row->network : name.find('.') != std::string_view::npos;
}

std::string tool_not_available_text(std::string_view name) {
  return "[tool error: " + std::string(name) + " is not available yet]";
}

// Takes the call by value, so whatever a handler changes in it stays out of the caller's sight
// unless the caller moved it in.
ToolResult execute_tool(ToolContext& context, PreparedCall call) {
  return tool_row(prepared_tool(call)).run(context, call);
}

std::string execute_builtin_tool(ToolContext& context, PreparedCall call) {
  return execute_tool(context, std::move(call)).text;
}

ToolResult network_tool_result(const std::shared_ptr<SearchClient>& web,
                               const std::shared_ptr<McpToolCaller>& mcp,
                               const std::filesystem::path& workdir, const FetchSaveTarget& target,
                               const PreparedCall& call) {
  const ToolName tool = prepared_tool(call);
  const std::string_view name = tool_name_word(tool);
  // MCP calls are settled first because they need `mcp` and not the search client; they work even
  // when `web` is null.
  if (const auto* mcp_call = std::get_if<prepared::McpCall>(&call)) {
    if (!mcp) {
      return ToolResult::error(tool_not_available_text(name));
    }
    return mcp->mcp_call_result(mcp_call->server, mcp_call->tool, mcp_call->args, workdir);
  }
  // Turns away other tools with an error text; without this test they would reach the std::get at
  // the end and throw.
  if (!tool_row(tool).network) {
    return ToolResult::error("[tool " + std::string(name) + ": not a network tool]");
  }
  if (!web) {
    return ToolResult::error(tool_not_available_text(name));
  }
  // Asked only after the null test above, and before any request is made.
  if (web->offline()) {
    return ToolResult::error("[offline: " + std::string(name) +
                             " would reach the network; this session stays on this machine]");
  }
  if (const auto* search = std::get_if<prepared::WebSearch>(&call)) {
    return web_tool_result(web_search_reply(*web, search->query, kWebSearchResults));
  }
  if (const auto* fetch = std::get_if<prepared::WebFetch>(&call)) {
    return web_tool_result(web_fetch_reply(*web, fetch->url, target, name));
  }
  // The last remaining kind. A new network tool needs a branch of its own above, or std::get
  // throws here.
  const auto& multi = std::get<prepared::WebSearchMulti>(call);
  return ToolResult::ok(web_search_multi(*web, multi.queries, multi.max_results));
}

std::string run_network_tool(const std::shared_ptr<SearchClient>& web,
                             const std::shared_ptr<McpToolCaller>& mcp,
                             const std::filesystem::path& workdir, const FetchSaveTarget& target,
                             const PreparedCall& call) {
  return network_tool_result(web, mcp, workdir, target, call).text;
}

// Runs each call on its own thread and waits for all of them. Results keep the order of `calls`
// and carry the caller's index; a call that threw or got no thread is left out. With indexes 2, 5
// and 7 where the second call throws, the pairs for 2 and 7 come back.
std::vector<std::pair<std::size_t, ToolResult>> run_network_results(
    const ToolContext& context, const std::vector<std::pair<std::size_t, PreparedCall>>& calls) {
  const FetchSaveTarget target = fetch_save_target(context);
  // Sized before any thread starts and not resized afterwards. Each thread writes only the slot of
  // its own `i`, so no mutex is needed.
  std::vector<std::optional<ToolResult>> texts(calls.size());
  std::vector<std::thread> threads;
  // Room is made up front so that adding a thread does not reallocate. An allocation failure there
  // would unwind past running threads, and destroying a joinable std::thread ends the program.
  threads.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    try {
      // `i` is copied because the loop goes on changing it; the other captures are references to
      // objects that live until the joins. An exception leaving a thread would end the program, so
      // the body catches everything.
      threads.emplace_back([&, i]() noexcept {
        try {
          texts[i] = network_tool_result(context.web, context.mcp, context.workdir, target,
                                         calls[i].second);
        } catch (...) {
          // The call shows as failed; the other calls keep their results.
        }
      });
    } catch (const std::system_error&) {
      // No thread could be started for this call: it shows as failed.
    }
  }
  // Must come before the slots are read: joining makes the threads' writes visible and keeps the
  // referenced locals alive long enough.
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::vector<std::pair<std::size_t, ToolResult>> results;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (texts[i]) {
      results.emplace_back(calls[i].first, std::move(*texts[i]));
    }
  }
  return results;
}

// Keeps the index and text of each result and drops the rest, so a caller that must tell errors
// from successes needs run_network_results.
std::vector<std::pair<std::size_t, std::string>> run_network_calls(
    const ToolContext& context, const std::vector<std::pair<std::size_t, PreparedCall>>& calls) {
  std::vector<std::pair<std::size_t, std::string>> texts;
  for (auto& [index, result] : run_network_results(context, calls)) {
    texts.emplace_back(index, std::move(result.text));
  }
  return texts;
}

}  // namespace kavrik
