#pragma once
// Claim checks: what a reply or finish summary claims against what the
// turn's calls did. A success story ("fixed", "tests pass", "now works")
// must be backed by something that ran after the last write; a pass claim
// needs a passing verification command that no later change undid; a text
// ending with plan items still open is held unless the last command was a
// passing check or the reply reports a failure.
//
// Threading: pure functions of their inputs apart from the trace callback,
// which runs on the caller's thread. The patterns are compiled once and
// shared read-only.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/regex.h>

#include "kavrik_agent/guards/command_record.h"
#include "kavrik_tools/tools/todo_item.h"

namespace kavrik {

// Emits one trace line of the turn.
using TraceLine = std::function<void(const std::string& line)>;

// The claim patterns (case-insensitive).
const base::Regex& hedge_pattern();
const base::Regex& outcome_claim_pattern();
const base::Regex& verification_claim_pattern();
const base::Regex& pass_claim_pattern();
const base::Regex& user_confirmation_pattern();
// Shell commands that write files or run something (case-sensitive).
const base::Regex& writing_command_pattern();
const base::Regex& run_command_pattern();

// Whether a shell command writes files: a writing command, a redirection to
// a file, or an rm of something other than a temporary or log file.
bool shell_command_writes(std::string_view command);

// The message that holds a reply claiming success that nothing after the
// turn's last write backs; nothing when the text hedges, claims nothing,
// follows no write, is backed (traced), or when a reply was held already in
// this turn (`held`; the release is traced). Sets `held` when it holds.
std::optional<std::string> check_claims_after_write(std::size_t iteration, std::string_view text,
                                                    const std::vector<CommandRecord>& records,
                                                    std::string_view user_text, bool& held,
                                                    const TraceLine& trace);

struct ClaimRejection {
  std::string trace;
  std::string message;
};

// The rejection of a finish summary whose pass claim no passing check
// backs (or whose check was followed by file changes), or that reports
// success after a failed or refused check; nothing otherwise.
std::optional<ClaimRejection> check_verification_claims(std::string_view summary,
                                                        const std::vector<CommandRecord>& records);

struct CheckVerdict {
  enum class Kind { no_open_plan, waived, hold };
  Kind kind = Kind::no_open_plan;
  // waived: why.
  std::string reason;
  friend bool operator==(const CheckVerdict&, const CheckVerdict&) = default;
};

// Whether a text ending with plan items still open is let through.
CheckVerdict last_check_verdict(const std::vector<TodoItem>& plan, std::string_view reply,
                                const std::vector<CommandRecord>& records);

}  // namespace kavrik
