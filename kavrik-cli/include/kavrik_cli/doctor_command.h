#pragma once
// `kavrik doctor`: one aligned report of the local set-up on standard
// output: the version, the agent home and its config.json, the offline
// switch, the engine in use and a probe of a local OpenAI-compatible
// engine, the Ollama server's version and models, a test question to the
// decision model, the number of skills, and every configured MCP server
// with the tools it lists. Each check reports its own failure in its line;
// only a working directory that cannot be determined ends the report early.
//
// The MCP servers of a project's .mcp.json are counted and started only
// when AGENT_PROJECT_MCP is a yes word, as for the agent itself: a checkout
// cannot make the doctor run its commands.
//
// Threading: runs on the calling thread and blocks it for each check; the
// MCP servers are listed on threads of their own, all at once (up to eight
// together), each abandoned with its process group killed after the probe
// limit.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <kavrik_conversation/config/config.h>
#include <kavrik_conversation/ollama/ollama_api.h>
#include <kavrik_conversation/text/env_lookup.h>
#include <kavrik_tools/mcp/manifest_types.h>
#include <kavrik_tools/mcp/mcp_files.h>
#include <kavrik_tools/tool_base/skill.h>
#include <tl/expected.hpp>

#include "kavrik_cli/command_error.h"

namespace kavrik::cli {

// The working directory, or the system's error for it.
using WorkingDirectory = std::function<tl::expected<std::filesystem::path, std::error_code>()>;

// The process's current directory.
tl::expected<std::filesystem::path, std::error_code> current_working_directory();

struct DoctorSetup {
  EnvLookup env;
  std::filesystem::path agent_home;
  // The folder of the running program (skills and a seed mcp.json).
  std::filesystem::path program_folder;
  WorkingDirectory working_directory = current_working_directory;
  std::vector<Skill> builtin_skills;
  // How long one MCP server may take to be started and listed.
  std::chrono::milliseconds mcp_probe_limit{10000};
};

// Prints the report; fails only when the working directory cannot be
// determined (before the skills line, and again before the MCP lines), with
// the lines before it already written.
tl::expected<void, CommandError> run_doctor(const Config& config, const DoctorSetup& setup,
                                            std::ostream& out);

// One model line: "  {name:<38} {size:>8}  {capability}", the name padded
// by characters, the size in GiB with one decimal and " GB" (empty for 0).
std::string doctor_model_line(const std::string& name, std::uint64_t size,
                              std::string_view capability);

// The name a model is shown under: the first key of `models` (in key
// order) whose tag is `tag`, else the tag.
std::string model_display_name(const std::map<std::string, std::string>& models,
                               const std::string& tag);

// One MCP server line: "  {name:<20} {transport}  {count} tools: …", the
// first eight tool names, " (+N more)" beyond them, and the categories of
// the entry and of its tools that name no tool category.
std::string doctor_server_line(const std::string& name, const ServerConfig& entry,
                               const ServerManifest* tools);

// The category words of the entry and of its per-tool settings that no
// tool category answers to, sorted and without repeats.
std::vector<std::string> unrouted_categories(const ServerConfig& entry);

}  // namespace kavrik::cli
