/*
 * Decides which tools of the configured MCP servers a model gets to see. Servers marked
 * host_server go through host_tool_definitions, which lists names and labels and adds full
 * definitions only when their number fits a cap read from the environment. The remaining servers
 * go through select_mcp_tools, which picks tool by tool for one turn. Both paths drop servers that
 * cannot be reached offline, and no state is kept between calls.
 */
#include "kavrik_tools/tools/host_tool_selection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include <base/text.h>

#include "kavrik_tools/mcp/tool_definitions.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik {
namespace {

constexpr std::size_t kHostDescriptionLimit = 200;
constexpr std::size_t kTurnDescriptionLimit = 60;

// File-server tool names that the built-in file tools cover.
constexpr std::array<std::string_view, 12> kFileServerToolNames = {
    "read_file",      "edit_file",      "move_file",      "write_file",
    "create_file",    "delete_file",    "append_file",    "search_files",
    "read_text_file", "list_directory", "directory_tree", "list_allowed_directories"};

// Offline, a server reached over HTTP stays only when its url is local; one
// started as a child always stays.
bool server_reachable(const ServerConfig* config, bool offline) {
  // A null config counts as reachable, so a manifest entry with no configured server still passes,
  // even offline.
  if (!offline || config == nullptr || !config->url) return true;
  auto destination = parse_url_lenient(*config->url, "");
  return destination && destination->local;
}

// A file-server name counts only when the tool also carries the "files" category; a move_file from
// a server of another kind is not held to be covered.
bool covered_by_builtin(const ManifestTool& tool) {
  if (is_builtin_tool_name(tool.name)) return true;
  const bool files =
      std::find(tool.categories.begin(), tool.categories.end(), "files") != tool.categories.end();
  return files && std::find(kFileServerToolNames.begin(), kFileServerToolNames.end(), tool.name) !=
                      kFileServerToolNames.end();
}

bool fits_turn(const ManifestTool& tool, const ToolCategorySet& categories) {
  // No categories on either side means no match, not a match with everything.
  if (tool.categories.empty() || categories.empty()) return false;
  const bool meets = std::any_of(tool.categories.begin(), tool.categories.end(),
                                 [&](const std::string& c) { return categories.contains(c); });
  return meets && tool.expose == "auto" && !covered_by_builtin(tool);
}

}  // namespace

// Unset, blank, non-numeric or overflowing values all give the default. " +12 " is trimmed, loses
// its plus and gives 12, while "12x" stops before the x and gives the default.
std::uint64_t host_tool_cap(const EnvLookup& env) {
  const std::optional<std::string> value = env("KAVRIK_HOST_TOOL_CAP");
  if (!value) return kDefaultHostToolCap;
  std::string_view digits = base::trim(*value);
  // std::from_chars rejects a leading plus, so one is taken off here.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultHostToolCap;
  std::uint64_t cap = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, cap);
  if (error != std::errc() || stop != end) return kDefaultHostToolCap;
  return cap;
}

HostTools host_tool_definitions(const McpToolSource& mcp, bool offline, const EnvLookup& env) {
  const std::uint64_t cap = host_tool_cap(env);
  const McpServers& servers = mcp.configured_servers();
  std::vector<std::string> kept;
  for (const auto& [name, config] : servers) {
    if (config.host_server && server_reachable(&config, offline)) kept.push_back(name);
  }
  // With no host server left, the manifest is not fetched at all.
  if (kept.empty()) return {};
  const McpManifest manifest = mcp.tool_manifest();
  std::vector<McpToolEntry> records;
  for (const std::string& server : kept) {
    auto listed = manifest.find(server);
    if (listed == manifest.end()) continue;
    for (McpToolEntry& entry : mcp_tool_entries(server, listed->second.tools)) {
      records.push_back(std::move(entry));
    }
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const McpToolEntry& a, const McpToolEntry& b) { return a.name < b.name; });
  HostTools tools;
  // Inlining is all or nothing: with a cap of 10, ten records get definitions, while eleven leave
  // definitions empty and still fill names and labels.
  tools.inlined = records.size() <= cap;
  for (McpToolEntry& record : records) {
    tools.names.push_back(std::move(record.name));
    tools.labels.push_back(std::move(record.title));
    if (tools.inlined) tools.definitions.push_back(std::move(record.definition));
  }
  return tools;
}

std::vector<ToolSpec> select_mcp_tools(const McpToolSource& mcp, const ToolCategorySet& categories,
                                       const ToolNameSet& enabled, bool offline) {
  const McpServers& servers = mcp.configured_servers();
  if (servers.empty()) return {};
  std::vector<ToolSpec> offered;
  for (const auto& [server, listed] : mcp.tool_manifest()) {
    auto entry = servers.find(server);
    const ServerConfig* config = entry == servers.end() ? nullptr : &entry->second;
    if (!server_reachable(config, offline)) continue;
    // Host servers are left out here even when enabled names one of their tools.
    if (config != nullptr && config->host_server) continue;
    for (const ManifestTool& tool : listed.tools) {
      // A tool enabled as "server.tool" skips the category, expose and built-in checks, but not
      // the two server checks above.
      if (enabled.contains(server + "." + tool.name) || fits_turn(tool, categories)) {
        offered.push_back(mcp_tool_definition(server, tool, kTurnDescriptionLimit, false));
      }
    }
  }
  return offered;
}

}  // namespace kavrik
