#include "kavrik_cli/cli.h"

#include <optional>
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

// The command that the words chose: the last subcommand that was parsed.
const CLI::App& chosen_command(const CLI::App& app) {
  const CLI::App* command = &app;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const CLI::App* sub : command->get_subcommands({})) {
      if (sub->parsed()) {
        command = sub;
        deeper = true;
        break;
      }
    }
  }
  return *command;
}

std::string command_path(const CLI::App& command) {
  std::string path = command.get_name();
  for (const CLI::App* parent = command.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

// The report of the first word no command of the line took, when there is
// one: such a word is the cause of the failed parse, even where the parser
// found a missing argument first (`kavrik run --version` names the option,
// not the model). An option names the command it was given to; another word
// where a subcommand is expected is an unknown subcommand.
std::optional<std::string> unknown_word_report(const CLI::App& app) {
  // The "--" that ends the options of `mcp add` is no word of its own.
  std::vector<std::string> left = app.remaining(true);
  std::erase(left, "--");
  if (left.empty()) return std::nullopt;
  const std::string& word = left.front();
  const CLI::App& command = chosen_command(app);
  std::string report;
  if (word.starts_with("-")) {
    report = "error: unknown option '" + word + "' for '" + command_path(command) + "'";
  } else if (!command.get_subcommands({}).empty()) {
    report = "error: unrecognized subcommand '" + word + "'";
  } else {
    report = "error: unexpected argument '" + word + "' for '" + command_path(command) + "'";
  }
  return report + "\n\n" + CLI::Formatter().make_usage(&command, command_path(command)) +
         "\nRun with --help for more information.\n";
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
    if (auto report = unknown_word_report(app)) {
      return ParseResult{std::nullopt, {}, std::move(*report), kUsageStatus};
    }
    app.exit(error, out, err);
    return ParseResult{std::nullopt, out.str(), err.str(), kUsageStatus};
  }
}

}  // namespace kavrik::cli
