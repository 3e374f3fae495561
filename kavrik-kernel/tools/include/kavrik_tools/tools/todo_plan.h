#pragma once
// The agent's plan for the current task: "todo.json" in the launch folder, a
// pretty-printed JSON array of {"item": text, "done": boolean} objects. The
// todo tool creates, ticks and lists it; the turn loop, the dispatcher, the
// command line and the HTTP API read it through load_todo.
//
// Reading is lenient and never fails: a missing "item" is the empty text, a
// missing "done" false, an element may also be a [text, done] pair; a file
// that cannot be read as such an array is an empty plan. Writes go through a
// unique temporary file and a rename, under an exclusive lock of the folder
// around the tool's read–change–write; a file that could not be read is
// kept aside as "todo.json.unreadable.bak" before it is replaced.
//
// Threading: free functions, safe from any thread.

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_tools/safety/prepared_call.h"
#include "kavrik_tools/tool_base/tool_result.h"
#include "kavrik_tools/tools/todo_item.h"

namespace kavrik {

// The plan of the folder's "todo.json"; empty when there is none or it
// cannot be read.
std::vector<TodoItem> load_todo(const std::filesystem::path& launch_dir);

// Removes the folder's todo list, when there is one; a failure is ignored
// (the next plan is written over it).
void remove_todo(const std::filesystem::path& launch_dir);

// Writes the plan (creating the folder when missing). Fails with an Io error
// naming the folder or the file.
tl::expected<void, KernelError> save_todo(const std::filesystem::path& launch_dir,
                                          const std::vector<TodoItem>& plan);

// "[ ] 1. text" / "[x] 2. text" lines joined by line feeds.
std::string render_todo(const std::vector<TodoItem>& plan);

// render_todo of the loaded plan, or "(todo list empty)".
std::string todo_list_text(const std::filesystem::path& launch_dir);

// The todo tool: list, create or update the plan of launch_dir; a plan
// that cannot be saved fails.
ToolResult todo_result(const std::filesystem::path& launch_dir, const prepared::Todo& call);
// The answer's text alone.
std::string todo_tool(const std::filesystem::path& launch_dir, const prepared::Todo& call);

}  // namespace kavrik
