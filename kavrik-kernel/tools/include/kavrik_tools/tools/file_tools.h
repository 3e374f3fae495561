#pragma once
// The file tools: create_file, append_file, the read and write steps of
// edit_file, delete_file and list_dir. Contents pass through the context's
// FileAccess so that a host can route them through its client. A write
// never silently destroys work: create_file refuses to replace a large file
// with a small fragment unless asked to, edits keep a backup, deletes move
// into a trash folder, and text or Markdown content that arrives with
// several literal "\n" or "\t" sequences is repaired into real line breaks
// and tabs before it is written. A file that is not UTF-8 text is not
// edited or appended to here (that would change its encoding).
//
// Every answer is one text; "[created", "[appended", "[edited" and
// "[deleted" are given only after the system call succeeded.
//
// Threading: run on the executor's thread, one call at a time per agent.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

// The path argument joined to workdir (an absolute path stands for itself).
std::filesystem::path resolve_tool_path(const ToolContext& context, std::string_view path);

// "[no access: <resolved> (not shared with this assistant)]" for a
// permission error, else "[tool error: <error's text>]".
std::string write_error_text(const std::filesystem::path& resolved, const KernelError& error);
std::string no_access_text(const std::filesystem::path& resolved);

struct EscapeRepair {
  std::string text;
  bool changed = false;
};
// For .txt and .md files holding more than two literal backslash-n/t runs:
// every run of backslashes before n becomes a line feed, then before t a
// tab. Other files and texts come back unchanged.
EscapeRepair escape_repair(const std::filesystem::path& resolved, std::string_view text);

// The agent's own bookkeeping files: backups, the trash folder, the run
// checkpoint and the pending-image list (case-sensitive).
bool is_internal_file(std::string_view name);

// Whether a file-system error means the tool may not touch the path
// (permission denied, operation not permitted).
bool is_access_denied(const std::error_code& error);

// The visible entry names of a folder (invalid UTF-8 replaced), in the
// order the system gives them; an unreadable folder gives its error.
tl::expected<std::vector<std::string>, std::error_code> list_dir_entries(
    const std::filesystem::path& folder);

// The trash folder: workdir/.pellimar_trash, or launch_dir/trash when the
// agent keeps its files elsewhere. The backups folder of an edit: none
// (beside the file), or launch_dir/backups.
std::filesystem::path trash_folder(const ToolContext& context);
std::optional<std::filesystem::path> edit_backups_folder(const ToolContext& context);

// The four tools: the answer with its outcome (a refused "~" path, a
// failure, or a text that ran).
ToolResult create_file_result(ToolContext& context, const prepared::CreateFile& call);
ToolResult append_file_result(ToolContext& context, const prepared::AppendFile& call);
ToolResult delete_file_result(ToolContext& context, const prepared::DeleteFile& call);
ToolResult list_dir_result(ToolContext& context, const prepared::ListDir& call);

// The answer's text alone.
std::string create_file_tool(ToolContext& context, const prepared::CreateFile& call);
std::string append_file_tool(ToolContext& context, const prepared::AppendFile& call);
std::string delete_file_tool(ToolContext& context, const prepared::DeleteFile& call);
std::string list_dir_tool(ToolContext& context, const prepared::ListDir& call);

// The first step of edit_file: the file's text, or the failed answer when
// it cannot be read (or is not UTF-8 text).
tl::expected<std::string, ToolResult> read_for_edit(ToolContext& context, std::string_view path);

// The write step of edit_file: backup of the old content, escape repair,
// write, and the "[edited ...]" answer (or the write's failure).
ToolResult write_edit(ToolContext& context, const std::filesystem::path& resolved,
                      std::string_view path, std::string_view old_text, std::string_view new_text);
// The answer's text alone.
std::string write_with_backup(ToolContext& context, const std::filesystem::path& resolved,
                              std::string_view path, std::string_view old_text,
                              std::string_view new_text);

}  // namespace kavrik
