#include "kavrik_tools/tool_base/tool_table.h"

#include <array>

#include "tools/tool_handlers.h"

namespace kavrik {
namespace {

using P = ParamForm;
using T = ToolName;
using namespace detail;

constexpr std::array<std::string_view, 3> kTodoActions = {"create", "update", "list"};
constexpr std::array<std::string_view, 2> kSkillsActions = {"list", "load"};

constexpr std::span<const std::string_view> kNoAliases;
constexpr std::string_view kCreateFileAliases[] = {"write_file", "save_file"};
constexpr std::string_view kReadFileAliases[] = {"read_text_file", "cat"};
constexpr std::string_view kEditFileAliases[] = {"edit"};
constexpr std::string_view kListDirAliases[] = {"list_directory", "ls"};
constexpr std::string_view kRunBashAliases[] = {
    "bash", "shell", "run_shell_command", "run_command", "execute_command", "run_terminal_cmd"};
constexpr std::string_view kAppendFileAliases[] = {"append_to_file"};
constexpr std::string_view kDeleteFileAliases[] = {"delete"};
constexpr std::string_view kSearchFilesAliases[] = {"search_code", "grep"};

constexpr ToolParam kCreateFileParams[] = {
    {"path", P::Text, true}, {"content", P::Text, true}, {"replace", P::Boolean}};
constexpr ToolParam kReadFileParams[] = {
    {"path", P::Text, true}, {"start_line", P::Number}, {"end_line", P::Number}};
constexpr ToolParam kEditFileParams[] = {
    {"path", P::Text, true}, {"old", P::Text, true}, {"new", P::Text, true}};
constexpr ToolParam kListDirParams[] = {{"path", P::Text, true}};
constexpr ToolParam kRunBashParams[] = {{"command", P::Text, true}};
constexpr ToolParam kTodoParams[] = {{"action", P::Choice, true, kTodoActions},
                                     {"items", P::TextList},
                                     {"index", P::Number},
                                     {"done", P::Boolean}};
constexpr ToolParam kSkillsParams[] = {{"action", P::Choice, true, kSkillsActions},
                                       {"name", P::Text}};
constexpr ToolParam kEnableToolsParams[] = {{"tools", P::TextList, true}};
constexpr ToolParam kFinishParams[] = {{"summary", P::Text, true}};
constexpr ToolParam kAppendFileParams[] = {{"path", P::Text, true}, {"content", P::Text, true}};
constexpr ToolParam kDeleteFileParams[] = {{"path", P::Text, true}};
constexpr ToolParam kSearchFilesParams[] = {{"path", P::Text, true}, {"pattern", P::Text, true}};
constexpr ToolParam kWebSearchParams[] = {{"query", P::Text, true}};
constexpr ToolParam kWebFetchParams[] = {{"url", P::Text, true}};
constexpr ToolParam kWebSearchMultiParams[] = {{"queries", P::TextList, true},
                                               {"max_results", P::Number}};
constexpr ToolParam kBatchToolsParams[] = {{"calls", P::ObjectList, true}};
constexpr ToolParam kMemoryStoreParams[] = {{"text", P::Text, true}};
constexpr ToolParam kMemoryRecallParams[] = {{"query", P::Text, true}, {"limit", P::Number}};
constexpr ToolParam kMcpCallParams[] = {
    {"server", P::Text, true}, {"tool", P::Text, true}, {"args", P::Object}};

using A = ToolActivity;
constexpr ToolShow kShowFileRead{A::read, "path", "file", true};
constexpr ToolShow kShowFileEdit{A::edit, "path", "file", true, ToolChange::replace};
constexpr ToolShow kShowFileWrite{A::edit, "path", "file", true, ToolChange::content};
constexpr ToolShow kShowFileRemove{A::remove, "path", "file", true};
constexpr ToolShow kShowListing{A::read};
constexpr ToolShow kShowCommand{A::execute, "command", "cmd"};
constexpr ToolShow kShowPlan{A::think, "action", ""};
constexpr ToolShow kShowToolList{A::other, "tools", ""};
constexpr ToolShow kShowSearch{A::search, "query", "pattern"};
constexpr ToolShow kShowFetch{A::fetch, "url", ""};
constexpr ToolShow kShowOther{};

constexpr ChildPathCheck kNoPath = ChildPathCheck::none;
constexpr ChildPathCheck kReads = ChildPathCheck::read;
constexpr ChildPathCheck kWrites = ChildPathCheck::write;

// name, group, aliases, description, params, call example, reader,
// handler, child path check, severe outside a sub-agent's face, network,
// how a front end shows a call.
constexpr std::array<ToolRow, kToolNameCount> kToolTable = {{
    {T::create_file, ToolGroup::core, kCreateFileAliases,
     "Create or overwrite a file. Overwriting an existing larger file requires replace=true",
     kCreateFileParams,
     " Correct example: create_file(path=\"app.py\", content=\"...file content...\")",
     read_create_file, handle_create_file, kWrites, false, false, kShowFileWrite},
    {T::read_file, ToolGroup::core, kReadFileAliases,
     "Read a file's content (optional start_line/end_line to read a range)", kReadFileParams, "",
     read_read_file, handle_read_file, kReads, false, false, kShowFileRead},
    {T::edit_file, ToolGroup::core, kEditFileAliases,
     "Replace text in a file. old must match exactly once: quote the lines as they are in the "
     "file, whitespace included",
     kEditFileParams,
     " Correct example: edit_file(path=\"filename\", old=\"old text\", new=\"new text\")",
     read_edit_file, handle_edit_file, kWrites, false, false, kShowFileEdit},
    {T::list_dir, ToolGroup::core, kListDirAliases, "List files in a directory", kListDirParams, "",
     read_list_dir, handle_list_dir, kReads, false, false, kShowListing},
    {T::run_bash, ToolGroup::core, kRunBashAliases,
     "Run a command (cwd=workspace, no cd /workspace)", kRunBashParams, "", read_run_bash,
     handle_run_bash, kNoPath, true, false, kShowCommand},
    {T::todo, ToolGroup::core, kNoAliases,
     "Manage the task plan. action: create(plan), update(item done; index is 1-based), list",
     kTodoParams, "", read_todo, handle_todo, kNoPath, false, false, kShowPlan},
    {T::skills, ToolGroup::core, kNoAliases,
     "List available skills, or load one by name to follow its instructions", kSkillsParams, "",
     read_skills, handle_skills, kNoPath, false, false, kShowOther},
    {T::enable_tools, ToolGroup::core, kNoAliases,
     "Enable optional tools on demand: web_search, web_fetch, memory_store, memory_recall, "
     "mcp_call (the file tools, append_file, delete_file and search_files included, need no "
     "enabling)",
     kEnableToolsParams, "", read_enable_tools, handle_enable_tools, kNoPath, true, false,
     kShowToolList},
    {T::finish, ToolGroup::core, kNoAliases, "Declare the task complete with a short summary",
     kFinishParams, "", read_finish, handle_finish, kNoPath, false, false, kShowOther},
    {T::append_file, ToolGroup::optional, kAppendFileAliases, "Append text to the end of a file",
     kAppendFileParams,
     " Correct example: append_file(path=\"filename\", content=\"text to append\")",
     read_append_file, handle_append_file, kNoPath, false, false, kShowFileWrite},
    {T::delete_file, ToolGroup::optional, kDeleteFileAliases,
     "Delete a file (moved to the session's trash, recoverable)", kDeleteFileParams, "",
     read_delete_file, handle_delete_file, kNoPath, true, false, kShowFileRemove},
    {T::search_files, ToolGroup::optional, kSearchFilesAliases,
     "Grep-like content search in a directory", kSearchFilesParams, "", read_search_files,
     handle_search_files, kReads, false, false, kShowSearch},
    {T::web_search, ToolGroup::optional, kNoAliases, "Search the web, return titles+links+snippets",
     kWebSearchParams, "", read_web_search, handle_network, kNoPath, true, true, kShowSearch},
    {T::web_fetch, ToolGroup::optional, kNoAliases,
     "Fetch a URL: full text saved to sources/, return summary+path", kWebFetchParams, "",
     read_web_fetch, handle_network, kNoPath, true, true, kShowFetch},
    {T::web_search_multi, ToolGroup::optional, kNoAliases,
     "Parallel search multiple queries at once (fast)", kWebSearchMultiParams, "",
     read_web_search_multi, handle_network, kNoPath, true, true, kShowSearch},
    {T::batch_tools, ToolGroup::optional, kNoAliases,
     "Batch-run multiple tool calls in parallel (fast): [{tool,args},...], merge results. "
     "Reduces round-trips.",
     kBatchToolsParams, "", read_batch_tools, handle_batch_tools, kNoPath, false, false,
     kShowOther},
    {T::memory_store, ToolGroup::optional, kNoAliases, "Save an important fact to long-term memory",
     kMemoryStoreParams, "", read_memory_store, handle_memory_store, kNoPath, false, false,
     kShowOther},
    {T::memory_recall, ToolGroup::optional, kNoAliases,
     "Retrieve facts from memory relevant to a query", kMemoryRecallParams, "", read_memory_recall,
     handle_memory_recall, kNoPath, false, false, kShowListing},
    {T::mcp_call, ToolGroup::optional, kNoAliases, "Call a tool exposed by an MCP server",
     kMcpCallParams, "", read_mcp_call, handle_network, kNoPath, true, true, kShowOther},
}};

constexpr bool rows_in_name_order() {
  for (std::size_t i = 0; i < kToolTable.size(); ++i) {
    if (static_cast<std::size_t>(kToolTable[i].name) != i) {
      return false;
    }
  }
  return true;
}
static_assert(rows_in_name_order(), "one row per tool, in ToolName order");

// Memory tools that host servers offer under plain names, shown by what
// they do.
struct ForeignToolShow {
  std::string_view name;
  ToolShow show;
};
constexpr std::array<ForeignToolShow, 4> kForeignToolShows = {{
    {"memory_list", ToolShow{A::read}},
    {"memory_save", ToolShow{A::edit}},
    {"memory_forget", ToolShow{A::remove}},
    {"memory_search", ToolShow{A::search}},
}};

}  // namespace

std::span<const ToolRow> tool_table() { return kToolTable; }

const ToolRow& tool_row(ToolName name) { return kToolTable[static_cast<std::size_t>(name)]; }

const ToolRow* find_tool_row(std::string_view word) {
  const std::optional<ToolName> name = tool_name_from_word(word);
  return name ? &tool_row(*name) : nullptr;
}

ToolShow tool_show(std::string_view word) {
  if (const ToolRow* row = find_tool_row(word)) return row->show;
  for (const ForeignToolShow& foreign : kForeignToolShows) {
    if (foreign.name == word) return foreign.show;
  }
  return ToolShow{};
}

}  // namespace kavrik
