#pragma once
// The function-tool definitions under which the tools of MCP servers are
// offered to the model: the name is "<server>.<tool>", the description is one
// line cut to a limit, the parameters are the tool's (flat) schema.
//
// Threading: pure functions.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <base/json.h>

#include "kavrik_tools/mcp/manifest_types.h"

namespace kavrik {

// {"type":"function","function":{"name","description","parameters"}} in that
// key order. The description is the tool's with each line feed made a blank,
// cut to `description_limit` code points with "…" appended when longer, or
// "<server> tool" when empty. Without keep_property_descriptions every
// property of the schema loses its "description".
base::Json mcp_tool_definition(std::string_view server, const ManifestTool& tool,
                               std::size_t description_limit, bool keep_property_descriptions);

struct McpToolEntry {
  // "<server>.<tool>", as in the definition.
  std::string name;
  // The tool's title, else its name with "_" and "-" made blanks.
  std::string title;
  base::Json definition;
};

// One entry per tool, in list order; definitions with limit 200 and property
// descriptions kept.
std::vector<McpToolEntry> mcp_tool_entries(std::string_view server,
                                           const std::vector<ManifestTool>& tools);

}  // namespace kavrik
