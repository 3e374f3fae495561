#include "kavrik_cli/cli.h"

#include <sstream>

#include "cli_grammar.h"

namespace kavrik::cli {
namespace {

constexpr int kUsageStatus = 2;

// The words that are not options (nor values of global options), up to
// the end or a "--".
std::vector<std::string> command_words(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (detail::is_global_option_taking_value(word)) {
      ++i;
      continue;
    }
    if (!word.starts_with("-")) words.push_back(word);
  }
  return words;
}

// A command's help with its usage line naming the whole command
// ("Usage: kavrik mcp add"), as its own --help gives it.
std::string help_of(const CLI::App& command) {
  std::string parents;
  for (const CLI::App* parent = command.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    parents = parents.empty() ? parent->get_name() : parent->get_name() + " " + parents;
  }
  return command.help(parents);
}

ParseResult help_of_path(CLI::App& app, const std::vector<std::string>& path) {
  CLI::App* command = &app;
  for (const std::string& name : path) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : command->get_subcommands({})) {
      if (sub->get_name() == name) next = sub;
    }
    if (next == nullptr) {
      return ParseResult{std::nullopt,
                         {},
                         "error: unrecognized subcommand '" + name + "'\n\n" + help_of(*command),
                         kUsageStatus};
    }
    command = next;
  }
  return ParseResult{std::nullopt, help_of(*command), {}, 0};
}

}  // namespace

std::string_view command_name(const CliCommand& command) {
  static constexpr std::string_view kNames[] = {"run",    "chat",   "models", "skills", "tools",
                                                "doctor", "mcp",    "plan",   "voice",  "acp",
                                                "serve",  "decide", "tool"};
  return kNames[command.index()];
}

bool asks_for_version(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "-V" || word == "--version") return true;
    if (detail::is_global_option_taking_value(word)) {
      ++i;
      continue;
    }
    if (word == "--" || !word.starts_with("-")) return false;
  }
  return false;
}

ParseResult parse_command_line(const std::vector<std::string>& args) {
  detail::Grammar grammar;
  CLI::App& app = grammar.app();
  if (args.size() <= 1) return ParseResult{std::nullopt, {}, app.help(), kUsageStatus};
  if (asks_for_version(args)) {
    return ParseResult{
        std::nullopt, std::string(kProgramName) + " " + std::string(kProgramVersion) + "\n", {}, 0};
  }
  const std::vector<std::string> words = command_words(args);
  if (!words.empty() && words.front() == "help") {
    return help_of_path(app, std::vector<std::string>(words.begin() + 1, words.end()));
  }
  const std::vector<std::string> normalized = detail::normalize_mcp_add(args);
  std::vector<std::string> reversed(normalized.rbegin(), normalized.rend() - 1);
  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(reversed);
    return ParseResult{grammar.command_line(), {}, {}, 0};
  } catch (const CLI::CallForHelp& help) {
    app.exit(help, out, err);
    return ParseResult{std::nullopt, out.str(), err.str(), 0};
  } catch (const CLI::ParseError& error) {
    if (words.size() == 1 && words.front() == "mcp") {
      return ParseResult{std::nullopt, {}, help_of(*app.get_subcommand("mcp")), kUsageStatus};
    }
    app.exit(error, out, err);
    return ParseResult{std::nullopt, out.str(), err.str(), kUsageStatus};
  }
}

}  // namespace kavrik::cli
