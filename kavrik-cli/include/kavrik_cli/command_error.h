#pragma once
// The error a subcommand returns: its message and the chain of causes
// below it (innermost last), which the program prints after "Error: ".
// The session service's run steps fail with the same value.
//
// Threading: a plain value.
#include <kavrik_agent/agent/step_error.h>

namespace kavrik::cli {

using CommandError = StepError;

}  // namespace kavrik::cli
