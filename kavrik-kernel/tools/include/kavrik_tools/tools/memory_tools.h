#pragma once
// The agent's long-lived facts: "memory.json" in the agent home, a
// pretty-printed JSON array of {"text": fact, "ts": "YYYY-MM-DD HH:MM"}
// objects shared by every task and session of that home. memory_store
// appends a fact; memory_recall ranks the facts by the number of distinct
// words they share with a query (Unicode lower-casing, Unicode word
// characters), with no model call.
//
// Elements of other shapes stay in the file untouched and are never
// recalled. A store holds an exclusive lock of the home folder around its
// read–change–write and publishes the file through a unique temporary file
// and a rename; a file that cannot be read as an array is kept aside as
// "memory.json.unreadable.bak" before the new one replaces it.
//
// Threading: free functions, safe from any thread and any process.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <base/clock.h>
#include <base/json.h>

#include "kavrik_tools/tool_base/tool_result.h"

namespace kavrik {

// The elements of the home's memory.json; an empty array when there is none
// or it cannot be read as an array.
base::Json load_memory(const std::filesystem::path& home_dir);

// The distinct lower-cased words (runs of Unicode word characters).
std::set<std::string> word_set(std::string_view text);

// Appends the fact stamped with the local time of `now`: "[saved N facts]",
// or the failure "[memory_store error: <io error>]".
ToolResult memory_store_result(const std::filesystem::path& home_dir, std::string_view text,
                               base::WallTime now);
// The answer's text alone.
std::string memory_store_tool(const std::filesystem::path& home_dir, std::string_view text,
                              base::WallTime now);

// The best `limit` (default 3) facts as "[ts] text" lines; the newest facts
// when none shares a word; "(no memory)" when the store has no text.
std::string memory_recall_tool(const std::filesystem::path& home_dir, std::string_view query,
                               std::optional<std::size_t> limit);

}  // namespace kavrik
