/*
 * Collects the names from a list of tool definitions, in their order and with duplicates kept,
 * passing over entries that lack a function object with a string name.
 */
#include "kavrik_agent/agent/tool_availability.h"

namespace kavrik {

std::vector<std::string> offered_tool_names(const std::vector<base::Json>& definitions) {
  std::vector<std::string> names;
  for (const base::Json& definition : definitions) {
    if (!definition.is_object()) continue;
    const auto function = definition.find("function");
    if (function == definition.end() || !function->is_object()) continue;
    const auto name = function->find("name");
    if (name != function->end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

}  // namespace kavrik
