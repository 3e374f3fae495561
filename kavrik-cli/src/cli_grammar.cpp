/*
 * Defines kavrik's command line in CLI11 and turns a successful parse into a Cli record. The
 * Grammar constructor binds options and positionals to the members of one Values object, so a
 * parse writes there, and command_line() later reads them back through the option pointers and
 * each subcommand's parsed() state. normalize_mcp_add works on the raw words before the parse, so
 * that CLI11 does not take the options of a server's command for its own. Numbers stay text until
 * the record is built, with their form checked during the parse. command_line() is meaningful only
 * after a parse that succeeded.
 */
#include "cli_grammar.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include <base/text.h>

namespace kavrik::cli::detail {
namespace {

// The server names here repeat the IsMember list in define_globals; a name added to one has to be
// added to the other, or the help and the check disagree.
constexpr const char* kBackendHelp =
    "Model server: `ollama`, `lmstudio` (`local_backend.base_url` in config.json, else "
    "http://127.0.0.1:1234/v1) or `openai` (needs `local_backend.base_url`). Over the config's "
    "`backend` and `local_backend.type`, and over an enabled cloud provider";
constexpr const char* kBaseUrlHelp =
    "The engine's URL for `--backend lmstudio|openai` (the server's /v1 URL), over "
    "`local_backend.base_url`; config.json is not written. Ollama's is `OLLAMA_HOST`";
constexpr const char* kNoStartEngineHelp =
    "The engine is someone else's: never start or restart Ollama, and end a turn at once when "
    "the engine cannot be reached. For a host app that owns the model server";
constexpr const char* kUserHomeHelp =
    "The user's home as the prompt names it (`KAVRIK_USER_HOME`), instead of `HOME`: for a host "
    "app that starts kavrik with a home of its own, such as a sandbox's or a service account's";

// Shared by the MODEL positional of run and chat; acp and decide word their model options
// differently because those are optional.
constexpr const char* kModelHelp =
    "Model tag (or a display name from `config.json` `models`), e.g. `qwen3:8b`";

// Reads the whole text as a base-10 T, or gives nullopt. For uint16_t, "8080" gives 8080, "80x"
// stops at the x and "70000" is out of range, so the last two give nullopt. from_chars skips no
// spaces and takes no plus sign, so " 80" and "+80" fail too.
template <typename T>
std::optional<T> decimal_value(const std::string& text) {
  T value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Each test catches a different failure: an overflow shows only in the error code, while
  // trailing characters show only in the stop position.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A decimal integer in the range of T: no sign, no other base.
template <typename T>
CLI::Validator decimal_range(const char* kind) {
  // The lambda keeps the bare pointer, so kind must outlive the validator; the callers pass string
  // literals.
  return CLI::Validator(
      [kind](std::string& text) -> std::string {
        // An empty result is how CLI11 is told that the value is valid. The first character must
        // be a digit, which would refuse "-5" even for a signed T.
        if (!text.empty() && base::isAsciiDigit(text.front()) && decimal_value<T>(text)) return {};
        // With T uint16_t and kind UINT16, "70000" gives "Value 70000 is not an UINT16 (0 to
        // 65535)".
        return "Value " + text + " is not an " + kind + " (0 to " +
               std::to_string(std::numeric_limits<T>::max()) + ")";
      },
      kind);
}

// Makes a second use of the option a parse error instead of letting one value win silently. It
// hands the same pointer back, so it can wrap a definition in place. The repeatable list options
// (--enable, --env, --header) must stay outside it.
CLI::Option* once(CLI::Option* option) {
  return option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// Tells an option that was passed from one that was left out by its count, not by the string,
// which holds its initial value in the second case. Valid only after the parse.
std::optional<std::string> given(const CLI::Option* option, const std::string& value) {
  if (option->count() == 0) return std::nullopt;
  return value;
}

// ValidationError derives from CLI::ParseError, so a caller handles bad text the same way as any
// other bad command line.
void require_utf8(const std::string& value) {
  if (!base::isValidUtf8(value)) throw CLI::ValidationError("a value is not valid UTF-8");
}

// The words that take the next word along with them while normalize_mcp_add scans. The list has to
// follow the options in define_mcp: an option missing here would, before the name, have its value
// taken for the server's name, and after the name it would start the command.
bool is_add_option_taking_value(std::string_view word) {
  return word == "-s" || word == "--scope" || word == "-t" || word == "--transport" ||
         word == "-e" || word == "--env" || word == "-H" || word == "--header" ||
         is_global_option_taking_value(word);
}

// Words that stand alone, including the global flag and help, which stay options even after the
// server's name.
bool is_add_flag(std::string_view word) {
  return word == "--force" || word == "--no-start-engine" || word == "-h" || word == "--help";
}

// The joined form, such as --env=KEY=VALUE, carries its value in the same word, so the scan moves
// one word and not two. Only long names with the equals sign are matched.
bool is_add_option_with_value_attached(std::string_view word) {
  for (std::string_view name : {"--scope=", "--transport=", "--env=", "--header=", "--backend=",
                                "--base-url=", "--user-home="}) {
    if (word.starts_with(name)) return true;
  }
  return false;
}

}  // namespace

// Used by both scans of normalize_mcp_add. Before the subcommand it makes the scan step over the
// value, so that in `--user-home mcp run` the word mcp is not read as the subcommand.
bool is_global_option_taking_value(std::string_view word) {
  return word == "--backend" || word == "--base-url" || word == "--user-home";
}

// Works in two scans: the first finds `mcp add` among the global options, the second sorts the
// words after it. {kavrik, mcp, add, brindle, node, --port, 1} becomes {kavrik, mcp, add, brindle,
// --, node, --port, 1}, so --port reaches the server's command. Any other command line comes back
// unchanged.
std::vector<std::string> normalize_mcp_add(std::vector<std::string> args) {
  // Word 0 is the program's own name and is not looked at.
  std::size_t index = 1;
  bool saw_mcp = false;
  std::optional<std::size_t> add_at;
  while (index < args.size() && !add_at) {
    const std::string& word = args[index];
    if (is_global_option_taking_value(word)) {
      // This may step past the end when the value is missing; the loop then ends without an add
      // and the words are returned as they came.
      index += 2;
      continue;
    }
    // Flags and joined values such as --backend=openai are one word. An unknown option is stepped
    // over too and left for the parser to judge.
    if (word.starts_with("-")) {
      ++index;
      continue;
    }
    if (!saw_mcp) {
      // The first plain word is the subcommand, so anything but mcp means there is nothing to
      // rewrite.
      if (word != "mcp") return args;
      saw_mcp = true;
    } else if (word == "add") {
      // The loop condition ends the scan after this pass, but the increment below still runs,
      // leaving index on the word after add.
      add_at = index;
    } else {
      return args;
    }
    ++index;
  }
  if (!add_at) return args;
  // Copies everything up to and including add, global options in front of it too.
  std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(index));
  bool have_name = false;
  while (index < args.size()) {
    const std::string& word = args[index];
    // A separator the user typed is dropped here, because one is written below in every case;
    // keeping both would make the second one a word of the command.
    if (word == "--") {
      ++index;
      break;
    }
    if (is_add_option_taking_value(word)) {
      out.push_back(word);
      // An option that is the last word goes out without a value, which leaves the complaint to
      // the parser.
      if (index + 1 < args.size()) out.push_back(args[index + 1]);
      // The cap keeps index no larger than the size, which the iterator arithmetic at the end
      // relies on.
      index = std::min(index + 2, args.size());
      continue;
    }
    if (is_add_flag(word) || is_add_option_with_value_attached(word)) {
      out.push_back(word);
      ++index;
      continue;
    }
    // Past the name, any other word (an unknown option too) starts the command.
    if (have_name) break;
    // Before the name an unknown option stays an option, for the parser to refuse.
    if (!word.starts_with("-")) have_name = true;
    out.push_back(word);
    ++index;
  }
  // Reached without a name when the separator came first: `mcp add -- brindle node` takes brindle
  // as the name and leaves node as the command.
  if (!have_name && index < args.size()) out.push_back(args[index++]);
  out.push_back("--");
  // With no words left the output ends in the separator, and the parser finds the required COMMAND
  // missing.
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(index), args.end());
  return out;
}

// The variables CLI11 writes into. The options hold references to these members, so the object
// must stay at one address for as long as the app can parse. A setting that may be absent is a
// plain string here with its option pointer beside it; given() joins the two into an optional.
struct Grammar::Values {
  std::string backend, base_url, user_home;
  bool no_start_engine = false;
  // The option and subcommand pointers are borrowed from the CLI::App, which owns them. They are
  // null until the define functions have run, and the readers do not test for null.
  CLI::Option *backend_opt = nullptr, *base_url_opt = nullptr, *user_home_opt = nullptr;

  CLI::App *run = nullptr, *chat = nullptr, *models = nullptr, *skills = nullptr, *tools = nullptr,
           *doctor = nullptr, *mcp = nullptr, *plan = nullptr, *voice = nullptr, *acp = nullptr,
           *serve = nullptr, *decide = nullptr, *tool = nullptr;
  CLI::App *mcp_add = nullptr, *mcp_list = nullptr, *mcp_get = nullptr, *mcp_remove = nullptr;

  // The *_args members are bound field by field and then copied into the record; their initial
  // values serve as the defaults.
  RunCommand run_args;
  std::string run_session, run_budget;
  CLI::Option *run_session_opt = nullptr, *run_budget_opt = nullptr;
  ChatCommand chat_args;
  std::string chat_session, chat_budget;
  CLI::Option *chat_session_opt = nullptr, *chat_budget_opt = nullptr;
  SkillsCommand skills_args;
  ToolsCommand tools_args;
  VoiceCommand voice_args;
  std::string voice_model;
  CLI::Option* voice_model_opt = nullptr;
  AcpCommand acp_args;
  // The context size is held as text so that decimal_range, and not CLI11's own number conversion,
  // decides which forms are accepted.
  std::string acp_model, acp_ctx, acp_host_tools;
  CLI::Option *acp_model_opt = nullptr, *acp_ctx_opt = nullptr, *acp_host_tools_opt = nullptr;
  // The default is text as well: it is what the help shows and what is converted when no PORT is
  // given.
  std::string serve_port = "8765", serve_workdir;
  CLI::Option* serve_workdir_opt = nullptr;
  std::string decide_file, decide_model, decide_timeout = "5000";
  CLI::Option *decide_file_opt = nullptr, *decide_model_opt = nullptr;
  ToolCommand tool_args;
  McpAdd add_args;
  McpGet get_args;
  McpRemove remove_args;
  std::string remove_scope;
  CLI::Option* remove_scope_opt = nullptr;
};

namespace {

// With fallthrough, an option the subcommand does not know is tried on its parent, so `kavrik chat
// --backend openai ...` works as well as the option in front of chat. For `mcp add` it climbs two
// levels.
CLI::App* subcommand(CLI::App& parent, const char* name, const char* about) {
  CLI::App* command = parent.add_subcommand(name, about);
  command->fallthrough();
  return command;
}

// The options every subcommand shares. They are defined on the root app and reached from the
// subcommands through fallthrough.
void define_globals(CLI::App& app, Grammar::Values& v) {
  v.backend_opt = once(app.add_option("--backend", v.backend, kBackendHelp)
                           ->type_name("BACKEND")
                           ->check(CLI::IsMember({"ollama", "lmstudio", "openai"})));
  // This value name survives because name_option_values has base-url among its exceptions; a new
  // option with its own value name needs an entry there too.
  v.base_url_opt = once(app.add_option("--base-url", v.base_url, kBaseUrlHelp))->type_name("URL");
  once(app.add_flag("--no-start-engine", v.no_start_engine, kNoStartEngineHelp));
  v.user_home_opt =
      once(app.add_option("--user-home", v.user_home, kUserHomeHelp))->type_name("PATH");
}

// Positionals are filled in the order they are added, so the order MODEL, TASKFILE, WORKDIR is
// part of the command's syntax.
void define_run(CLI::App& app, Grammar::Values& v) {
  v.run = subcommand(
      app, "run", "Run a task file to completion (resumes a checkpoint in the workdir by default)");
  v.run->add_option("MODEL", v.run_args.model, kModelHelp)->required();
  v.run->add_option("TASKFILE", v.run_args.taskfile, "The task to run: a text file")->required();
  v.run
      ->add_option("WORKDIR", v.run_args.workdir,
                   "Workspace the agent works in and keeps its checkpoint in (created)")
      ->required();
  // Bound to a separate string, since the record must tell "no session" from a session that was
  // named.
  v.run_session_opt = once(
      v.run->add_option("--session", v.run_session, "Session name under `~/.quillet/sessions`"));
  once(v.run->add_flag("--new", v.run_args.new_session,
                       "Start fresh: discard the checkpoint and the elapsed-time sidecar"));
  once(v.run->add_flag("--append", v.run_args.append,
                       "Continue the conversation: append the task to the saved "
                       "session/checkpoint"));
  v.run_budget_opt = once(v.run->add_option(
      "--time-budget", v.run_budget,
      "Time budget in minutes, or with a unit: `40`, `1.5h`, `90m`, `half an hour`"));
  // capture_default_str reads the bound field at this moment, so the default in the help is
  // whatever RunCommand starts with; changing it there changes the help too.
  once(v.run
           ->add_option("--policy", v.run_args.policy,
                        "The turn policy and skills to run the task under: `unattended` is the "
                        "batch harness; `general` and `coding` run the task file as the one "
                        "message of a web chat or an editor turn")
           ->check(CLI::IsMember({"unattended", "general", "coding"}))
           ->capture_default_str());
}

void define_chat_and_lists(CLI::App& app, Grammar::Values& v) {
  v.chat = subcommand(app, "chat", "Interactive chat in a workspace");
  v.chat->add_option("MODEL", v.chat_args.model, kModelHelp)->required();
  v.chat->add_option("WORKDIR", v.chat_args.workdir, "Workspace the agent works in (created)")
      ->required();
  v.chat_session_opt = once(
      v.chat->add_option("--session", v.chat_session,
                         "Session name under `~/.quillet/sessions`: its saved conversation goes "
                         "on, and every turn is saved to it"));
  v.chat_budget_opt =
      once(v.chat->add_option("--time-budget", v.chat_budget,
                              "Time budget of every turn, in minutes or with a unit: `40`, `1.5h`, "
                              "`90m`, `half an hour`"));
  v.models = subcommand(app, "models", "List models installed in Ollama");
  v.skills = subcommand(app, "skills", "List skills visible from a workspace");
  // Not required: without the word, the initial value of the field stands.
  v.skills->add_option("WORKDIR", v.skills_args.workdir, "Workspace the skills are seen from")
      ->capture_default_str();
  v.tools =
      subcommand(app, "tools",
                 "Print the tool schemas sent to the model (core, plus any named advanced tools)");
  // A list option would otherwise take all the plain words that follow it. With extra arguments
  // off, each --enable takes one word and repeats add to the list.
  v.tools
      ->add_option("--enable", v.tools_args.enable,
                   "Advanced tools to include, e.g. `--enable web_fetch --enable mcp_call`")
      ->type_name("ENABLE")
      ->allow_extra_args(false);
  v.doctor = subcommand(app, "doctor",
                        "Check the local setup: config, Ollama, models, skills, MCP servers");
}

// Defines mcp and its four actions. The options of add are also listed in the helper functions of
// normalize_mcp_add, and both places must change together.
void define_mcp(CLI::App& app, Grammar::Values& v) {
  v.mcp = subcommand(app, "mcp",
                     "Configure MCP servers: `kavrik mcp add brindle -- node ./dist/cli.js serve`");
  // A bare `kavrik mcp` is an error, which lets mcp_action treat its last case as certain.
  v.mcp->require_subcommand(1);
  v.mcp_add = subcommand(*v.mcp, "add",
                         "Add a server: everything after the name (or after `--`) is the command "
                         "and its arguments, or the URL with `--transport http`");
  // A reference into Values, not a copy: CLI11 keeps the addresses of its fields after this
  // function returns.
  McpAdd& add = v.add_args;
  once(v.mcp_add
           ->add_option("-s,--scope", add.scope,
                        "`user` (every session, `~/.quillet/mcp.json`) or `project` "
                        "(`./.mcp.json`)")
           ->check(CLI::IsMember({"user", "project"}))
           ->capture_default_str());
  once(v.mcp_add
           ->add_option("-t,--transport", add.transport,
                        "`stdio` (spawn a command) or `http` (streamable HTTP at a URL)")
           ->check(CLI::IsMember({"stdio", "http"}))
           ->capture_default_str());
  // One value for each use matters here: in `-e A=1 brindle node` a greedy list would swallow the
  // name and the command.
  v.mcp_add
      ->add_option("-e,--env", add.env, "Environment for a stdio server, `KEY=VALUE`; repeatable")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  v.mcp_add
      ->add_option("-H,--header", add.header,
                   "Header for an http server, `\"Name: value\"`; repeatable")
      ->type_name("NAME: VALUE")
      ->allow_extra_args(false);
  once(v.mcp_add->add_flag("--force", add.force, "Replace a server of the same name"));
  v.mcp_add->add_option("NAME", add.name, "The server's name in the file")->required();
  // Added after NAME, so the first plain word fills the name and the remaining ones are collected
  // here.
  v.mcp_add->add_option("COMMAND", add.command, "The command and its arguments, or the URL")
      ->required()
      ->type_name("COMMAND");
  v.mcp_list = subcommand(*v.mcp, "list",
                          "List the configured servers and the file each comes from (no probing; "
                          "`kavrik doctor` probes them)");
  v.mcp_get = subcommand(*v.mcp, "get", "Print one server's entry and its file");
  v.mcp_get->add_option("NAME", v.get_args.name, "The server's name")->required();
  v.mcp_remove = subcommand(*v.mcp, "remove",
                            "Remove a server; `--scope` picks the file when both have the name");
  // No default is shown or stored, unlike the scope of add: the record has to say when the user
  // left the choice of file open.
  v.remove_scope_opt = once(v.mcp_remove
                                ->add_option("-s,--scope", v.remove_scope,
                                             "The file to remove it from: `user` or "
                                             "`project`")
                                ->check(CLI::IsMember({"user", "project"})));
  v.mcp_remove->add_option("NAME", v.remove_args.name, "The server's name")->required();
}

// Defines the remaining subcommands, again with text members for settings that are optional or
// numeric.
void define_others(CLI::App& app, Grammar::Values& v) {
  v.plan = subcommand(
      app, "plan",
      "Print this machine's parallel-dispatch capacity plan (read-only, nothing is spawned)");
  v.voice = subcommand(
      app, "voice",
      "Transcribe a 16 kHz WAV file (local sherpa-onnx model, else an Ollama audio model)");
  v.voice->add_option("WAV", v.voice_args.wav, "The recording: a 16 kHz WAV file")->required();
  once(v.voice
           ->add_option("--lang", v.voice_args.lang,
                        "Language of the bundled model to use (`en` is the only one shipped)")
           ->capture_default_str());
  v.voice_model_opt = once(v.voice->add_option(
      "--model", v.voice_model,
      "Ollama audio-capable model to fall back to when no local model is installed"));
  v.acp = subcommand(app, "acp",
                     "Serve the Agent Client Protocol over stdio, for an editor (Zed, JetBrains, "
                     "Neovim) that spawns kavrik as its agent. stdout carries the protocol; logs "
                     "go to stderr");
  v.acp_model_opt = once(v.acp->add_option(
      "--model", v.acp_model,
      "Model tag (or a display name from `config.json` `models`); `KAVRIK_MODEL` otherwise"));
  // The range check runs during the parse, so a value such as 128k is refused with a usage error
  // and never reaches the conversion in chosen_command.
  v.acp_ctx_opt = once(v.acp
                           ->add_option("--ctx", v.acp_ctx,
                                        "Context window in tokens for every editor session "
                                        "(`AGENT_CTX` otherwise, default 131072). Editors pass "
                                        "no environment, so this is how the window is set")
                           ->check(decimal_range<std::uint32_t>("UINT32")));
  once(v.acp
           ->add_option("--policy", v.acp_args.policy,
                        "Turn policy for every session: `coding` (an editor's agent, the "
                        "default) or `general` (a desktop app's assistant: the web chat's preset "
                        "and skills)")
           ->check(CLI::IsMember({"coding", "general"}))
           ->capture_default_str());
  // Kept as the words on and off, with absence as a third state, because the default depends on
  // the policy.
  v.acp_host_tools_opt =
      once(v.acp
               ->add_option("--host-tools", v.acp_host_tools,
                            "The MCP servers the client passes in `session/new` are the host app's "
                            "own tools, offered on every turn. Defaults to on "
                            "under `--policy general` and off under `coding`")
               ->check(CLI::IsMember({"on", "off"})));
  v.serve = subcommand(app, "serve", "Serve the local web UI on 127.0.0.1");
  // A port above 65535 is refused here. Zero is within the range and passes.
  v.serve->add_option("PORT", v.serve_port, "Port on 127.0.0.1 to serve on")
      ->type_name("PORT")
      ->check(decimal_range<std::uint16_t>("UINT16"))
      ->capture_default_str();
  v.serve_workdir_opt = once(v.serve->add_option(
      "--workdir", v.serve_workdir, "Workspace the agent works in (default `~/agent_tasks/work`)"));
  v.decide = subcommand(app, "decide",
                        "Classify user messages as question / task / follow-up with the "
                        "heuristic and, with `--model`, the decision model too; one JSON object "
                        "per line");
  v.decide_file_opt = once(v.decide->add_option(
      "--file", v.decide_file,
      "JSONL file of `{\"text\": …, \"has_progress\": bool}` (default: stdin)"));
  v.decide_model_opt = once(
      v.decide->add_option("--model", v.decide_model,
                           "Decision model tag (Ollama `decision` capability), e.g. `d1:latest`"));
  once(v.decide->add_option("--timeout-ms", v.decide_timeout, "Per-call timeout in milliseconds")
           ->check(decimal_range<std::uint64_t>("UINT64"))
           ->capture_default_str());
  v.tool = subcommand(app, "tool",
                      "Run one tool call directly (debugging): `kavrik tool web_search "
                      "'{\"query\":\"rust async\"}'`");
  v.tool->add_option("NAME", v.tool_args.name, "The tool to run, by its name or an alias")
      ->required();
  v.tool->add_option("ARGS", v.tool_args.args, "JSON object of arguments (default `{}`)")
      ->capture_default_str();
  once(v.tool->add_option("--workdir", v.tool_args.workdir, "Workspace the tool runs in")
           ->capture_default_str());
}

// Every option that takes a value shows its long name in capitals as the
// value name (--time-budget TIME_BUDGET), except those named otherwise.
void name_option_values(CLI::App& command) {
  // The empty filter asks for all options, positionals included; those have no long name and are
  // skipped below.
  for (CLI::Option* option : command.get_options({})) {
    const auto& long_names = option->get_lnames();
    // Flags have no type name; they take no value.
    if (option->get_type_name().empty() || long_names.empty()) continue;
    const std::string& name = long_names.front();
    // These names already have a value name that says more than the option's own would, so it is
    // left in place.
    if (name == "base-url" || name == "user-home" || name == "env" || name == "header" ||
        name == "backend" || name == "enable") {
      continue;
    }
    std::string value_name;
    // Turns time-budget into TIME_BUDGET, one character at a time.
    for (char c : name) value_name += c == '-' ? '_' : static_cast<char>(std::toupper(c));
    option->type_name(value_name);
  }
  // Given a filter argument, even an empty one, CLI11 returns the defined subcommands; without it,
  // only those that were parsed, and none are at this point.
  for (CLI::App* sub : command.get_subcommands({})) name_option_values(*sub);
}

// Picks the action of a parsed mcp subcommand. Add, list and get are tested in turn; since one
// action is required, what is left is remove.
McpCommand mcp_action(const Grammar::Values& v) {
  if (v.mcp_add->parsed()) return v.add_args;
  if (v.mcp_list->parsed()) return McpList{};
  if (v.mcp_get->parsed()) return v.get_args;
  McpRemove remove = v.remove_args;
  remove.scope = given(v.remove_scope_opt, v.remove_scope);
  return remove;
}

// Builds the record of the one subcommand that was parsed. Each branch copies the bound fields and
// then fills in the optional ones from their text and option pointer. A new subcommand needs a
// branch here, or it would come out as a tool command.
CliCommand chosen_command(const Grammar::Values& v) {
  if (v.run->parsed()) {
    RunCommand run = v.run_args;
    run.session = given(v.run_session_opt, v.run_session);
    run.time_budget = given(v.run_budget_opt, v.run_budget);
    return run;
  }
  if (v.chat->parsed()) {
    ChatCommand chat = v.chat_args;
    chat.session = given(v.chat_session_opt, v.chat_session);
    chat.time_budget = given(v.chat_budget_opt, v.chat_budget);
    return chat;
  }
  if (v.models->parsed()) return ModelsCommand{};
  if (v.skills->parsed()) return v.skills_args;
  if (v.tools->parsed()) return v.tools_args;
  if (v.doctor->parsed()) return DoctorCommand{};
  if (v.mcp->parsed()) return McpCommandArgs{mcp_action(v)};
  if (v.plan->parsed()) return PlanCommand{};
  if (v.voice->parsed()) {
    VoiceCommand voice = v.voice_args;
    voice.model = given(v.voice_model_opt, v.voice_model);
    return voice;
  }
  if (v.acp->parsed()) {
    AcpCommand acp = v.acp_args;
    acp.model = given(v.acp_model_opt, v.acp_model);
    // The text passed decimal_range with the same type, so the conversion has a value whenever the
    // option was given.
    if (v.acp_ctx_opt->count() > 0) acp.ctx = decimal_value<std::uint32_t>(v.acp_ctx);
    acp.host_tools = given(v.acp_host_tools_opt, v.acp_host_tools);
    return acp;
  }
  if (v.serve->parsed()) {
    ServeCommand serve;
    // value_or only unwraps the optional: both the default text and a checked PORT convert. The
    // number repeats the default in Values.
    serve.port = decimal_value<std::uint16_t>(v.serve_port).value_or(8765);
    if (v.serve_workdir_opt->count() > 0) serve.workdir = v.serve_workdir;
    return serve;
  }
  if (v.decide->parsed()) {
    DecideCommand decide;
    if (v.decide_file_opt->count() > 0) decide.file = v.decide_file;
    decide.model = given(v.decide_model_opt, v.decide_model);
    decide.timeout_ms = decimal_value<std::uint64_t>(v.decide_timeout).value_or(5000);
    return decide;
  }
  // The root app requires a subcommand and all the others were tested above, so this is tool.
  return v.tool_args;
}

// Every text value must be valid UTF-8; paths are taken as given.
void check_texts(const Cli& cli) {
  for (const auto* text : {&cli.backend, &cli.base_url}) {
    if (*text) require_utf8(**text);
  }
  // The branch is chosen at compile time from the command's type. A type without a branch, such as
  // ServeCommand, passes unchecked and without a warning, so a command that gains a text field
  // needs one here. Values limited by IsMember, such as the policies, are left out.
  std::visit(
      [](const auto& command) {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, RunCommand>) {
          require_utf8(command.model);
          if (command.session) require_utf8(*command.session);
          if (command.time_budget) require_utf8(*command.time_budget);
        } else if constexpr (std::is_same_v<T, ChatCommand>) {
          require_utf8(command.model);
          if (command.session) require_utf8(*command.session);
          if (command.time_budget) require_utf8(*command.time_budget);
        } else if constexpr (std::is_same_v<T, ToolsCommand>) {
          for (const auto& name : command.enable) require_utf8(name);
        } else if constexpr (std::is_same_v<T, ToolCommand>) {
          require_utf8(command.name);
          require_utf8(command.args);
        } else if constexpr (std::is_same_v<T, VoiceCommand>) {
          require_utf8(command.lang);
          if (command.model) require_utf8(*command.model);
        } else if constexpr (std::is_same_v<T, AcpCommand>) {
          if (command.model) require_utf8(*command.model);
        } else if constexpr (std::is_same_v<T, DecideCommand>) {
          if (command.model) require_utf8(*command.model);
        } else if constexpr (std::is_same_v<T, McpCommandArgs>) {
          // List has no text of its own, so three of the four actions are looked at.
          if (const auto* add = std::get_if<McpAdd>(&command.action)) {
            require_utf8(add->name);
            for (const auto& word : add->command) require_utf8(word);
            for (const auto& word : add->env) require_utf8(word);
            for (const auto& word : add->header) require_utf8(word);
          }
          if (const auto* get = std::get_if<McpGet>(&command.action)) require_utf8(get->name);
          if (const auto* remove = std::get_if<McpRemove>(&command.action)) {
            require_utf8(remove->name);
          }
        }
      },
      cli.command);
}

}  // namespace

// Builds the whole definition once. The options refer to *values_, so the app may be parsed only
// while this Grammar exists.
Grammar::Grammar()
    : app_("kavrik \u00b7 local-model autonomous agent", std::string(kProgramName)),
      values_(std::make_unique<Values>()) {
  // Exactly one subcommand is required, which chosen_command depends on for its last case.
  app_.require_subcommand(1);
  app_.fallthrough();
  define_globals(app_, *values_);
  define_run(app_, *values_);
  define_chat_and_lists(app_, *values_);
  define_mcp(app_, *values_);
  define_others(app_, *values_);
  // Has to come last, because it walks the options that exist at this point; one defined later
  // would keep CLI11's type name.
  name_option_values(app_);
}

// Defined here because deleting through the unique_ptr needs the full type of Values, which the
// header only declares.
Grammar::~Grammar() = default;

// Reads the values without changing them, so it can be called again after the same parse. The
// UTF-8 check runs on the finished record, so bad text leaves by exception and no record is
// returned.
Cli Grammar::command_line() const {
  const Values& v = *values_;
  Cli cli{given(v.backend_opt, v.backend), given(v.base_url_opt, v.base_url), v.no_start_engine,
          std::nullopt, chosen_command(v)};
  if (v.user_home_opt->count() > 0) cli.user_home = v.user_home;
  check_texts(cli);
  return cli;
}

}  // namespace kavrik::cli::detail
