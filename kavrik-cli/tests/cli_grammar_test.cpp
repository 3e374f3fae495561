/*
 * Checks how command lines become Cli records, usage errors or help text. Cases go through
 * parse_command_line, whose result carries either a parsed record or an exit status with text:
 * requested help and the version go to out with status 0, usage errors to err with status 2. The
 * helpers parsed and usage_status assert which of the two outcomes came back before a test looks
 * further. One test walks the grammar object itself, so that commands added later are covered
 * without being listed.
 */
#include "kavrik_cli/cli.h"

#include <gtest/gtest.h>

#include "cli_grammar.h"

#include <string>
#include <vector>

namespace kavrik::cli {
namespace {

// The parser takes the whole argument vector, program name first, so the name is put in front here
// and the cases list only what follows it.
std::vector<std::string> words(std::initializer_list<const char*> list) {
  std::vector<std::string> args = {"kavrik"};
  args.insert(args.end(), list.begin(), list.end());
  return args;
}

// A failed parse is reported with its error text, and the default record returned then lets the
// test go on to its other cases without reading an empty optional.
Cli parsed(std::initializer_list<const char*> list) {
  ParseResult result = parse_command_line(words(list));
  EXPECT_TRUE(result.cli.has_value()) << result.err;
  return result.cli.value_or(Cli{});
}

// Requires the complete shape of a usage error: no record, nothing on out, a message on err. The
// caller is left to compare the status.
int usage_status(std::initializer_list<const char*> list) {
  ParseResult result = parse_command_line(words(list));
  EXPECT_FALSE(result.cli.has_value());
  EXPECT_TRUE(result.out.empty());
  EXPECT_FALSE(result.err.empty());
  return result.exit_status;
}

TEST(CliGrammarTest, EverySubcommandParsesIntoItsRecord) {
  // Fields are filled by position: after the session, the first bool is --new and the second
  // --append. Swapping fields of the same type in RunCommand would change what this record means
  // without a compile error.
  RunCommand run{"qwen3:8b", "task.md", "work", "s1", true, false, "1.5h", "coding"};
  EXPECT_EQ(parsed({"run", "qwen3:8b", "task.md", "work", "--session", "s1", "--new",
                    "--time-budget=1.5h", "--policy", "coding"})
                .command,
            CliCommand(run));
  EXPECT_EQ(parsed({"run", "m", "t", "w"}).command,
            CliCommand(
                RunCommand{"m", "t", "w", std::nullopt, false, false, std::nullopt, "unattended"}));
  EXPECT_EQ(parsed({"chat", "m", "w", "--session", "x"}).command,
            CliCommand(ChatCommand{"m", "w", "x", std::nullopt}));
  EXPECT_EQ(parsed({"models"}).command, CliCommand(ModelsCommand{}));
  EXPECT_EQ(parsed({"skills"}).command, CliCommand(SkillsCommand{"."}));
  EXPECT_EQ(parsed({"tools"}).command, CliCommand(ToolsCommand{}));
  // --enable may be repeated and gathers its values in order, unlike the single-valued options
  // that UsageErrors shows being refused the second time.
  EXPECT_EQ(parsed({"tools", "--enable", "web_fetch", "--enable", "mcp_call"}).command,
            CliCommand(ToolsCommand{{"web_fetch", "mcp_call"}}));
  EXPECT_EQ(parsed({"doctor"}).command, CliCommand(DoctorCommand{}));
  EXPECT_EQ(parsed({"plan"}).command, CliCommand(PlanCommand{}));
  EXPECT_EQ(parsed({"voice", "a.wav", "--lang", "de"}).command,
            CliCommand(VoiceCommand{"a.wav", "de", std::nullopt}));
  EXPECT_EQ(parsed({"acp"}).command, CliCommand(AcpCommand{}));
  // 4294967295 is the largest 32-bit unsigned value; UsageErrors has 4294967296, one more,
  // refused.
  EXPECT_EQ(
      parsed({"acp", "--ctx", "4294967295", "--host-tools", "on", "--policy", "general"}).command,
      CliCommand(AcpCommand{std::nullopt, 4294967295u, "general", "on"}));
  EXPECT_EQ(parsed({"serve"}).command, CliCommand(ServeCommand{8765, std::nullopt}));
  EXPECT_EQ(parsed({"serve", "65535", "--workdir", "/w"}).command,
            CliCommand(ServeCommand{65535, "/w"}));
  EXPECT_EQ(parsed({"decide"}).command, CliCommand(DecideCommand{}));
  // The largest 64-bit unsigned value, 2^64 - 1, must arrive whole, so the number cannot pass
  // through a signed or floating type on its way.
  EXPECT_EQ(parsed({"decide", "--timeout-ms", "18446744073709551615", "--model", "d1"}).command,
            CliCommand(DecideCommand{std::nullopt, "d1", 18446744073709551615ull}));
  EXPECT_EQ(parsed({"tool", "web_search"}).command,
            CliCommand(ToolCommand{"web_search", "{}", "."}));
  EXPECT_EQ(command_name(parsed({"tool", "x"}).command), "tool");
}

TEST(CliGrammarTest, GlobalOptionsAnywhere) {
  // The whole records are compared, so the option's place may not alter the command or any other
  // setting either.
  const Cli before = parsed({"--backend", "lmstudio", "models"});
  const Cli after = parsed({"models", "--backend", "lmstudio"});
  EXPECT_EQ(before, after);
  EXPECT_EQ(before.backend, "lmstudio");
  const Cli all = parsed({"run", "m", "t", "w", "--base-url=http://h/v1", "--no-start-engine",
                          "--user-home", "/Users/me"});
  EXPECT_EQ(all.base_url, "http://h/v1");
  EXPECT_TRUE(all.no_start_engine);
  EXPECT_EQ(all.user_home, std::filesystem::path("/Users/me"));
  // Two levels down, below mcp and list, a global option must still reach the top-level record.
  EXPECT_EQ(parsed({"mcp", "list", "--no-start-engine"}).no_start_engine, true);
}

TEST(CliGrammarTest, McpActions) {
  McpAdd add;
  add.name = "files";
  add.command = {"npx", "-y", "some-server", "/tmp"};
  // From the command's first word on, everything belongs to the server: -y is stored as its
  // argument and not read as an option of mcp add.
  EXPECT_EQ(parsed({"mcp", "add", "files", "npx", "-y", "some-server", "/tmp"}).command,
            CliCommand(McpCommandArgs{add}));
  McpAdd http;
  http.scope = "project";
  http.transport = "http";
  http.header = {"Authorization: x", "X-A: b"};
  http.force = true;
  http.name = "remote";
  http.command = {"http://127.0.0.1:9/mcp"};
  // Options may still stand between the name and the command: --force and the second -H follow
  // remote yet are parsed, because the command starts only at the URL. Both headers are kept in
  // order.
  EXPECT_EQ(parsed({"mcp", "add", "-s", "project", "--transport=http", "-H", "Authorization: x",
                    "remote", "--force", "-H", "X-A: b", "http://127.0.0.1:9/mcp"})
                .command,
            CliCommand(McpCommandArgs{http}));
  McpAdd dashed;
  dashed.name = "brindle";
  dashed.env = {"A=1"};
  dashed.command = {"node", "./dist/cli.js", "serve", "--force"};
  // The -- is dropped and what follows is taken literally, so this --force lands in the command
  // and the record's own force keeps its default.
  EXPECT_EQ(parsed({"mcp", "add", "-e", "A=1", "brindle", "--", "node", "./dist/cli.js", "serve",
                    "--force"})
                .command,
            CliCommand(McpCommandArgs{dashed}));
  EXPECT_EQ(parsed({"mcp", "get", "x"}).command, CliCommand(McpCommandArgs{McpGet{"x"}}));
  EXPECT_EQ(parsed({"mcp", "remove", "--scope", "user", "x"}).command,
            CliCommand(McpCommandArgs{McpRemove{"user", "x"}}));
  EXPECT_EQ(parsed({"mcp", "remove", "x"}).command,
            CliCommand(McpCommandArgs{McpRemove{std::nullopt, "x"}}));
}

TEST(CliGrammarTest, UsageErrors) {
  // Several rows sit just past a limit or beside an accepted form: port 65536 follows the valid
  // 65535, 0x10 shows that ports are read as decimal only, and unattended, the default policy of
  // run, is no choice for acp.
  const std::initializer_list<const char*> cases[] = {
      {"run", "qwen3:8b", "task.md"},
      {"run", "--model", "qwen3:8b", "task.md", "work"},
      {"run", "--version"},
      {"--backend", "LMStudio", "models"},
      {"serve", "65536"},
      {"serve", "-1"},
      {"serve", "0x10"},
      {"serve", "--port", "9000"},
      {"acp", "--ctx", "4294967296"},
      {"acp", "--policy", "unattended"},
      {"run", "m", "t", "w", "--policy", "coding", "--policy", "general"},
      {"run", "m", "t", "w", "--new", "--new"},
      {"models", "--backend", "ollama", "--backend", "openai"},
      {"unknown"},
      {"--no-start-engine"},
      {"decide", "--timeout-ms", "12ms"},
      {"mcp", "add", "name"},
      {"mcp", "add", "--scope", "team", "n", "c"},
      {"mcp", "add", "n", "-s"},
      {"tool"},
      {"voice"},
      {"models", "surplus"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usage_status(c), 2) << *c.begin();
  }
}

// A word no command takes is named in the report, before any missing
// argument the parser finds after it; the usage is of the command concerned.
TEST(CliGrammarTest, UnknownWordsAreNamed) {
  const struct {
    std::initializer_list<const char*> words;
    const char* first_line;
  } cases[] = {
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'"},
      {{"--backend", "ollama", "frobnicate", "x"}, "error: unrecognized subcommand 'frobnicate'"},
      {{"--bogus"}, "error: unknown option '--bogus' for 'kavrik'"},
      {{"run", "--version"}, "error: unknown option '--version' for 'kavrik run'"},
      {{"run", "--model", "qwen3:8b", "task.md", "work"},
       "error: unknown option '--model' for 'kavrik run'"},
      {{"chat", "m", "w", "--sesion", "s"}, "error: unknown option '--sesion' for 'kavrik chat'"},
      {{"mcp", "frob"}, "error: unrecognized subcommand 'frob'"},
      {{"mcp", "add", "--bogus", "n", "c"}, "error: unknown option '--bogus' for 'kavrik mcp add'"},
      {{"models", "surplus"}, "error: unexpected argument 'surplus' for 'kavrik models'"},
      {{"--no-start-engine"}, "A subcommand is required"},
      {{"run", "qwen3:8b", "task.md"}, "WORKDIR is required"},
  };
  for (const auto& c : cases) {
    const ParseResult result = parse_command_line(words(c.words));
    EXPECT_EQ(result.exit_status, 2) << c.first_line;
    EXPECT_TRUE(result.out.empty()) << c.first_line;
    // Only the first line is compared, since the usage text below it differs by command; the two
    // full reports are checked after the loop.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.first_line) << result.err;
  }
  EXPECT_EQ(parse_command_line(words({"frobnicate"})).err,
            "error: unrecognized subcommand 'frobnicate'\n\n"
            "Usage: kavrik [OPTIONS] SUBCOMMAND\n\n"
            "Run with --help for more information.\n");
  EXPECT_EQ(parse_command_line(words({"run", "--version"})).err,
            "error: unknown option '--version' for 'kavrik run'\n\n"
            "Usage: kavrik run [OPTIONS] MODEL TASKFILE WORKDIR\n\n"
            "Run with --help for more information.\n");
}

// Every argument of every command says what it is in the help.
TEST(CliGrammarTest, EveryArgumentHasAHelpLine) {
  detail::Grammar grammar;
  std::vector<const CLI::App*> commands = {&grammar.app()};
  // Walks the command tree breadth first. The vector grows inside the loop, so it is indexed, as a
  // push_back could invalidate iterators.
  for (std::size_t at = 0; at < commands.size(); ++at) {
    for (const CLI::Option* option : commands[at]->get_options({})) {
      EXPECT_FALSE(option->get_description().empty())
          << commands[at]->get_name() << " " << option->get_name();
    }
    // The empty filter matters: CLI11's overload without arguments returns the subcommands
    // selected by the last parse, and nothing has been parsed here.
    for (const CLI::App* sub : commands[at]->get_subcommands({})) commands.push_back(sub);
  }
  // Guards against a walk that passes because it found hardly any commands; the count includes the
  // top-level one.
  EXPECT_GT(commands.size(), 14u);
  const std::string chat = parse_command_line(words({"chat", "--help"})).out;
  for (const char* line :
       {"  MODEL TEXT REQUIRED         Model tag (or a display name from `config.json` `models`), "
        "e.g. `qwen3:8b`\n",
        "  WORKDIR TEXT REQUIRED       Workspace the agent works in (created)\n",
        "  --session SESSION           Session name under `~/.quillet/sessions`: its saved "
        "conversation goes on, and every turn is saved to it\n"}) {
    EXPECT_NE(chat.find(line), std::string::npos) << chat;
  }
}

// The help of every command names only files this system has.
TEST(CliGrammarTest, HelpNamesNoFileOfAnotherProject) {
  for (const char* command : {"run", "acp", "serve", "decide", "chat"}) {
    const ParseResult help = parse_command_line(words({command, "--help"}));
    // Needed beside the searches below, which look for absent text and would also pass on the
    // empty out of a usage error.
    EXPECT_EQ(help.exit_status, 0) << command;
    for (const char* foreign : {".py", "docs/", "Pellimar"}) {
      EXPECT_EQ(help.out.find(foreign), std::string::npos) << command << ": " << help.out;
    }
  }
}

TEST(CliGrammarTest, HelpAndVersion) {
  // With no arguments at all the help text is shown as an error: on err, with status 2.
  const ParseResult bare = parse_command_line({"kavrik"});
  EXPECT_EQ(bare.exit_status, 2);
  EXPECT_NE(bare.err.find("kavrik \u00b7 local-model autonomous agent"), std::string::npos);
  EXPECT_TRUE(bare.out.empty());

  const ParseResult help = parse_command_line(words({"--help"}));
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("Run a task file to completion"), std::string::npos);
  // Searching for the description as one string also requires that the help does not wrap it over
  // several lines.
  EXPECT_NE(help.out.find("The user's home as the prompt names it (`KAVRIK_USER_HOME`), instead of "
                          "`HOME`: for a host app that starts kavrik with a home of its own, such "
                          "as a sandbox's or a service account's"),
            std::string::npos)
      << help.out;
  EXPECT_EQ(help.out.find("macOS"), std::string::npos) << help.out;
  EXPECT_TRUE(help.err.empty());

  const ParseResult run_help = parse_command_line(words({"run", "-h"}));
  EXPECT_EQ(run_help.exit_status, 0);
  EXPECT_NE(run_help.out.find("TIME_BUDGET"), std::string::npos) << run_help.out;

  // The help word takes a path of subcommands, so it reaches nested ones such as mcp add.
  const ParseResult help_command = parse_command_line(words({"help", "mcp", "add"}));
  EXPECT_EQ(help_command.exit_status, 0);
  EXPECT_NE(help_command.out.find("Replace a server of the same name"), std::string::npos);

  EXPECT_NE(help_command.out.find("Usage: kavrik mcp add"), std::string::npos) << help_command.out;

  // The bare command's usage names the command as its --help does.
  const ParseResult mcp_alone = parse_command_line(words({"mcp"}));
  EXPECT_EQ(mcp_alone.exit_status, 2);
  EXPECT_NE(mcp_alone.err.find("Configure MCP servers"), std::string::npos) << mcp_alone.err;
  const ParseResult mcp_help = parse_command_line(words({"mcp", "--help"}));
  EXPECT_TRUE(mcp_help.out.starts_with("Configure MCP servers")) << mcp_help.out;
  EXPECT_NE(mcp_help.out.find("\nUsage: kavrik mcp [OPTIONS] SUBCOMMAND"), std::string::npos)
      << mcp_help.out;
  // Both ways print the same text; only the stream and the status tell a mistake from a request.
  EXPECT_EQ(mcp_alone.err, mcp_help.out);

  const ParseResult version = parse_command_line(words({"--version"}));
  EXPECT_EQ(version.out, "kavrik 0.5.2\n");
  EXPECT_EQ(version.exit_status, 0);
  // The value ollama must be skipped as belonging to --backend, not taken for a subcommand. In the
  // next line run comes first, so --version is that command's own unknown option and not a request
  // for the version.
  EXPECT_TRUE(asks_for_version(words({"--backend", "ollama", "-V"})));
  EXPECT_FALSE(asks_for_version(words({"run", "--version"})));
}

TEST(CliGrammarTest, TextValuesMustBeUtf8) {
  // The tool command accepts any name at this stage, as x above shows, so it is the invalid byte
  // that causes the refusal.
  EXPECT_EQ(parse_command_line({"kavrik", "tool", "bad\xff"}).exit_status, 2);
}

}  // namespace
}  // namespace kavrik::cli
