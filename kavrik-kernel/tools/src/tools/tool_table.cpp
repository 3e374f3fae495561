/*
 * Describes each built-in tool in one constexpr row: its words, parameters, the functions that
 * read and run a call, and the flags other code tests. A tool word is turned into a ToolName, and
 * that value is the index of the row, so rows have to stand in enum order; the build checks this.
 * A prepared call takes the other path: its variant alternative gives the command or path that the
 * safety gate judges, and its row tells how that path is used. The table never changes at run
 * time, so rows handed out by pointer or reference stay valid for the life of the program.
 */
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

// Other words for the same tool, attached to its row through .aliases. No alias here repeats
// another alias or a tool's own name, and a new one has to keep that, or one word would stand for
// two rows.
constexpr std::string_view kCreateFileAliases[] = {"write_file", "save_file"};
constexpr std::string_view kReadFileAliases[] = {"read_text_file", "cat"};
constexpr std::string_view kEditFileAliases[] = {"edit"};
constexpr std::string_view kListDirAliases[] = {"list_directory", "ls"};
constexpr std::string_view kRunBashAliases[] = {
    "bash", "shell", "run_shell_command", "run_command", "execute_command", "run_terminal_cmd"};
constexpr std::string_view kAppendFileAliases[] = {"append_to_file"};
constexpr std::string_view kDeleteFileAliases[] = {"delete"};
constexpr std::string_view kSearchFilesAliases[] = {"search_code", "grep"};

// The third initializer marks a parameter as required. path and content carry true, while replace
// leaves it at its default and may be omitted, just as read_file's description calls start_line
// and end_line optional.
constexpr ToolParam kCreateFileParams[] = {
    {"path", P::Text, true}, {"content", P::Text, true}, {"replace", P::Boolean}};
constexpr ToolParam kReadFileParams[] = {
    {"path", P::Text, true}, {"start_line", P::Number}, {"end_line", P::Number}};
constexpr ToolParam kEditFileParams[] = {
    {"path", P::Text, true}, {"old", P::Text, true}, {"new", P::Text, true}};
constexpr ToolParam kListDirParams[] = {{"path", P::Text, true}};
constexpr ToolParam kRunBashParams[] = {{"command", P::Text, true}};
// Only action is required, because the use of the other three depends on it: the description ties
// index and done to update, while list needs none of them. The fourth initializer limits action to
// the words of kTodoActions.
constexpr ToolParam kTodoParams[] = {{"action", P::Choice, true, kTodoActions},
                                     {"items", P::TextList},
                                     {"index", P::Number},
                                     {"done", P::Boolean}};
// name cannot be marked as required: load picks a skill by it, but list is called without one.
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
// Each object of the list is one call of the form {tool,args}, as the description tells the model;
// the parameter form itself says only that the items are objects.
constexpr ToolParam kBatchToolsParams[] = {{"calls", P::ObjectList, true}};
constexpr ToolParam kMemoryStoreParams[] = {{"text", P::Text, true}};
constexpr ToolParam kMemoryRecallParams[] = {{"query", P::Text, true}, {"limit", P::Number}};
constexpr ToolParam kMcpCallParams[] = {
    {"server", P::Text, true}, {"tool", P::Text, true}, {"args", P::Object}};

using A = ToolActivity;
// These initializers are positional, so the two strings must keep the order in which ToolShow
// declares them. The first is the name of a parameter that the tool's row declares, here path.
constexpr ToolShow kShowFileRead{A::read, "path", "file", true};
// Differs from kShowFileWrite only in the kind of change: edit_file brings an old and a new text,
// whereas create_file and append_file, which share the next value, bring one content.
constexpr ToolShow kShowFileEdit{A::edit, "path", "file", true, ToolChange::replace};
constexpr ToolShow kShowFileWrite{A::edit, "path", "file", true, ToolChange::content};
constexpr ToolShow kShowFileRemove{A::remove, "path", "file", true};
// Names no parameter, so only the activity is given. list_dir and memory_recall share it.
constexpr ToolShow kShowListing{A::read};
constexpr ToolShow kShowCommand{A::execute, "command", "cmd"};
constexpr ToolShow kShowPlan{A::think, "action", ""};
constexpr ToolShow kShowToolList{A::other, "tools", ""};
// Shared by tools whose parameters differ: web_search declares query, search_files declares
// pattern, so each finds its own name among the two strings. web_search_multi uses it too, though
// its parameter is called queries.
constexpr ToolShow kShowSearch{A::search, "query", "pattern"};
constexpr ToolShow kShowFetch{A::fetch, "url", ""};
constexpr ToolShow kShowOther{};

using C = ToolCategory;
using G = ToolGroup;

// Fields a row leaves out keep ToolRow's defaults, so a flag shows up only where it departs from
// them. question_place numbers five rows from 1 (read_file) to 5 (run_bash), with no number used
// twice. The four rows with network = true are the ones run by handle_network; batch_tools is
// dropped offline as well but has its own handler. Rows with gate_path are those that take a path.
// An entry missing at the end would be default-filled and still go through the order check below.
constexpr std::array<ToolRow, kToolNameCount> kToolTable = {{
    {.name = T::create_file,
     .group = G::core,
     .category = C::files,
     .aliases = kCreateFileAliases,
     .description =
         "Create or overwrite a file. Overwriting an existing larger file requires replace=true",
     .params = kCreateFileParams,
     .call_example =
         " Correct example: create_file(path=\"app.py\", content=\"...file content...\")",
     .read = read_create_file,
     .run = handle_create_file,
     .gate_path = GatePath::write,
     .child_path = ChildPathCheck::write,
     .show = kShowFileWrite},
    {.name = T::read_file,
     .group = G::core,
     .aliases = kReadFileAliases,
     .description = "Read a file's content (optional start_line/end_line to read a range)",
     .params = kReadFileParams,
     .read = read_read_file,
     .run = handle_read_file,
     .base_face = true,
     .question_place = 1,
     .gate_path = GatePath::read,
     .child_path = ChildPathCheck::read,
     .show = kShowFileRead},
    {.name = T::edit_file,
     .group = G::core,
     .category = C::files,
     .aliases = kEditFileAliases,
     .description =
         "Replace text in a file. old must match exactly once: quote the lines as they are in the "
         "file, whitespace included",
     .params = kEditFileParams,
     .call_example =
         " Correct example: edit_file(path=\"filename\", old=\"old text\", new=\"new text\")",
     .read = read_edit_file,
     .run = handle_edit_file,
     .acting = true,
     .gate_path = GatePath::write,
     .child_path = ChildPathCheck::write,
     .show = kShowFileEdit},
    {.name = T::list_dir,
     .group = G::core,
     .aliases = kListDirAliases,
     .description = "List files in a directory",
     .params = kListDirParams,
     .read = read_list_dir,
     .run = handle_list_dir,
     .base_face = true,
     .question_place = 2,
     .gate_path = GatePath::read,
     .child_path = ChildPathCheck::read,
     .show = kShowListing},
    {.name = T::run_bash,
     .group = G::core,
     .category = C::code,
     .aliases = kRunBashAliases,
     .description = "Run a command (cwd=workspace, no cd /workspace)",
     .params = kRunBashParams,
     .read = read_run_bash,
     .run = handle_run_bash,
     .question_place = 5,
     .acting = true,
     .severe_outside_face = true,
     .show = kShowCommand},
    {.name = T::todo,
     .group = G::core,
     .description =
         "Manage the task plan. action: create(plan), update(item done; index is 1-based), list",
     .params = kTodoParams,
     .read = read_todo,
     .run = handle_todo,
     .base_face = true,
     .show = kShowPlan},
    {.name = T::skills,
     .group = G::core,
     .description = "List available skills, or load one by name to follow its instructions",
     .params = kSkillsParams,
     .read = read_skills,
     .run = handle_skills,
     .base_face = true,
     .show = kShowOther},
    {.name = T::enable_tools,
     .group = G::core,
     .description =
         "Enable optional tools on demand: web_search, web_fetch, memory_store, memory_recall, "
         "mcp_call (the file tools, append_file, delete_file and search_files included, need no "
         "enabling)",
     .params = kEnableToolsParams,
     .read = read_enable_tools,
     .run = handle_enable_tools,
     .base_face = true,
     .acting = true,
     .severe_outside_face = true,
     .show = kShowToolList},
    {.name = T::finish,
     .group = G::core,
     .description = "Declare the task complete with a short summary",
     .params = kFinishParams,
     .read = read_finish,
     .run = handle_finish,
     .base_face = true,
     .show = kShowOther},
    {.name = T::append_file,
     .group = G::optional,
     .category = C::files,
     .aliases = kAppendFileAliases,
     .description = "Append text to the end of a file",
     .params = kAppendFileParams,
     .call_example = " Correct example: append_file(path=\"filename\", content=\"text to append\")",
     .read = read_append_file,
     .run = handle_append_file,
     .acting = true,
     .gate_path = GatePath::write,
     .show = kShowFileWrite},
    {.name = T::delete_file,
     .group = G::optional,
     .category = C::files,
     .aliases = kDeleteFileAliases,
     .description = "Delete a file (moved to the session's trash, recoverable)",
     .params = kDeleteFileParams,
     .read = read_delete_file,
     .run = handle_delete_file,
     .acting = true,
     .gate_path = GatePath::write,
     .severe_outside_face = true,
     .show = kShowFileRemove},
    {.name = T::search_files,
     .group = G::optional,
     .category = C::files,
     .aliases = kSearchFilesAliases,
     .description = "Grep-like content search in a directory",
     .params = kSearchFilesParams,
     .read = read_search_files,
     .run = handle_search_files,
     .acting = true,
     .gate_path = GatePath::read,
     .child_path = ChildPathCheck::read,
     .show = kShowSearch},
    {.name = T::web_search,
     .group = G::optional,
     .category = C::web,
     .description = "Search the web, return titles+links+snippets",
     .params = kWebSearchParams,
     .read = read_web_search,
     .run = handle_network,
     .question_place = 3,
     .acting = true,
     .dropped_offline = true,
     .severe_outside_face = true,
     .network = true,
     .show = kShowSearch},
    {.name = T::web_fetch,
     .group = G::optional,
     .category = C::web,
     .description = "Fetch a URL: full text saved to sources/, return summary+path",
     .params = kWebFetchParams,
     .read = read_web_fetch,
     .run = handle_network,
     .question_place = 4,
     .acting = true,
     .dropped_offline = true,
     .severe_outside_face = true,
     .network = true,
     .show = kShowFetch},
    {.name = T::web_search_multi,
     .group = G::optional,
     .category = C::web,
     .description = "Parallel search multiple queries at once (fast)",
     .params = kWebSearchMultiParams,
     .read = read_web_search_multi,
     .run = handle_network,
     .acting = true,
     .dropped_offline = true,
     .severe_outside_face = true,
     .network = true,
     .show = kShowSearch},
    {.name = T::batch_tools,
     .group = G::optional,
     .category = C::web,
     .description =
         "Batch-run multiple tool calls in parallel (fast): [{tool,args},...], merge results. "
         "Reduces round-trips.",
     .params = kBatchToolsParams,
     .read = read_batch_tools,
     .run = handle_batch_tools,
     .acting = true,
     .dropped_offline = true,
     .show = kShowOther},
    {.name = T::memory_store,
     .group = G::optional,
     .category = C::memory,
     .description = "Save an important fact to long-term memory",
     .params = kMemoryStoreParams,
     .read = read_memory_store,
     .run = handle_memory_store,
     .acting = true,
     .show = kShowOther},
    {.name = T::memory_recall,
     .group = G::optional,
     .category = C::memory,
     .description = "Retrieve facts from memory relevant to a query",
     .params = kMemoryRecallParams,
     .read = read_memory_recall,
     .run = handle_memory_recall,
     .acting = true,
     .show = kShowListing},
    {.name = T::mcp_call,
     .group = G::optional,
     .category = C::mcp,
     .description = "Call a tool exposed by an MCP server",
     .params = kMcpCallParams,
     .read = read_mcp_call,
     .run = handle_network,
     .acting = true,
     .severe_outside_face = true,
     .network = true,
     .show = kShowOther},
}};

// Compares each row's enum value with its index. enable_tools is the eighth row, for instance, so
// its ToolName has to be 7. This also relies on the enum counting up from 0 without gaps.
constexpr bool rows_in_name_order() {
  for (std::size_t i = 0; i < kToolTable.size(); ++i) {
    if (static_cast<std::size_t>(kToolTable[i].name) != i) {
      return false;
    }
  }
  return true;
}
// Without this, a row put in the wrong place would compile and tool_row would hand out another
// tool's handler and gate settings.
static_assert(rows_in_name_order(), "one row per tool, in ToolName order");

// Memory tools that host servers offer under plain names, shown by what
// they do.
struct ForeignToolShow {
  // tool_show compares this in full and with case; these names have no aliases.
  std::string_view name;
  ToolShow show;
};
// Only the activity is set, as the parameters of such tools are not known here. None of the four
// names is a tool or alias of the table above.
constexpr std::array<ForeignToolShow, 4> kForeignToolShows = {{
    {"memory_list", ToolShow{A::read}},
    {"memory_save", ToolShow{A::edit}},
    {"memory_forget", ToolShow{A::remove}},
    {"memory_search", ToolShow{A::search}},
}};

}  // namespace

// A view of the static table, not a copy; callers may keep it.
std::span<const ToolRow> tool_table() { return kToolTable; }

// Indexes directly instead of searching, which is what the order check makes possible. name has to
// be one of the enum's declared values, because the index is not tested.
const ToolRow& tool_row(ToolName name) { return kToolTable[static_cast<std::size_t>(name)]; }

// Null means that the word names no tool of this table. The row belongs to the table, so the
// caller never frees it.
const ToolRow* find_tool_row(std::string_view word) {
  const std::optional<ToolName> name = tool_name_from_word(word);
  return name ? &tool_row(*name) : nullptr;
}

// The names come out in table order, since the rows are walked once from the front. The test is a
// plain function pointer: a lambda passed here cannot capture anything.
std::vector<std::string_view> tool_names_where(bool (*holds)(const ToolRow& row)) {
  std::vector<std::string_view> names;
  for (const ToolRow& row : kToolTable) {
    if (holds(row)) names.push_back(tool_name_word(row.name));
  }
  return names;
}

namespace {

// True for any type with a member called path, found at compile time. A new kind of prepared call
// that has one reaches the gate without a change to gate_call.
template <typename T>
concept HasPath = requires(const T& value) {
  value.path;
};

}  // namespace

// Reduces a prepared call to what the gate looks at. A call with path "a.txt" from read_file's row
// yields that path with GatePath::read; a shell call yields its command; a call with neither
// leaves both empty.
GateCall gate_call(const PreparedCall& call) {
  // Command and path start out empty and the visit below fills at most one of them. How the path
  // is used comes from the tool's row, not from the call.
  GateCall gate{
      std::string(prepared_tool_name(call)), {}, {}, tool_row(prepared_tool(call)).gate_path};
  std::visit(
      [&](const auto& fields) {
        using Fields = std::decay_t<decltype(fields)>;
        // Tested before HasPath, so a shell call is always judged by its command. The branches are
        // if constexpr because a field such as command does not exist in every alternative and
        // would not compile there.
        if constexpr (std::is_same_v<Fields, prepared::RunBash>) {
          gate.command = fields.command;
        } else if constexpr (HasPath<Fields>) {
          gate.path = fields.path;
        }
      },
      call);
  return gate;
}

// Overload for prepared calls: it converts with gate_call and hands the result to the overload
// that takes a GateCall, whose verdict is returned unchanged.
SafetyVerdict safety_gate(SafetyGate& gate, const PreparedCall& call,
                          const std::filesystem::path& workdir) {
  return safety_gate(gate, gate_call(call), workdir);
}

ToolShow tool_show(std::string_view word) {
  // The kernel's own tools come first, so if a foreign name were ever added to the table, the
  // row's entry would win over the one in kForeignToolShows.
  if (const ToolRow* row = find_tool_row(word)) return row->show;
  for (const ForeignToolShow& foreign : kForeignToolShows) {
    if (foreign.name == word) return foreign.show;
  }
  // An unknown word is no error; it is shown with the same defaults as kShowOther.
  return ToolShow{};
}

}  // namespace kavrik
