#pragma once
// ToolName: the nineteen built-in tools as a kind, with the one word table
// that gives each its name as the model sees it. The enumerators follow the
// variants of PreparedCall, so a call's index is its tool. Code compares
// ToolName values; the words are read and written only through the two
// functions below.
//
// Threading: constexpr values and pure functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace kavrik {

enum class ToolName : std::uint8_t {
  create_file,
  read_file,
  edit_file,
  list_dir,
  run_bash,
  todo,
  skills,
  enable_tools,
  finish,
  append_file,
  delete_file,
  search_files,
  web_search,
  web_fetch,
  web_search_multi,
  batch_tools,
  memory_store,
  memory_recall,
  mcp_call,
};

inline constexpr std::size_t kToolNameCount = 19;

namespace detail {

// In enumerator order.
inline constexpr std::array<std::string_view, kToolNameCount> kToolNameWords = {
    "create_file", "read_file",    "edit_file",     "list_dir",  "run_bash",
    "todo",        "skills",       "enable_tools",  "finish",    "append_file",
    "delete_file", "search_files", "web_search",    "web_fetch", "web_search_multi",
    "batch_tools", "memory_store", "memory_recall", "mcp_call"};

}  // namespace detail

// The tool's name as the model writes it ("create_file" ... "mcp_call").
constexpr std::string_view tool_name_word(ToolName name) {
  return detail::kToolNameWords[static_cast<std::size_t>(name)];
}

// The tool of an exact (case-sensitive) built-in name; none for any other
// text, foreign aliases and dotted MCP names included.
constexpr std::optional<ToolName> tool_name_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kToolNameCount; ++i) {
    if (detail::kToolNameWords[i] == word) {
      return static_cast<ToolName>(i);
    }
  }
  return std::nullopt;
}

// Whether `word` is exactly the name of `tool`.
constexpr bool is_tool(std::string_view word, ToolName tool) {
  return word == tool_name_word(tool);
}

// The names of `tools`, in the order given.
template <std::size_t N>
constexpr std::array<std::string_view, N> tool_words(const ToolName (&tools)[N]) {
  std::array<std::string_view, N> words{};
  for (std::size_t i = 0; i < N; ++i) {
    words[i] = tool_name_word(tools[i]);
  }
  return words;
}

// Whether `word` is exactly the name of one of `tools`.
constexpr bool is_any_tool(std::string_view word, std::initializer_list<ToolName> tools) {
  for (ToolName tool : tools) {
    if (is_tool(word, tool)) {
      return true;
    }
  }
  return false;
}

}  // namespace kavrik
