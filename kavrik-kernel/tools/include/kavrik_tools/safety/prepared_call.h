#pragma once
// PreparedCall: one tool call of the model after intake, a typed record of
// one of the nineteen built-in tools (mcp_call carries the calls of MCP
// servers). The variant order is part of the type: the safety gate and the
// executor name tools by it. Reading the model's arguments into these
// records (defaults, required fields) belongs to the intake.
//
// Threading: plain values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "kavrik_tools/safety/safety_gate.h"
#include "kavrik_tools/safety/tool_name.h"

namespace kavrik {

enum class TodoAction { Create, Update, List };
enum class SkillsAction { List, Load };

// One item of a batch: a tool name and its arguments (null when absent).
struct BatchCall {
  std::string tool;
  base::Json args;
};

namespace prepared {

struct CreateFile {
  std::string path;
  std::string content;
  bool replace = false;
};
struct ReadFile {
  std::string path;
  std::optional<std::size_t> start_line;
  std::optional<std::size_t> end_line;
};
struct EditFile {
  std::string path;
  std::string old_text;
  std::string new_text;
  bool all = false;
};
struct ListDir {
  std::string path = ".";
};
struct RunBash {
  std::string command;
};
struct Todo {
  TodoAction action = TodoAction::List;
  std::vector<std::string> items;
  std::vector<std::int64_t> index;
  bool all = false;
  std::optional<bool> done;
};
struct Skills {
  SkillsAction action = SkillsAction::List;
  std::optional<std::string> name;
};
struct EnableTools {
  std::vector<std::string> tools;
};
struct Finish {
  std::string summary;
};
struct AppendFile {
  std::string path;
  std::string content;
};
struct DeleteFile {
  std::string path;
};
struct SearchFiles {
  std::string path;
  std::string pattern;
};
struct WebSearch {
  std::string query;
};
struct WebFetch {
  std::string url;
};
struct WebSearchMulti {
  std::vector<std::string> queries;
  std::optional<std::size_t> max_results;
};
struct BatchTools {
  std::vector<BatchCall> calls;
};
struct MemoryStore {
  std::string text;
};
struct MemoryRecall {
  std::string query;
  std::optional<std::size_t> limit;
};
struct McpCall {
  std::string server;
  std::string tool;
  base::Json args = base::Json::object();
};

}  // namespace prepared

using PreparedCall =
    std::variant<prepared::CreateFile, prepared::ReadFile, prepared::EditFile, prepared::ListDir,
                 prepared::RunBash, prepared::Todo, prepared::Skills, prepared::EnableTools,
                 prepared::Finish, prepared::AppendFile, prepared::DeleteFile,
                 prepared::SearchFiles, prepared::WebSearch, prepared::WebFetch,
                 prepared::WebSearchMulti, prepared::BatchTools, prepared::MemoryStore,
                 prepared::MemoryRecall, prepared::McpCall>;

static_assert(std::variant_size_v<PreparedCall> == kToolNameCount,
              "one variant per built-in tool, in ToolName order");

// The tool of the call's variant.
constexpr ToolName prepared_tool(const PreparedCall& call) {
  return static_cast<ToolName>(call.index());
}

// The tool name of the call's variant ("create_file" ... "mcp_call").
std::string_view prepared_tool_name(const PreparedCall& call);

}  // namespace kavrik
