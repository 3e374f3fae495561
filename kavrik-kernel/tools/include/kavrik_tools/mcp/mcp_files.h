#pragma once
// MCP server files: the user file mcp.json (agent home, else the program's
// folder) and the project file .mcp.json (project folder), read into one map
// from server name to ServerConfig, and the fingerprint of each entry by which
// the tool manifest cache tells whether its stored tool lists still hold.
//
// A file holds one JSON object; its "mcpServers" member, when that is an
// object, is the server map, otherwise the top-level object is. One entry that
// does not read makes the whole file fail: no partial map is ever returned.
//
// The project file arrives with the project (a cloned repository) and names
// commands that would be started on this machine, so it is read only when
// AGENT_PROJECT_MCP is a yes word; otherwise it is skipped with a warning.
//
// Threading: plain blocking functions over values; safe to call from any thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <base/json.h>
#include <tl/expected.hpp>

#include "kavrik_conversation/errors/kernel_error.h"
#include "kavrik_conversation/text/env_lookup.h"

namespace kavrik {

// The full form of a tool's setting: its own categories and exposure.
struct ToolTagFull {
  std::vector<std::string> categories;
  std::optional<std::string> expose;

  bool operator==(const ToolTagFull&) const = default;
};

// One tool's setting: the short form (a list of category words) or the full
// form.
using ToolTag = std::variant<std::vector<std::string>, ToolTagFull>;

// One server entry. A server with a url is reached over HTTP; one without a
// url but with a non-empty command is started as a child; one with neither
// cannot be connected.
struct ServerConfig {
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> url;
  std::map<std::string, std::string> headers;
  std::vector<std::string> categories;
  std::map<std::string, ToolTag> tools;
  std::optional<std::string> expose;
  // Set for the servers that the host application supplied; never read from
  // or written to the server files.
  bool host_server = false;

  bool operator==(const ServerConfig&) const = default;
};

// Server name to entry, in byte order of the name.
using McpServers = std::map<std::string, ServerConfig>;

enum class McpScope { User, Project };

inline constexpr std::string_view kMcpUserFile = "mcp.json";
inline constexpr std::string_view kMcpProjectFile = ".mcp.json";

// The file of one scope: <home>/mcp.json or <project>/.mcp.json.
std::filesystem::path mcp_config_path(McpScope scope, const std::filesystem::path& agent_home,
                                      const std::filesystem::path& project_dir);

// Reads one server entry; throws base::JsonError with the reader's message.
ServerConfig server_config_from_json(const base::Json& value);
// Reads one tool setting; throws base::JsonError when it has neither form.
ToolTag tool_tag_from_json(const base::Json& value);

// The servers of one file; a missing file gives an empty map. Errors: Io
// (the file cannot be read), Config "{path}: {message}" (not JSON, or an entry
// or the map of the wrong type).
tl::expected<McpServers, KernelError> parse_mcp_config(const std::filesystem::path& path);

// True when AGENT_PROJECT_MCP is a yes word ("1", "on", "yes", "true").
bool project_mcp_enabled(const EnvLookup& env);

// The servers of <project>/.mcp.json, or an empty map when the switch is not
// on (a present file is then skipped with one warning naming the file and the
// switch, unless the switch is set to a no word).
tl::expected<McpServers, KernelError> project_mcp_path(const EnvLookup& env,
                                                       const std::filesystem::path& project_dir);

// Both scopes merged; a project entry replaces a user entry of the same name
// whole. Never fails: a file that cannot be read counts as empty and is logged
// as a warning "mcp.json: {error}" or ".mcp.json: {error}" (logger "kavrik.mcp").
McpServers load_mcp_servers(const EnvLookup& env, const std::filesystem::path& agent_home,
                            const std::filesystem::path& program_dir,
                            const std::filesystem::path& project_dir);

// The program file a command names: a bare name is searched in the folders of
// the environment's PATH (the first regular file of that name); a path is used
// as written. None when a bare name is found nowhere.
std::optional<std::filesystem::path> find_program_file(const std::string& command,
                                                       const EnvLookup& env);

// The entry's compact JSON form over which its fingerprint is made: fixed
// member order, empty members left out, only '"', '\' and control characters
// escaped.
std::string server_config_compact_json(const ServerConfig& config);

// SipHash with c compression and d finalization rounds over the bytes, keys k0
// and k1.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::string_view data);

struct ServerFingerprint {
  std::string name;
  ServerConfig config;
  // 16 lower-case hexadecimal digits.
  std::string fp;
};

// One element per entry with a non-empty command or any url, in name order.
// The fingerprint covers the compact form and, for a command, the size and
// modification time of the program file (a bare name is searched on PATH).
std::vector<ServerFingerprint> server_fingerprints(const McpServers& servers,
                                                   const EnvLookup& env = process_env());

}  // namespace kavrik
