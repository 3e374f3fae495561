#pragma once
// `kavrik decide`: classifies test messages the way a turn starts, outside
// any session. Reads JSON Lines ({"text": …, "has_progress": bool}) and
// writes one compact JSON object per message: the heuristic's verdict and,
// with a model named, the decision model's answer.
//
// Threading: runs on the calling thread; a decision-model query blocks it
// until the answer, an error or the time limit.
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <kavrik_agent/decider/decider.h>
#include <tl/expected.hpp>

#include "kavrik_cli/command_error.h"

namespace kavrik::cli {

// Reads `in` to its end. `decider` may be null (no model named: no "model"
// member and no network). Fails with "case JSON" when a line is not JSON,
// after the lines before it were written.
tl::expected<void, CommandError> run_decide_lines(std::istream& in, std::ostream& out,
                                                  const Decider* decider);

// The command as the program runs it: the input from `file` (standard
// input without it), a SystemOneDecider for `model` on `base_url` with the
// time limit (0 counts as 1 ms) when a model is named.
tl::expected<void, CommandError> run_decide_command(const std::string& base_url,
                                                    const std::optional<std::string>& file,
                                                    const std::optional<std::string>& model,
                                                    std::uint64_t timeout_ms, std::istream& stdin_,
                                                    std::ostream& out);

}  // namespace kavrik::cli
