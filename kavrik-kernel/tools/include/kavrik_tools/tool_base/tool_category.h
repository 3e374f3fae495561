#pragma once
// ToolCategory: the five groups of tools a turn may call for ("files",
// "code", "web", "memory", "mcp"). Each tool's category is a field of its
// row in the tool table; the words and their parser are in tool_face.h.
//
// Threading: constexpr values.
#include <array>

namespace kavrik {

// The five tool groups, in table order.
enum class ToolCategory { files, code, web, memory, mcp };

inline constexpr std::array<ToolCategory, 5> kToolCategories = {
    ToolCategory::files, ToolCategory::code, ToolCategory::web, ToolCategory::memory,
    ToolCategory::mcp};

}  // namespace kavrik
