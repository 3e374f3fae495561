#pragma once
// The CLI11 definition of kavrik's command line and the reading of its
// matches into Cli. Private to the command line.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_cli/cli.h"

namespace kavrik::cli::detail {

// Rewrites the words of `mcp add` so that the parser sees the command
// after a "--": options of add are recognised up to the first command
// word, and every word from there on belongs to the command.
std::vector<std::string> normalize_mcp_add(std::vector<std::string> args);

// Whether the word is a global option whose value is the next word.
bool is_global_option_taking_value(std::string_view word);

// The whole command definition with the variables it fills.
class Grammar {
 public:
  Grammar();
  ~Grammar();
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  // The variables the definition fills; defined in the source file.
  struct Values;

  CLI::App& app() { return app_; }
  // The record of a successful parse; throws CLI::ParseError when a text
  // value is not valid UTF-8.
  Cli command_line() const;

 private:
  CLI::App app_;
  std::unique_ptr<Values> values_;
};

}  // namespace kavrik::cli::detail
