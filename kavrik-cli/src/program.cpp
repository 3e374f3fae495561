/*
 * Runs one command line from parsing to exit status. run_program writes the parser's output, loads
 * config.json, lays the global options over it and passes the result to run_subcommand, which
 * treats acp, run and chat apart from the other subcommands. Handlers return a CommandError rather
 * than printing it, and exit_status_of turns that into the error report and status 1. Streams,
 * environment access and the optional callbacks all arrive through the ProgramContext.
 */
#include "kavrik_cli/program.h"

#include "kavrik_cli/acp_command.h"
#include "kavrik_cli/agent_commands.h"
#include "kavrik_cli/decide_command.h"
#include "kavrik_cli/doctor_command.h"
#include "kavrik_cli/listing_commands.h"
#include "kavrik_cli/mcp_commands.h"
#include "kavrik_cli/plan_command.h"
#include "kavrik_cli/serve_command.h"
#include "kavrik_cli/tool_command.h"
#include "kavrik_cli/voice_command.h"

#include <base/text.h>
#include <fmt/format.h>

#include <kavrik_agent/agent/agent_setup.h>
#include <kavrik_conversation/config/agent_home.h>
#include <kavrik_conversation/config/ollama_base_url.h>
#include <kavrik_conversation/errors/kernel_error.h>
#include <kavrik_tools/skills/builtin_skills.h>

namespace kavrik::cli {
namespace {

constexpr int kErrorStatus = 1;

// The error report: the outermost message first, then each cause.
void report_error(std::ostream& err, std::string_view message,
                  const std::vector<std::string>& causes) {
  // Causes are numbered from 0. A failed model request reads "Error: GET /api/tags", a blank line,
  // "Caused by:" and then "    0: " with the failure's text.
  err << "Error: " << message << '\n';
  if (causes.empty()) return;
  err << "\nCaused by:\n";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    err << fmt::format("    {}: {}\n", i, causes[i]);
  }
}

// Surrounding space and ASCII case are ignored, so " OLLAMA " is compared as "ollama". An
// unmatched word gives no backend and no error.
std::optional<Backend> backend_named(std::string_view word) {
  const std::string lower = base::asciiLower(base::trim(word));
  for (const Backend backend : {Backend::Ollama, Backend::LmStudio, Backend::OpenAi}) {
    if (to_word(backend) == lower) return backend;
  }
  return std::nullopt;
}

int exit_status_of(const tl::expected<void, CommandError>& done, const ProgramContext& context) {
  if (done) return 0;
  report_error(context.err, done.error().message, done.error().causes);
  return kErrorStatus;
}

// The subcommands that run no Ctrl-C watcher.
tl::expected<void, CommandError> run_plain_subcommand(const Cli& cli, const Config& config,
                                                      const ProgramContext& context) {
  if (std::holds_alternative<ModelsCommand>(cli.command)) {
    return list_models_command(context.env, config, context.out);
  }
  if (const auto* skills = std::get_if<SkillsCommand>(&cli.command)) {
    list_skills_command(skills->workdir, agent_home_dir(context.env), program_folder(),
                        builtin_skills(), context.env, context.out);
    return {};
  }
  if (const auto* tools = std::get_if<ToolsCommand>(&cli.command)) {
    return print_tool_schemas(tools->enable, context.out);
  }
  if (std::holds_alternative<DoctorCommand>(cli.command)) {
    DoctorSetup setup{context.env, agent_home_dir(context.env), program_folder()};
    setup.builtin_skills = builtin_skills();
    return run_doctor(config, setup, context.out);
  }
  if (const auto* mcp = std::get_if<McpCommandArgs>(&cli.command)) {
    return run_mcp_command(mcp->action, {agent_home_dir(context.env), program_folder()},
                           context.out);
  }
  if (const auto* decide = std::get_if<DecideCommand>(&cli.command)) {
    std::optional<std::string> file;
    if (decide->file) file = decide->file->string();
    return run_decide_command(ollama_base_url(context.env, config.ollama_host), file, decide->model,
                              decide->timeout_ms, context.in, context.out);
  }
  if (std::holds_alternative<PlanCommand>(cli.command)) {
    plan_command(config, context.env, context.out);
    return {};
  }
  if (const auto* voice = std::get_if<VoiceCommand>(&cli.command)) {
    return transcribe_command(*voice, config, context.env, context.out, context.err);
  }
  if (const auto* tool = std::get_if<ToolCommand>(&cli.command)) {
    return run_tool_command(*tool, config, context.env, context.out);
  }
  if (const auto* serve = std::get_if<ServeCommand>(&cli.command)) {
    return run_serve_command(*serve, config, context);
  }
  // run and chat end up here when the context has no run_turn, as does any subcommand without a
  // branch above.
  return tl::unexpected(CommandError{
      fmt::format("`kavrik {}` is not available in this build yet", command_name(cli.command)),
      {}});
}

int run_subcommand(const Cli& cli, const Config& config, const ProgramContext& context) {
  // `acp` takes its stop signals itself, SIGINT included.
  if (const auto* acp = std::get_if<AcpCommand>(&cli.command)) {
    return exit_status_of(run_acp_command(*acp, config, context), context);
  }
  // Without run_turn neither command can take a turn, so both fall through to the "not available"
  // error.
  if (context.run_turn) {
    if (const auto* run = std::get_if<RunCommand>(&cli.command)) {
      return exit_status_of(run_command(*run, config, context), context);
    }
    if (const auto* chat = std::get_if<ChatCommand>(&cli.command)) {
      return exit_status_of(run_chat(*chat, config, context), context);
    }
  }
  // Called after acp, run and chat have returned, so it applies just to the subcommands that have
  // no watcher of their own. It must come before the subcommand starts, or Ctrl-C would not be
  // restored while that runs.
  if (context.restore_interrupts) context.restore_interrupts();
  return exit_status_of(run_plain_subcommand(cli, config, context), context);
}

}  // namespace

// The given filter is appended to the default, so "kavrik=debug" becomes "warn,kavrik=debug". An
// absent value or one that is not valid UTF-8 leaves plain "warn".
std::string log_filter_for(const std::optional<std::string>& value) {
  if (!value || !base::isValidUtf8(*value)) return "warn";
  return "warn," + *value;
}

// Overwrites these three fields even when an option was not given, so values already in the loaded
// config do not survive. An unknown backend word has the same effect as none.
Config apply_global_options(Config config, const Cli& cli) {
  config.backend_override = cli.backend ? backend_named(*cli.backend) : std::nullopt;
  config.base_url_override = cli.base_url;
  config.no_start_engine = cli.no_start_engine;
  return config;
}

int run_program(const std::vector<std::string>& args, const ProgramContext& context) {
  const ParseResult parsed = parse_command_line(args);
  // Written before the check below, so the parser's text still appears when there is no command to
  // run and its own exit status is returned.
  context.out << parsed.out;
  context.err << parsed.err;
  if (!parsed.cli) return parsed.exit_status;
  const Cli& cli = *parsed.cli;

  const auto config_path = agent_home_dir(context.env) / "config.json";
  auto loaded = load_config(config_path);
  if (!loaded) {
    report_error(context.err, "loading config.json", {loaded.error().text()});
    return kErrorStatus;
  }
  const Config config = apply_global_options(std::move(*loaded), cli);
  // Set after config.json was loaded and before the subcommand runs, so the option cannot change
  // which config.json is read.
  if (cli.user_home) context.set_env("KAVRIK_USER_HOME", cli.user_home->string());
  return run_subcommand(cli, config, context);
}

}  // namespace kavrik::cli
