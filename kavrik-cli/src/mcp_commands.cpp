/*
 * Adds, lists, shows and removes MCP server entries in two configuration files, one for the user
 * and one for the project. run_mcp_command finds the working directory, builds the pair of base
 * paths from which either file's path is derived, and hands over to one handler per action.
 * Reading and editing the files is left to the kavrik_tools calls; the handlers check options,
 * choose the scope and word the result. After a successful add or remove the manifest cache under
 * the agent home is cleared.
 */
#include "kavrik_cli/mcp_commands.h"

#include <array>
#include <optional>

#include <base/json.h>
#include <fmt/format.h>

#include <kavrik_conversation/errors/text_rules.h>
#include <kavrik_conversation/text/unicode_space.h>
#include <kavrik_tools/mcp/mcp_edit.h>
#include <kavrik_tools/mcp/mcp_files.h>

namespace kavrik::cli {
namespace {

namespace fs = std::filesystem;

// The order here is the order of output: user entries come before project entries in both the list
// and the single-server view.
constexpr std::array<McpScope, 2> kScopes = {McpScope::User, McpScope::Project};

std::string_view scope_word(McpScope scope) {
  return scope == McpScope::Project ? "project" : "user";
}

// The grammar admits only "user" and "project".
McpScope scope_named(std::string_view word) {
  return word == "project" ? McpScope::Project : McpScope::User;
}

// The cause list stays empty, so the whole failure has to be told in the one message.
CommandError mcp_failure(std::string message) { return CommandError{std::move(message), {}}; }
// The file edits' refusals and the files' own faults are reported as they
// are worded, without the kind of error before them.
CommandError mcp_failure(const KernelError& error) {
  if (const auto* config = error.get_if<KernelError::Config>()) return mcp_failure(config->text);
  return mcp_failure(error.text());
}

// The paths of one run: the agent home and the working directory.
struct Places {
  fs::path home;
  fs::path workdir;
  fs::path file(McpScope scope) const { return mcp_config_path(scope, home, workdir); }
};

// Checks the options against the transport before anything touches a file. Any transport word
// other than "http" is handled as stdio.
tl::expected<TransportSpec, CommandError> transport_of(const McpAdd& add) {
  if (add.transport == "http") {
    if (add.command.size() != 1)
      return tl::unexpected(mcp_failure("--transport http takes one URL after the name"));
    if (!add.env.empty()) {
      return tl::unexpected(
          mcp_failure("--env is for stdio servers; an http server takes --header"));
    }
    auto headers = collect_option_pairs(add.header, ':', "--header");
    if (!headers) return tl::unexpected(headers.error());
    return HttpTransport{add.command.front(), std::move(*headers)};
  }
  if (!add.header.empty()) {
    return tl::unexpected(mcp_failure("--header is for http servers; a stdio server takes --env"));
  }
  auto env = collect_option_pairs(add.env, '=', "--env");
  if (!env) return tl::unexpected(env.error());
  // The first word is the program and the rest are its arguments: npx, -y, server gives the
  // command "npx" with the arguments "-y" and "server". The command must hold at least one word
  // here.
  std::vector<std::string> args(add.command.begin() + 1, add.command.end());
  return StdioTransport{add.command.front(), std::move(args), std::move(*env)};
}

tl::expected<void, CommandError> add_server(const McpAdd& add, const McpCommandSetup& setup,
                                            const Places& places, std::ostream& out) {
  const McpScope scope = scope_named(add.scope);
  auto spec = transport_of(add);
  if (!spec) return tl::unexpected(spec.error());
  const fs::path path = places.file(scope);
  std::optional<fs::path> seed;
  // A seed path goes along for the user scope alone; the project scope passes none.
  if (scope == McpScope::User) seed = setup.program_folder / kMcpUserFile;
  auto replaced = add_mcp_server(path, seed, add.name, *spec, add.force);
  if (!replaced) return tl::unexpected(mcp_failure(replaced.error()));
  // Reached after the edit has succeeded, so a refused add leaves the cache as it was.
  clear_manifest_cache(places.home);
  out << fmt::format("{} MCP server {} ({} scope) in {}\n", *replaced ? "Replaced" : "Added",
                     add.name, scope_word(scope), path.string());
  return {};
}

// A url wins over a command when an entry has both. Arguments are joined with single spaces and no
// quoting, so the text is for reading: the arguments "-y" and "a b" show as "-y a b".
std::string entry_description(const ServerConfig& entry) {
  if (entry.url) return *entry.url + " (http)";
  if (!entry.command) return "(no command or url)";
  std::string text = *entry.command;
  for (const std::string& arg : entry.args) text += " " + arg;
  return text;
}

// Each file's section is written as soon as it is parsed, so a fault in the project file is
// returned after the user section has already gone out.
tl::expected<void, CommandError> list_servers(const Places& places, std::ostream& out) {
  bool any = false;
  for (const McpScope scope : kScopes) {
    const fs::path path = places.file(scope);
    auto servers = parse_mcp_config(path);
    if (!servers) return tl::unexpected(mcp_failure(servers.error()));
    if (servers->empty()) continue;
    any = true;
    out << fmt::format("{} ({}):\n", scope_word(scope), path.string());
    for (const auto& [name, entry] : *servers) {
      out << fmt::format("  {}: {}\n", name, entry_description(entry));
    }
  }
  if (!any) {
    out << "No MCP servers configured. Add one with `kavrik mcp add <name> -- <command> "
           "[args\u2026]`.\n";
  }
  return {};
}

CommandError no_server_named(std::string_view name) {
  return mcp_failure(fmt::format("no MCP server named {} (see `kavrik mcp list`)",
                                 kavrik::detail::quote_text(name)));
}

// Looks in both files before printing, so a fault in either one gives an error and no partial
// output. A name present in both is shown twice, once per scope.
tl::expected<void, CommandError> get_server(const McpGet& get, const Places& places,
                                            std::ostream& out) {
  std::vector<std::pair<McpScope, base::Json>> found;
  for (const McpScope scope : kScopes) {
    auto entry = get_mcp_server(places.file(scope), get.name);
    if (!entry) return tl::unexpected(mcp_failure(entry.error()));
    // The outer layer is success or failure, the inner one whether the name was found; hence the
    // double dereference.
    if (*entry) found.emplace_back(scope, std::move(**entry));
  }
  if (found.empty()) return tl::unexpected(no_server_named(get.name));
  for (const auto& [scope, entry] : found) {
    out << fmt::format("{} ({} scope, {}):\n{}\n", get.name, scope_word(scope),
                       places.file(scope).string(), base::dumpPretty(entry, 2));
  }
  return {};
}

// The file that holds the name when no scope was given; an unreadable file
// holds nothing.
tl::expected<McpScope, CommandError> scope_holding(std::string_view name, const Places& places) {
  // A read failure is passed over here, unlike in get_server: if the user file cannot be read and
  // the project file has the name, the answer is the project scope. With no match in either, the
  // caller gets the "no MCP server" message.
  std::vector<McpScope> holding;
  for (const McpScope scope : kScopes) {
    auto entry = get_mcp_server(places.file(scope), name);
    if (entry && *entry) holding.push_back(scope);
  }
  if (holding.empty()) return tl::unexpected(no_server_named(name));
  if (holding.size() > 1) {
    return tl::unexpected(mcp_failure(fmt::format(
        "{} is in both the user and the project file; pass --scope user or --scope project",
        kavrik::detail::quote_text(name))));
  }
  return holding.front();
}

tl::expected<void, CommandError> remove_server(const McpRemove& remove, const Places& places,
                                               std::ostream& out) {
  // An explicit scope skips the search, which is how a name held by both files can be removed from
  // one of them.
  tl::expected<McpScope, CommandError> scope =
      remove.scope ? tl::expected<McpScope, CommandError>(scope_named(*remove.scope))
                   : scope_holding(remove.name, places);
  if (!scope) return tl::unexpected(scope.error());
  const fs::path path = places.file(*scope);
  auto removed = remove_mcp_server(path, remove.name);
  if (!removed) return tl::unexpected(mcp_failure(removed.error()));
  // An explicit scope was not checked for the name beforehand, so this is where its absence shows;
  // the message gives the file that was searched.
  if (!*removed) {
    return tl::unexpected(mcp_failure(fmt::format(
        "no MCP server named {} in {}", kavrik::detail::quote_text(remove.name), path.string())));
  }
  clear_manifest_cache(places.home);
  out << fmt::format("Removed MCP server {} from {}\n", remove.name, path.string());
  return {};
}

}  // namespace

// Splits at the first separator and trims both sides, so "A=b=c" gives "A" and "b=c", and "Accept:
// text/plain" gives "Accept" and "text/plain". An empty value is accepted, as in "A="; a missing
// separator or a blank key is an error that quotes the whole option value.
tl::expected<std::pair<std::string, std::string>, CommandError> split_option_pair(
    std::string_view value, char separator, std::string_view option) {
  const std::string_view form = separator == '=' ? "KEY=VALUE" : "\"Name: value\"";
  const auto malformed = [&] {
    return tl::unexpected(mcp_failure(
        fmt::format("{} {}: expected {}", option, kavrik::detail::quote_text(value), form)));
  };
  const std::size_t at = value.find(separator);
  if (at == std::string_view::npos) return malformed();
  const std::string_view key = trim_space(value.substr(0, at));
  if (key.empty()) return malformed();
  return std::pair{std::string(key), std::string(trim_space(value.substr(at + 1)))};
}

tl::expected<std::map<std::string, std::string>, CommandError> collect_option_pairs(
    const std::vector<std::string>& values, char separator, std::string_view option) {
  std::map<std::string, std::string> pairs;
  for (const std::string& value : values) {
    auto pair = split_option_pair(value, separator, option);
    if (!pair) return tl::unexpected(pair.error());
    // A repeated key keeps its last value: A=1 then A=2 leaves A=2. Keys are compared exactly, so
    // "Accept" and "accept" stay two entries.
    pairs.insert_or_assign(std::move(pair->first), std::move(pair->second));
  }
  return pairs;
}

// The working directory is needed for every action, even one on the user file, so failing to get
// it ends the command first.
tl::expected<void, CommandError> run_mcp_command(const McpCommand& command,
                                                 const McpCommandSetup& setup, std::ostream& out) {
  const auto workdir = setup.working_directory();
  if (!workdir) return tl::unexpected(mcp_failure(workdir.error().message()));
  const Places places{setup.agent_home, *workdir};
  if (const auto* add = std::get_if<McpAdd>(&command)) return add_server(*add, setup, places, out);
  if (std::holds_alternative<McpList>(command)) return list_servers(places, out);
  if (const auto* get = std::get_if<McpGet>(&command)) return get_server(*get, places, out);
  // The last alternative is taken without a test. A new action needs its own branch above, or
  // std::get throws here.
  return remove_server(std::get<McpRemove>(command), places, out);
}

}  // namespace kavrik::cli
