#pragma once
// The records of the MCP tool manifest: a tool as a server lists it
// (ListedTool), the same tool as the manifest keeps it with its categories
// and exposure (ManifestTool), one server's share (ServerManifest) and the
// whole manifest (McpManifest).
//
// Threading: plain values.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <base/json.h>

namespace kavrik {

// One tool as its server listed it: the name as the server knows it, a title
// (none when the server gave none or a blank one), a description cut to 200
// characters, and the input schema already reduced to the flat form.
struct ListedTool {
  std::string name;
  std::optional<std::string> title;
  std::string desc;
  base::Json schema = base::Json::object();

  bool operator==(const ListedTool&) const = default;
};

// One tool of the manifest: a listed tool with its category names and how it
// is offered ("auto" leaves it out where a built-in tool covers it).
struct ManifestTool {
  std::string name;
  std::optional<std::string> title;
  std::string desc;
  base::Json schema = base::Json{{"type", "object"}, {"properties", base::Json::object()}};
  std::vector<std::string> categories;
  std::string expose = "auto";

  bool operator==(const ManifestTool&) const = default;
};

struct ServerManifest {
  std::vector<std::string> categories;
  std::vector<ManifestTool> tools;

  bool operator==(const ServerManifest&) const = default;
};

// Server name to its tools, in byte order of the name.
using McpManifest = std::map<std::string, ServerManifest>;

}  // namespace kavrik
