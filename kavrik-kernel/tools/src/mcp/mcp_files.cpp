/*
 * Loads MCP server settings from JSON files, decides which files apply, and computes a fingerprint
 * per server. The JSON readers throw JsonError, and each level that catches one puts its member,
 * tool or server name in front, until parse_mcp_config adds the path and turns it into a
 * KernelError. load_mcp_servers takes the user file first and then lays the project file over it,
 * if the environment switches that on. The fingerprints hash a compact JSON form of the settings
 * together with size and time data of the program a command starts, so the writers here and the
 * hash belong together.
 */
#include "kavrik_tools/mcp/mcp_files.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <base/json.h>
#include <base/log.h>

#include "kavrik_conversation/config/env_value.h"
#include "kavrik_conversation/text/file_reading.h"
#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

namespace fs = std::filesystem;
using base::Json;
using base::JsonError;

[[noreturn]] void wrong_type(const Json& value, std::string_view expected) {
  throw JsonError(
      fmt::format("invalid type: {}, expected {}", base::jsonTypeName(value), expected));
}

std::string read_text(const Json& value, std::string_view expected = "a string") {
  // Nothing is converted: a number or boolean in place of a string is an error.
  if (!value.is_string()) wrong_type(value, expected);
  return value.get<std::string>();
}

std::vector<std::string> read_text_list(const Json& value) {
  if (!value.is_array()) wrong_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& item : value) out.push_back(read_text(item));
  return out;
}

std::map<std::string, std::string> read_text_map(const Json& value) {
  if (!value.is_object()) wrong_type(value, "a map");
  std::map<std::string, std::string> out;
  for (const auto& [key, item] : value.items()) out[key] = read_text(item);
  return out;
}

std::optional<std::string> read_optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  // An explicit null counts as absent here, whereas the list and map readers reject null.
  if (it == object.end() || it->is_null()) return std::nullopt;
  return read_text(*it);
}

// The member's reader message prefixed by the member's name.
template <typename F>
auto with_member(const Json& object, const char* key, F read) -> decltype(read(object)) {
  auto it = object.find(key);
  // An absent member yields the reader's empty value: no text, an empty list or an empty map.
  if (it == object.end()) return {};
  try {
    return read(*it);
  } catch (const JsonError& error) {
    throw JsonError(fmt::format("{}: {}", key, error.what()));
  }
}

// Returns a reference into the document, which must stay alive while the map is in use.
const Json& server_map(const Json& document) {
  auto it = document.find("mcpServers");
  if (it != document.end() && it->is_object()) return *it;
  return document;
}

void list_into(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    base::appendJsonString(out, items[i]);
  }
  out.push_back(']');
}

void map_into(std::string& out, const std::map<std::string, std::string>& items) {
  out.push_back('{');
  bool first = true;
  // std::map iterates in key order, so the order of members in the file does not affect the
  // output.
  for (const auto& [key, value] : items) {
    if (!first) out.push_back(',');
    first = false;
    base::appendJsonString(out, key);
    out.push_back(':');
    base::appendJsonString(out, value);
  }
  out.push_back('}');
}

// Writes ,"key": before a member (no comma before the first).
void key_into(std::string& out, std::string_view key) {
  // The buffer must already hold the opening brace. Written values end in a quote, a bracket or a
  // closing brace, so a trailing '{' can only mean an object just opened.
  if (out.back() != '{') out.push_back(',');
  base::appendJsonString(out, key);
  out.push_back(':');
}

// The two forms stay distinct: a plain list gives ["a"], the full form gives {"categories":["a"]}.
void tag_into(std::string& out, const ToolTag& tag) {
  if (const auto* list = std::get_if<std::vector<std::string>>(&tag)) {
    list_into(out, *list);
    return;
  }
  const auto& full = std::get<ToolTagFull>(tag);
  out.push_back('{');
  if (!full.categories.empty()) {
    key_into(out, "categories");
    list_into(out, full.categories);
  }
  if (full.expose) {
    key_into(out, "expose");
    base::appendJsonString(out, *full.expose);
  }
  out.push_back('}');
}

// The shift b must lie between 1 and 63, since shifting a 64-bit value by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four words of SipHash state. The order of the additions, rotations and xors in a round is
// part of the algorithm, and changing it changes the hashes.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // Each message word enters v3 before the rounds and v0 after them.
  void compress(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

void put_le(std::string& out, std::uint64_t value, int bytes) {
  // Shifting byte by byte makes the result independent of the machine's byte order: 0x0102 in 4
  // bytes becomes 02 01 00 00.
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The program file a command starts: a bare name is searched in the PATH
// folders (the first regular file of that name); a path is used as written.
std::optional<fs::path> program_file(const std::string& command, const EnvLookup& env) {
  // The path is not checked here; the fingerprint code does its own stat and copes with a missing
  // file.
  if (command.find('/') != std::string::npos) return fs::path(command);
  std::optional<std::string> path_list = env("PATH");
  if (!path_list) return std::nullopt;
  std::string_view rest = *path_list;
  while (true) {
    std::size_t colon = rest.find(':');
    // Without a colon left, substr up to npos takes the whole rest, so the last folder is searched
    // too before the loop ends.
    std::string_view folder = rest.substr(0, colon);
    // Empty PATH entries are skipped, not read as the current folder.
    if (!folder.empty()) {
      fs::path candidate = fs::path(folder) / command;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<fs::path> find_program_file(const std::string& command, const EnvLookup& env) {
  return program_file(command, env);
}

fs::path mcp_config_path(McpScope scope, const fs::path& agent_home, const fs::path& project_dir) {
  return scope == McpScope::Project ? project_dir / kMcpProjectFile : agent_home / kMcpUserFile;
}

ToolTag tool_tag_from_json(const Json& value) {
  try {
    if (value.is_array()) return read_text_list(value);
    if (value.is_object()) {
      ToolTagFull full;
      full.categories = with_member(value, "categories", read_text_list);
      full.expose = read_optional_text(value, "expose");
      return full;
    }
  } catch (const JsonError&) {
  }
  // Reached by values that are neither list nor object and by failures inside either form, whose
  // own messages are dropped.
  throw JsonError("data did not match any variant of untagged enum ToolTag");
}

ServerConfig server_config_from_json(const Json& value) {
  if (!value.is_object()) wrong_type(value, "struct ServerConfig");
  ServerConfig config;
  // The reader looks the key up again from the parent object; the wrapper is there for the member
  // name in error messages.
  config.command = with_member(value, "command",
                               [&](const Json&) { return read_optional_text(value, "command"); });
  config.args = with_member(value, "args", read_text_list);
  config.env = with_member(value, "env", read_text_map);
  config.url =
      with_member(value, "url", [&](const Json&) { return read_optional_text(value, "url"); });
  config.headers = with_member(value, "headers", read_text_map);
  config.categories = with_member(value, "categories", read_text_list);
  config.tools = with_member(value, "tools", [](const Json& tools) {
    if (!tools.is_object()) wrong_type(tools, "a map");
    std::map<std::string, ToolTag> out;
    for (const auto& [name, tag] : tools.items()) {
      try {
        out.insert_or_assign(name, tool_tag_from_json(tag));
      } catch (const JsonError& error) {
        // Adds the tool's name, so that a message reads server, "tools", tool, then cause.
        throw JsonError(fmt::format("{}: {}", name, error.what()));
      }
    }
    return out;
  });
  config.expose = with_member(value, "expose",
                              [&](const Json&) { return read_optional_text(value, "expose"); });
  return config;
}

tl::expected<McpServers, KernelError> parse_mcp_config(const fs::path& path) {
  auto bytes = detail::read_file_bytes(path);
  if (!bytes) {
    // Having no configuration file is normal and means no servers; other read failures are errors.
    if (bytes.error() == std::errc::no_such_file_or_directory) return McpServers{};
    return tl::unexpected(KernelError::io(path.string(), bytes.error()));
  }
  McpServers servers;
  try {
    Json document = base::parseJson(*bytes);
    if (!document.is_object()) wrong_type(document, "a map");
    const Json& map = server_map(document);
    for (const auto& [name, entry] : map.items()) {
      try {
        servers.insert_or_assign(name, server_config_from_json(entry));
      } catch (const JsonError& error) {
        // One bad entry fails the whole file; the entries read before it are not returned.
        throw JsonError(fmt::format("{}: {}", name, error.what()));
      }
    }
  } catch (const JsonError& error) {
    return tl::unexpected(KernelError::config(fmt::format("{}: {}", path.string(), error.what())));
  }
  return servers;
}

bool project_mcp_enabled(const EnvLookup& env) {
  std::optional<std::string> value = non_blank_env(env, "AGENT_PROJECT_MCP");
  // Unset, blank and unrecognised values all leave project servers off.
  return value && parse_bool_word(*value).value_or(false);
}

tl::expected<McpServers, KernelError> project_mcp_path(const EnvLookup& env,
                                                       const fs::path& project_dir) {
  fs::path path = mcp_config_path(McpScope::Project, {}, project_dir);
  if (project_mcp_enabled(env)) return parse_mcp_config(path);
  std::optional<std::string> value = non_blank_env(env, "AGENT_PROJECT_MCP");
  // Only a word recognised as false silences the warning below. With the variable unset or not
  // understood, an existing project file is still pointed out.
  bool switched_off = value && parse_bool_word(*value) == false;
  std::error_code ignored;
  if (!switched_off && fs::exists(path, ignored)) {
    base::logger("kavrik.mcp")
        ->warn(
            "{} not loaded: the MCP servers of a project are started only when "
            "AGENT_PROJECT_MCP is on",
            path.string());
  }
  return McpServers{};
}

McpServers load_mcp_servers(const EnvLookup& env, const fs::path& agent_home,
                            const fs::path& program_dir, const fs::path& project_dir) {
  auto log = base::logger("kavrik.mcp");
  fs::path user_path = mcp_config_path(McpScope::User, agent_home, project_dir);
  std::error_code status_error;
  // The program folder's file is used only when the user file is absent. A user file that exists
  // but fails to parse is logged and leaves the user part empty, without this fallback.
  if (!fs::exists(user_path, status_error)) user_path = program_dir / kMcpUserFile;
  McpServers servers;
  if (auto user = parse_mcp_config(user_path)) {
    servers = std::move(*user);
  } else {
    log->warn("{}: {}", kMcpUserFile, user.error().text());
  }
  auto project = project_mcp_path(env, project_dir);
  if (!project) {
    log->warn("{}: {}", kMcpProjectFile, project.error().text());
    // A broken project file does not cost the user its own servers.
    return servers;
  }
  // A project entry replaces a user entry of the same name as a whole; their fields are not
  // merged.
  for (auto& [name, entry] : *project) servers.insert_or_assign(name, std::move(entry));
  return servers;
}

// This text feeds the fingerprints, so a change to member order, spacing or the rules for leaving
// members out changes the hashes.
std::string server_config_compact_json(const ServerConfig& config) {
  std::string out = "{";
  if (config.command) {
    key_into(out, "command");
    base::appendJsonString(out, *config.command);
  }
  if (!config.args.empty()) {
    key_into(out, "args");
    list_into(out, config.args);
  }
  if (!config.env.empty()) {
    key_into(out, "env");
    map_into(out, config.env);
  }
  if (config.url) {
    key_into(out, "url");
    base::appendJsonString(out, *config.url);
  }
  if (!config.headers.empty()) {
    key_into(out, "headers");
    map_into(out, config.headers);
  }
  // Written even when empty, unlike the other members: a default configuration gives
  // {"categories":[]}.
  key_into(out, "categories");
  list_into(out, config.categories);
  if (!config.tools.empty()) {
    key_into(out, "tools");
    out.push_back('{');
    for (const auto& [name, tag] : config.tools) {
      key_into(out, name);
      tag_into(out, tag);
    }
    out.push_back('}');
  }
  if (config.expose) {
    key_into(out, "expose");
    base::appendJsonString(out, *config.expose);
  }
  out.push_back('}');
  return out;
}

// SipHash with a chosen number of compression and finalisation rounds; the four constants are the
// algorithm's fixed initial values.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i]));
  };
  std::size_t whole = data.size() - data.size() % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Words are assembled little-endian from single bytes, which also avoids unaligned reads.
    for (int j = 0; j < 8; ++j) m |= byte(i + j) << (8 * j);
    s.compress(m, c_rounds);
  }
  // The final word holds the length modulo 256 in its top byte and the leftover bytes below. For
  // 19 bytes, whole is 16, bytes 16 to 18 fill bits 0 to 23 and the top byte is 19.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xFF) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) last |= byte(i) << (8 * (i - whole));
  s.compress(last, c_rounds);
  // Marks the start of finalisation and must come after the last compress.
  s.v2 ^= 0xFF;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::vector<ServerFingerprint> server_fingerprints(const McpServers& servers,
                                                   const EnvLookup& env) {
  std::vector<ServerFingerprint> out;
  for (const auto& [name, config] : servers) {
    bool has_command = config.command && !config.command->empty();
    // Entries with neither a non-empty command nor a URL get no fingerprint.
    if (!has_command && !config.url) continue;
    std::string stream = server_config_compact_json(config);
    // The byte 0xFF does not occur in valid UTF-8, so it separates the JSON from the binary file
    // data.
    stream.push_back(static_cast<char>(0xFF));
    if (has_command) {
      // Replacing the program changes its size or modification time and so the fingerprint, even
      // with the same settings. If the file is not found, only the settings count.
      if (std::optional<fs::path> file = program_file(*config.command, env)) {
        struct stat info {};
        if (::stat(file->c_str(), &info) == 0) {
          put_le(stream, static_cast<std::uint64_t>(info.st_size), 8);
          put_le(stream, static_cast<std::uint64_t>(info.st_mtim.tv_sec), 8);
          put_le(stream, static_cast<std::uint64_t>(info.st_mtim.tv_nsec), 4);
        }
      }
    }
    // Zero-padded to 16 hex digits, so the text has a fixed width.
    out.push_back({name, config, fmt::format("{:016x}", siphash(1, 3, 0, 0, stream))});
  }
  return out;
}

}  // namespace kavrik
