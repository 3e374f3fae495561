/*
 * Turns the tools of a server's manifest into JSON function definitions, and into entries that
 * join such a definition to a qualified name and a readable title. mcp_tool_entries walks the
 * tools in order and has mcp_tool_definition build the JSON, with its own description limit and
 * with property descriptions kept. Callers of mcp_tool_definition choose both themselves. The name
 * "server.tool" is formed in both functions and has to stay the same in both.
 */
#include "kavrik_tools/mcp/tool_definitions.h"

#include <algorithm>

#include <fmt/format.h>

#include <base/text.h>

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

using base::Json;

constexpr std::size_t kEntryDescriptionLimit = 200;

std::string definition_description(std::string_view server, const std::string& desc,
                                   std::size_t limit) {
  // The description is never left empty: for a server "files" it becomes "files tool".
  if (desc.empty()) return fmt::format("{} tool", server);
  std::string text = desc;
  std::replace(text.begin(), text.end(), '\n', ' ');
  // The limit counts code points, not bytes, so text in a multi-byte script is not cut early.
  if (base::codePointCount(text) <= limit) return text;
  return truncate_chars(text, limit) + "\u2026";
}

}  // namespace

Json mcp_tool_definition(std::string_view server, const ManifestTool& tool,
                         std::size_t description_limit, bool keep_property_descriptions) {
  // A copy, because the erase below must leave the manifest's schema as it was.
  Json parameters = tool.schema;
  if (!keep_property_descriptions && parameters.is_object()) {
    auto properties = parameters.find("properties");
    if (properties != parameters.end() && properties->is_object()) {
      for (auto& [key, property] : properties->items()) {
        // Reaches the direct properties alone; descriptions inside nested objects or array items
        // stay.
        if (property.is_object()) property.erase("description");
      }
    }
  }
  Json function = Json::object();
  function["name"] = fmt::format("{}.{}", server, tool.name);
  function["description"] = definition_description(server, tool.desc, description_limit);
  function["parameters"] = std::move(parameters);
  Json definition = Json::object();
  definition["type"] = "function";
  definition["function"] = std::move(function);
  return definition;
}

std::vector<McpToolEntry> mcp_tool_entries(std::string_view server,
                                           const std::vector<ManifestTool>& tools) {
  std::vector<McpToolEntry> entries;
  entries.reserve(tools.size());
  for (const ManifestTool& tool : tools) {
    std::string title = tool.title.value_or(tool.name);
    // Only a title taken from the name is reworded, "read_file" to "read file"; one given by the
    // manifest stays as written.
    if (!tool.title) {
      std::replace(title.begin(), title.end(), '_', ' ');
      std::replace(title.begin(), title.end(), '-', ' ');
    }
    entries.push_back(
        McpToolEntry{fmt::format("{}.{}", server, tool.name), std::move(title),
                     mcp_tool_definition(server, tool, kEntryDescriptionLimit, true)});
  }
  return entries;
}

}  // namespace kavrik
