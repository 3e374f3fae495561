#pragma once
// Editing the MCP server files for the command line's mcp subcommands: add,
// show and remove one server entry. The operations work on the JSON document
// itself, so members they do not touch (other servers, other top-level
// members, unknown members of entries) are written back as read, in order.
//
// The files hold tokens (env, headers): a rewrite keeps the file's mode, a new
// file is created 0600, and the text is published by an atomic rename of a
// uniquely named temporary file, so two concurrent edits never leave a torn
// file.
//
// Threading: plain blocking functions; concurrent edits of one file are not
// merged (the last rename wins), but each publishes a whole file.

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

namespace kavrik {

// A server started as a child and spoken to over its standard streams.
struct StdioTransport {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// A server reached over streamable HTTP.
struct HttpTransport {
  std::string url;
  std::map<std::string, std::string> headers;
};

using TransportSpec = std::variant<StdioTransport, HttpTransport>;

// The file as a JSON object: an empty object when the file is missing or
// blank. Errors: Io (unreadable), Config "{path}: {JSON error}", Config
// "{path}: not a JSON object".
tl::expected<base::Json, KernelError> read_doc(const std::filesystem::path& path);

// Adds (or, with force, replaces in place) the entry `name` in the target
// file. When the target does not exist its content is taken from the fallback
// file, if given and present; the fallback itself is never written. Returns
// whether an entry of that name was replaced.
tl::expected<bool, KernelError> add_mcp_server(const std::filesystem::path& target,
                                               const std::optional<std::filesystem::path>& fallback,
                                               std::string_view name, const TransportSpec& spec,
                                               bool force);

// Removes the entry; the entry that stood last takes its place. Returns false,
// writing nothing, when the file or the name is absent.
tl::expected<bool, KernelError> remove_mcp_server(const std::filesystem::path& target,
                                                  std::string_view name);

// The entry's value as stored (any JSON type), or nullopt when the file or
// the name is absent.
tl::expected<std::optional<base::Json>, KernelError> get_mcp_server(
    const std::filesystem::path& target, std::string_view name);

// Deletes mcp_manifest_cache.json in the agent home; failures are ignored.
void clear_manifest_cache(const std::filesystem::path& agent_home);

}  // namespace kavrik
