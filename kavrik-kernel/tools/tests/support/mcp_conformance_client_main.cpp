// The client program the MCP conformance scenarios drive: it connects to the
// server URL given as its last argument through kavrik's MCP client, lists
// the tools and calls the first one with a value of the right type for each
// required parameter. Exit code 0 when the listing worked.

#include <iostream>

#include "kavrik_tools/mcp/mcp_connection.h"

namespace {

using base::Json;

Json sample_value(const Json& property) {
  const std::string type = property.is_object() ? property.value("type", "") : "";
  if (type == "number" || type == "integer") return 1;
  if (type == "boolean") return true;
  if (type == "array") return Json::array();
  if (type == "object") return Json::object();
  return "x";
}

Json sample_arguments(const Json& schema) {
  Json args = Json::object();
  const Json properties = schema.value("properties", Json::object());
  for (const Json& name : schema.value("required", Json::array())) {
    if (!name.is_string()) continue;
    const std::string key = name.get<std::string>();
    args[key] = sample_value(properties.contains(key) ? properties[key] : Json());
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <server url>\n";
    return 2;
  }
  kavrik::ServerConfig entry;
  entry.url = argv[argc - 1];
  auto tools = kavrik::probe_mcp_server(entry);
  if (!tools) {
    std::cerr << "listing failed\n";
    return 1;
  }
  std::cout << "tools: " << tools->size() << "\n";
  if (tools->empty()) return 0;
  const kavrik::ListedTool& first = tools->front();
  std::cout << kavrik::call_with_startup_timeout(entry, first.name, sample_arguments(first.schema),
                                                 std::chrono::seconds(5))
            << "\n";
  return 0;
}
