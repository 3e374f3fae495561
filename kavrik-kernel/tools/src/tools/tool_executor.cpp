#include "kavrik_tools/tools/tool_executor.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "kavrik_tools/skills/skills_tool.h"
#include "kavrik_tools/tool_base/tool_definitions.h"
#include "kavrik_tools/tools/file_tools.h"
#include "kavrik_tools/tools/memory_tools.h"
#include "kavrik_tools/tools/read_file_tool.h"
#include "kavrik_tools/tools/search_files.h"
#include "kavrik_tools/tools/todo_plan.h"
#include "kavrik_tools/web/web_fetch.h"
#include "kavrik_tools/web/web_search.h"
#include "tools/tool_arms.h"

namespace kavrik {
namespace {

constexpr std::size_t kWebSearchResults = 5;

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

std::string run_enable_tools(ToolContext& context, const prepared::EnableTools& call) {
  std::vector<std::string> enabled_now;
  std::vector<std::string> mcp_names;
  std::vector<std::string> unknown;
  for (const std::string& name : call.tools) {
    if (is_optional_tool_name(name)) {
      if (std::find(context.enabled_tools.begin(), context.enabled_tools.end(), name) ==
          context.enabled_tools.end()) {
        context.enabled_tools.push_back(name);
        enabled_now.push_back(name);
      }
    } else if (name.find('.') != std::string::npos) {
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
    std::vector<std::string> optional(kOptionalToolNames.begin(), kOptionalToolNames.end());
    std::sort(optional.begin(), optional.end());
    trailer += " Unknown tool name(s) (do not exist, cannot be enabled): " + joined_names(unknown) +
               ". Advanced tools that can be enabled: " + joined_names(optional) + ".";
  }
  if (enabled_now.empty() && mcp_names.empty() && unknown.empty()) {
    trailer = " Nothing to enable: the tools you asked for are already available, just call them.";
  }
  std::vector<std::string> available(kCoreToolNames.begin(), kCoreToolNames.end());
  available.insert(available.end(), context.enabled_tools.begin(), context.enabled_tools.end());
  return "[enabled tools: " +
         (enabled_now.empty() ? std::string("(none)") : joined_names(enabled_now)) +
         ". Now available: " + joined_names(available) + "]" + trailer;
}

// Each arm answers one variant; a variant without an arm of its own yet
// answers that its tool is not available.
struct ToolArms {
  ToolContext& context;
  std::string_view name;

  std::string operator()(prepared::Finish& call) const { return "[TASK_COMPLETE] " + call.summary; }
  std::string operator()(prepared::EnableTools& call) const {
    return run_enable_tools(context, call);
  }
  std::string operator()(prepared::BatchTools& call) const {
    return detail::run_batch_tools(context, call);
  }
  std::string operator()(prepared::CreateFile& call) const {
    return create_file_tool(context, call);
  }
  std::string operator()(prepared::AppendFile& call) const {
    return append_file_tool(context, call);
  }
  std::string operator()(prepared::EditFile& call) const {
    return detail::run_edit_file(context, call);
  }
  std::string operator()(prepared::DeleteFile& call) const {
    return delete_file_tool(context, call);
  }
  std::string operator()(prepared::ListDir& call) const { return list_dir_tool(context, call); }
  std::string operator()(prepared::Skills& call) const { return skills_tool(context, call); }
  std::string operator()(prepared::RunBash& call) const {
    return detail::run_bash_tool(context, call);
  }
  std::string operator()(prepared::ReadFile& call) const { return read_file_tool(context, call); }
  std::string operator()(prepared::SearchFiles& call) const {
    return search_files_tool(context, call);
  }
  std::string operator()(prepared::Todo& call) const { return todo_tool(context.launch_dir, call); }
  std::string operator()(prepared::MemoryStore& call) const {
    return memory_store_tool(context.home_dir, call.text, context.clock->now());
  }
  std::string operator()(prepared::MemoryRecall& call) const {
    return memory_recall_tool(context.home_dir, call.query, call.limit);
  }
  std::string operator()(prepared::WebSearch& call) const { return network(std::move(call)); }
  std::string operator()(prepared::WebFetch& call) const { return network(std::move(call)); }
  std::string operator()(prepared::WebSearchMulti& call) const { return network(std::move(call)); }
  std::string operator()(prepared::McpCall& call) const { return network(std::move(call)); }

  template <typename Call>
  std::string operator()(Call& /*call*/) const {
    return tool_not_available_text(name);
  }

 private:
  std::string network(PreparedCall call) const {
    return run_network_tool(context.web, context.mcp, context.workdir, fetch_save_target(context),
                            call);
  }
};

}  // namespace

FetchSaveTarget fetch_save_target(const ToolContext& context) {
  return {sources_folder(context), same_folder(context.launch_dir, context.workdir)
                                       ? FetchDisplay::Relative
                                       : FetchDisplay::FullPath};
}

bool is_network_tool_name(std::string_view name) {
  return name == "web_search" || name == "web_fetch" || name == "web_search_multi" ||
         name == "mcp_call" || name.find('.') != std::string_view::npos;
}

std::string tool_not_available_text(std::string_view name) {
  return "[tool error: " + std::string(name) + " is not available yet]";
}

std::string execute_builtin_tool(ToolContext& context, PreparedCall call) {
  const std::string_view name = prepared_tool_name(call);
  return std::visit(ToolArms{context, name}, call);
}

std::string run_network_tool(const std::shared_ptr<SearchClient>& web,
                             const std::shared_ptr<McpToolCaller>& mcp,
                             const std::filesystem::path& workdir, const FetchSaveTarget& target,
                             const PreparedCall& call) {
  const std::string_view name = prepared_tool_name(call);
  if (const auto* mcp_call = std::get_if<prepared::McpCall>(&call)) {
    if (!mcp) {
      return tool_not_available_text(name);
    }
    return mcp->mcp_call_tool(mcp_call->server, mcp_call->tool, mcp_call->args, workdir);
  }
  if (!is_network_tool_name(name)) {
    return "[tool " + std::string(name) + ": not a network tool]";
  }
  if (!web) {
    return tool_not_available_text(name);
  }
  if (web->offline()) {
    return "[offline: " + std::string(name) +
           " would reach the network; this session stays on this machine]";
  }
  if (const auto* search = std::get_if<prepared::WebSearch>(&call)) {
    return run_web_search(*web, search->query, kWebSearchResults);
  }
  if (const auto* fetch = std::get_if<prepared::WebFetch>(&call)) {
    return run_web_fetch(*web, fetch->url, target, "web_fetch");
  }
  if (const auto* multi = std::get_if<prepared::WebSearchMulti>(&call)) {
    return web_search_multi(*web, multi->queries, multi->max_results);
  }
  return "[tool " + std::string(name) + ": not a network tool]";
}

std::vector<std::pair<std::size_t, std::string>> run_network_calls(
    const ToolContext& context, const std::vector<std::pair<std::size_t, PreparedCall>>& calls) {
  const FetchSaveTarget target = fetch_save_target(context);
  std::vector<std::optional<std::string>> texts(calls.size());
  std::vector<std::thread> threads;
  threads.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    try {
      threads.emplace_back([&, i]() noexcept {
        try {
          texts[i] =
              run_network_tool(context.web, context.mcp, context.workdir, target, calls[i].second);
        } catch (...) {
          // The call shows as failed; the other calls keep their results.
        }
      });
    } catch (const std::system_error&) {
      // No thread could be started for this call: it shows as failed.
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::vector<std::pair<std::size_t, std::string>> results;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (texts[i]) {
      results.emplace_back(calls[i].first, std::move(*texts[i]));
    }
  }
  return results;
}

}  // namespace kavrik
