#pragma once
// kavrik's command line as a typed record: the four global options and the
// one subcommand that was named, with its arguments (Cli, CliCommand), and
// the parse that produces it from the process arguments. Help, version and
// usage errors do not produce a record: the parse says what to print where
// and with which exit status.
//
// Threading: plain values and pure functions, safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavrik::cli {

inline constexpr std::string_view kProgramName = "kavrik";
inline constexpr std::string_view kProgramVersion = "0.5.2";

struct RunCommand {
  std::string model;
  std::filesystem::path taskfile;
  std::filesystem::path workdir;
  std::optional<std::string> session;
  bool new_session = false;
  bool append = false;
  std::optional<std::string> time_budget;
  std::string policy = "unattended";
  friend bool operator==(const RunCommand&, const RunCommand&) = default;
};

struct ChatCommand {
  std::string model;
  std::filesystem::path workdir;
  std::optional<std::string> session;
  std::optional<std::string> time_budget;
  friend bool operator==(const ChatCommand&, const ChatCommand&) = default;
};

struct ModelsCommand {
  friend bool operator==(const ModelsCommand&, const ModelsCommand&) = default;
};

struct SkillsCommand {
  std::filesystem::path workdir = ".";
  friend bool operator==(const SkillsCommand&, const SkillsCommand&) = default;
};

struct ToolsCommand {
  std::vector<std::string> enable;
  friend bool operator==(const ToolsCommand&, const ToolsCommand&) = default;
};

struct DoctorCommand {
  friend bool operator==(const DoctorCommand&, const DoctorCommand&) = default;
};

// The nested actions of `mcp`.
struct McpAdd {
  std::string scope = "user";
  std::string transport = "stdio";
  std::vector<std::string> env;
  std::vector<std::string> header;
  bool force = false;
  std::string name;
  // The command and its arguments, or the URL; one word at least.
  std::vector<std::string> command;
  friend bool operator==(const McpAdd&, const McpAdd&) = default;
};
struct McpList {
  friend bool operator==(const McpList&, const McpList&) = default;
};
struct McpGet {
  std::string name;
  friend bool operator==(const McpGet&, const McpGet&) = default;
};
struct McpRemove {
  std::optional<std::string> scope;
  std::string name;
  friend bool operator==(const McpRemove&, const McpRemove&) = default;
};
using McpCommand = std::variant<McpAdd, McpList, McpGet, McpRemove>;

struct McpCommandArgs {
  McpCommand action;
  friend bool operator==(const McpCommandArgs&, const McpCommandArgs&) = default;
};

struct PlanCommand {
  friend bool operator==(const PlanCommand&, const PlanCommand&) = default;
};

struct VoiceCommand {
  std::filesystem::path wav;
  std::string lang = "en";
  std::optional<std::string> model;
  friend bool operator==(const VoiceCommand&, const VoiceCommand&) = default;
};

struct AcpCommand {
  std::optional<std::string> model;
  std::optional<std::uint32_t> ctx;
  std::string policy = "coding";
  std::optional<std::string> host_tools;
  friend bool operator==(const AcpCommand&, const AcpCommand&) = default;
};

struct ServeCommand {
  std::uint16_t port = 8765;
  std::optional<std::filesystem::path> workdir;
  friend bool operator==(const ServeCommand&, const ServeCommand&) = default;
};

struct DecideCommand {
  std::optional<std::filesystem::path> file;
  std::optional<std::string> model;
  std::uint64_t timeout_ms = 5000;
  friend bool operator==(const DecideCommand&, const DecideCommand&) = default;
};

struct ToolCommand {
  std::string name;
  std::string args = "{}";
  std::filesystem::path workdir = ".";
  friend bool operator==(const ToolCommand&, const ToolCommand&) = default;
};

// One variant per subcommand, in the order of the help.
using CliCommand = std::variant<RunCommand, ChatCommand, ModelsCommand, SkillsCommand, ToolsCommand,
                                DoctorCommand, McpCommandArgs, PlanCommand, VoiceCommand,
                                AcpCommand, ServeCommand, DecideCommand, ToolCommand>;

// The subcommand's name: "run", "chat", … "tool".
std::string_view command_name(const CliCommand& command);

struct Cli {
  // "ollama", "lmstudio" or "openai".
  std::optional<std::string> backend;
  std::optional<std::string> base_url;
  bool no_start_engine = false;
  std::optional<std::filesystem::path> user_home;
  CliCommand command;
  friend bool operator==(const Cli&, const Cli&) = default;
};

// The result of parsing: a record, or what to print and the exit status
// (0 for help and version on standard output, 2 for usage errors on
// standard error).
struct ParseResult {
  std::optional<Cli> cli;
  std::string out;
  std::string err;
  int exit_status = 0;
};

// Parses the process arguments (the first is the program path).
ParseResult parse_command_line(const std::vector<std::string>& args);

// True when the arguments ask for the version at the top level; checked
// before anything else is set up, so that `--version` costs nothing.
bool asks_for_version(const std::vector<std::string>& args);

}  // namespace kavrik::cli
