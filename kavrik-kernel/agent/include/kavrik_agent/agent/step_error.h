#pragma once
// StepError: the failure of one set-up step of a run (the work folder, the
// task file, an old checkpoint): its message and the chain of causes below
// it, innermost last. Front ends print it as they print their own errors.
//
// Threading: a plain value.
#include <string>
#include <vector>

namespace kavrik {

struct StepError {
  std::string message;
  std::vector<std::string> causes;
};

}  // namespace kavrik
