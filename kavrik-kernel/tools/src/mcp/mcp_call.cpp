/*
 * Calls one tool of a configured MCP server and turns the reply into a ToolResult. mcp_call_result
 * first checks that the server exists and may be reached offline, records the destination,
 * rewrites relative path arguments to lie under the working folder, and then makes the call. The
 * reply text may gain two hints: the tool's parameter names after an error about arguments, and a
 * note on the server's own folder when the text speaks of denied access. Problems come back as
 * error results with a text for the caller.
 */
#include "kavrik_tools/mcp/mcp_call.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "kavrik_tools/mcp/mcp_connection.h"
#include "kavrik_tools/web/egress_log.h"

namespace kavrik {
namespace {

using base::Json;

// Compared with the whole lower-cased key, while the suffixes below also catch longer names such
// as "config_path".
constexpr std::array<std::string_view, 17> kPathKeys = {
    "dir",      "out",      "doc",       "src",       "path",       "file",
    "dest",     "input",    "folder",    "output",    "source",     "target",
    "filepath", "filename", "directory", "file_path", "destination"};
constexpr std::array<std::string_view, 6> kPathSuffixes = {"_path",   "_file",     "_dir",
                                                           "_folder", "_filename", "_pathname"};
// Written in lower case because they are searched for in lower-cased text.
constexpr std::array<std::string_view, 5> kSandboxPhrases = {
    "access denied", "outside allowed", "not in allowed", "outside the allowed",
    "permission denied"};
constexpr std::string_view kSandboxHint =
    "\n[hint: this is the MCP file server's own sandbox directory. To read or write files in the "
    "agent's working directory use the built-in create_file/read_file/edit_file/list_dir; the MCP "
    "file tools only work inside the root directory they were configured with.]";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Taking the character as unsigned matters: std::tolower is undefined for negative values other
  // than EOF, which bytes above 127 can be in a plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "Path" and "LOG_FILE" match, the first by name and the second by suffix; "xpath" does not, since
// a suffix needs its underscore.
bool path_like_key(std::string_view key) {
  const std::string lower = ascii_lower(key);
  if (std::find(kPathKeys.begin(), kPathKeys.end(), lower) != kPathKeys.end()) return true;
  return std::any_of(kPathSuffixes.begin(), kPathSuffixes.end(),
                     [&](std::string_view suffix) { return ends_with(lower, suffix); });
}

// Blanks go first and quotes second, so blanks inside the quotes stay. The result is a view into
// the argument and lives no longer than its text.
std::string_view trimmed_unquoted(std::string_view value) {
  auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  return value;
}

// Recognises values that are not relative paths: rooted paths, fragments, drive paths such as
// "C:/x", and URLs. The value must not be empty, since its first character is read unchecked.
bool left_as_is(std::string_view value) {
  if (value.front() == '/' || value.front() == '\\' || value.front() == '#') return true;
  const bool drive = value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) &&
                     value[1] == ':' && (value[2] == '/' || value[2] == '\\');
  if (drive || value.find("://") != std::string_view::npos) return true;
  if (starts_with(value, "data:")) return true;
  // Seven characters are enough for "mailto:", the longer of the two prefixes.
  const std::string lower = ascii_lower(value.substr(0, 7));
  return starts_with(lower, "mailto:") || starts_with(lower, "tel:");
}

// Works on the text alone, without touching the disk or resolving links, and takes both slashes as
// separators. With "/w/p" and "../a//./b", the ".." leads to "/w", the empty piece and "." are
// skipped, and the result is "/w/a/b". Leading ".." pieces can therefore lead out of the working
// folder.
std::string joined_under(const std::filesystem::path& workdir, std::string_view value) {
  std::filesystem::path out = workdir;
  std::size_t start = 0;
  // The last piece sets start to one past the size, which ends the loop; an end at exactly the
  // size is still a valid, empty piece.
  while (start <= value.size()) {
    std::size_t end = value.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // At the root there is nothing left to remove, so further ".." pieces have no effect.
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= std::string(piece);
  }
  return out.string();
}

// Only names are given, not types or which ones are required.
std::string parameter_names(const Json& schema) {
  if (!schema.is_object() || !schema.contains("properties")) return "(no parameters)";
  const Json& properties = schema["properties"];
  if (!properties.is_object() || properties.empty()) return "(no parameters)";
  std::string names;
  for (const auto& [key, value] : properties.items()) {
    if (!names.empty()) names += ", ";
    names += key;
  }
  return names;
}

// Whether a failed call's text is about its arguments: the "invalid params"
// error (-32602), answered as a JSON-RPC error or quoted in the tool's error
// result, or the server's check of the input against the tool's schema.
bool about_arguments(std::string_view text) {
  if (text.find("-32602") != std::string_view::npos) return true;
  const std::string lower = ascii_lower(text);
  return lower.find("input validation error") != std::string::npos ||
         lower.find("invalid arguments for tool") != std::string::npos;
}

// Only errors about the arguments name the parameters: after any other
// failure ("Access denied", a crash of the tool) they would mislead.
std::string with_parameter_hint(const McpSetup& setup, const McpCallReply& reply,
                                std::string_view server, std::string_view tool) {
  std::string text = reply.text;
  if (!reply.failed || !about_arguments(text)) return text;
  // Uses the cache where it is fresh, but may list servers again otherwise; the checks above keep
  // that cost to errors about arguments.
  McpManifest manifest = build_mcp_manifest(*setup.manifest, false);
  auto found = manifest.find(std::string(server));
  if (found == manifest.end()) return text;
  for (const ManifestTool& listed : found->second.tools) {
    if (listed.name != tool) continue;
    return fmt::format("{} The tool {} expects the parameters: {}", text, tool,
                       parameter_names(listed.schema));
  }
  // The server answered for a tool that its listing doesn't hold, so there are no names to give.
  return text;
}

}  // namespace

// Works on a copy and looks only at strings directly in the top-level object; paths inside nested
// objects or lists are passed on untouched.
Json rebase_path_arguments(const Json& args, const std::filesystem::path& workdir) {
  Json out = args;
  if (!out.is_object()) return out;
  for (auto& [key, value] : out.items()) {
    if (!value.is_string() || !path_like_key(key)) continue;
    // A copy of its own, because bare points into this text while value is about to be
    // overwritten.
    const std::string text = value.get<std::string>();
    const std::string_view bare = trimmed_unquoted(text);
    // These values go out exactly as given, including surrounding quotes and blanks; only a
    // rebased value loses them.
    if (bare.empty() || left_as_is(bare)) continue;
    value = joined_under(workdir, bare);
  }
  return out;
}

// The order matters: the checks come before the destination is recorded, so a refused call leaves
// no record, and recording comes before the call, so a failed call does leave one.
ToolResult mcp_call_result(const McpSetup& setup, std::string_view server, std::string_view tool,
                           const Json& args, const std::filesystem::path& workdir) {
  auto entry = setup.servers().find(std::string(server));
  if (entry == setup.servers().end()) {
    return ToolResult::error(
        fmt::format("[MCP server '{0}' not configured. Edit {1}: "
                    "{{\"{0}\":{{\"command\":\"...\",\"args\":[...]}}}}]",
                    server, (setup.cache_folder() / kMcpUserFile).string()));
  }
  // Servers without a URL and those with a local one are still used offline.
  if (setup.offline() && entry->second.url && !url_host_is_local(*entry->second.url)) {
    return ToolResult::error(
        fmt::format("[offline: {}.{} would reach the network; this session stays on this machine]",
                    server, tool));
  }
  if (entry->second.url) {
    record_egress_destination(*setup.manifest->egress_log(), *entry->second.url,
                              "mcp:" + std::string(server));
  }
  const Json rebased = rebase_path_arguments(args, workdir);
  const McpCallReply reply = mcp_call_reply(entry->second, tool, rebased, kMcpCallStartupLimit);
  std::string text = with_parameter_hint(setup, reply, server, tool);
  const std::string lower = ascii_lower(text);
  // Looks at successful replies too, since a server may report denied access as ordinary text.
  if (std::any_of(kSandboxPhrases.begin(), kSandboxPhrases.end(), [&](std::string_view phrase) {
        return lower.find(phrase) != std::string::npos;
      })) {
    text += kSandboxHint;
  }
  // The hints change only the text; whether the result is an error depends on the reply alone.
  return reply.failed ? ToolResult::error(std::move(text)) : ToolResult::ok(std::move(text));
}

// Gives just the text, so the caller can't tell an error from a success except by reading it.
std::string mcp_call_tool(const McpSetup& setup, std::string_view server, std::string_view tool,
                          const Json& args, const std::filesystem::path& workdir) {
  return mcp_call_result(setup, server, tool, args, workdir).text;
}

}  // namespace kavrik
