#pragma once
// The error a subcommand returns: its message and the chain of causes
// below it (innermost last), which the program prints after "Error: ".
//
// Threading: a plain value.
#include <string>
#include <vector>

namespace kavrik::cli {

struct CommandError {
  std::string message;
  std::vector<std::string> causes;
};

}  // namespace kavrik::cli
