#pragma once
// search_files: the lines of the text files below a folder that a regular
// expression (PCRE2, UTF with Unicode classes, under a match limit) finds,
// as "relative/path:line: excerpt" hits, at most 20. The walk takes a
// folder's files before its sub-folders, each group in path order, examines
// at most 200 files per folder, skips binary files (a zero byte in the first
// 8000), the agent's internal files and the version-control and
// node_modules folders, and never enters a folder twice (a link cycle).
//
// Threading: runs on the executor's thread; the compiled pattern is
// immutable.

#include <filesystem>
#include <string>
#include <vector>

#include <base/regex.h>

#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/tool_base/tool_context.h"
#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

inline constexpr std::size_t kSearchHitLimit = 20;
inline constexpr std::size_t kSearchFilesPerFolder = 200;

// The entries of a folder whose decoded names are not internal files, each
// as the folder joined with the name, in the order the system gives them;
// empty when the folder cannot be listed.
std::vector<std::filesystem::path> visible_entries(const std::filesystem::path& folder);

// The search of a root folder, usable without a tool context (the
// benchmark, other callers): the hit lines, or the answer text of a
// failure ("[tool error: ...]", "[no access: ...]").
std::string search_files_text(const std::filesystem::path& root, std::string_view pattern);
// The same search with its outcome: the failures above fail.
ToolResult search_files_result(const std::filesystem::path& root, std::string_view pattern);

std::string search_files_tool(const ToolContext& context, const prepared::SearchFiles& call);

}  // namespace kavrik
