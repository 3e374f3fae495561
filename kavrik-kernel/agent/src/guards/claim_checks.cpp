// The three claim checks over a turn's command records.
#include "kavrik_agent/guards/claim_checks.h"

#include <algorithm>

#include <base/text.h>

#include "kavrik_agent/guards/command_classifiers.h"

namespace kavrik {
namespace {

// Stands in for a command in the trace when the user's own words back the claim.
constexpr std::string_view kUserReport = "the user's own report";

// The first match of the pattern, or nothing (a limit hit counts as none).
std::optional<std::string_view> first_match(const base::Regex& pattern, std::string_view text) {
  auto found = pattern.search(text);
  // The outer test covers a search that failed, the inner one a search that found nothing.
  if (!found || !*found) return std::nullopt;
  return (*found)->str();
}

// The order of the patterns decides which phrase is quoted back: an outcome claim first, then a
// verification claim, then a pass claim. Leading list and bold marks are peeled off, so a match of
// "- **Fixed" is quoted as "Fixed".
std::optional<std::string> claim_text(std::string_view text) {
  std::optional<std::string_view> claim = first_match(outcome_claim_pattern(), text);
  if (!claim) claim = first_match(verification_claim_pattern(), text);
  if (!claim) claim = first_match(pass_claim_pattern(), text);
  if (!claim) return std::nullopt;
  std::string_view rest = *claim;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '*' || rest.front() == '-')) {
    rest.remove_prefix(1);
  }
  return first_line_excerpt(rest);
}

bool record_writes(const CommandRecord& record) {
  // Without an exit code the command never ran, so it can't have changed a file.
  if (!record.exit_code) return false;
  return record.is_write || shell_command_writes(record.command);
}

// Says what kind of command it is, not how it ended: a refused or failed run still counts, and
// callers add ran_clean when they need success.
bool is_run(const CommandRecord& record) {
  if (record.is_write) return false;
  const std::vector<std::string_view> parts = command_line_parts(record.command);
  if (std::any_of(parts.begin(), parts.end(), is_test_invocation)) return true;
  // The pattern gets the whole line, not the parts, because it looks at separators itself to find
  // a path in command position.
  return run_command_pattern().matches(base::repairUtf8(record.command));
}

bool ran_clean(const CommandRecord& record) {
  // An empty exit code doesn't equal 0, so a command that never ran is not clean; a printed
  // failure line also spoils an exit code of 0.
  return record.exit_code == 0 && !record.failure_line;
}

std::string quoted_excerpt(const CommandRecord& record) {
  return "`" + command_excerpt(record.command) + "`";
}

// Why the newest run does not back a claim.
std::string unbacked_reason(const CommandRecord& run) {
  const std::string x = quoted_excerpt(run);
  // This test must come first, since the next line dereferences the exit code.
  if (!run.exit_code) return x + " never ran";
  if (*run.exit_code != 0) return x + " exited " + std::to_string(*run.exit_code);
  // Reached with exit code 0, and as the caller comes here when no run was clean, a failure line
  // is then present.
  return x + " exited 0 but printed \"" + run.failure_line.value_or("") + "\"";
}

std::string iteration_tag(std::size_t iteration) { return "[" + std::to_string(iteration) + "]"; }

// Index of the newest record passing the test.
template <typename Test>
std::optional<std::size_t> newest(const std::vector<CommandRecord>& records, std::size_t from,
                                  Test test) {
  // Walks down to and including from. With three records and from 1 it tests 2, then 1; a from
  // equal to the size, as after a write in last place, tests nothing.
  for (std::size_t i = records.size(); i-- > from;) {
    if (test(records[i])) return i;
  }
  return std::nullopt;
}

}  // namespace

// Returns the text that holds the reply back, or nothing to let it pass. It passes when there was
// no write, when it hedges or claims nothing, when the user or a clean run after the write backs
// it, or when one reply has already been held.
std::optional<std::string> check_claims_after_write(std::size_t iteration, std::string_view text,
                                                    const std::vector<CommandRecord>& records,
                                                    std::string_view user_text, bool& held,
                                                    const TraceLine& trace) {
  // Without a write there is nothing to back; most text endings have none,
  // and the look for one is cheaper than the look for a claim.
  const std::optional<std::size_t> write = newest(records, 0, record_writes);
  if (!write) return std::nullopt;
  const std::string subject = base::repairUtf8(text);
  // A single admission anywhere in the reply excuses the whole of it.
  if (hedge_pattern().matches(subject)) return std::nullopt;
  const std::optional<std::string> claim = claim_text(subject);
  if (!claim) return std::nullopt;
  const std::string tag = iteration_tag(iteration);
  // Returns the empty result that means "let it pass", so each caller below can trace and leave in
  // one statement.
  auto backed = [&](std::string_view evidence) {
    if (trace) {
      trace(tag + " [claims] \"" + *claim + "\" backed by " + std::string(evidence));
    }
    return std::nullopt;
  };
  if (user_confirmation_pattern().matches(base::repairUtf8(user_text))) return backed(kUserReport);
  std::string reason;
  // The search starts behind the newest write, because an earlier run saw older files.
  const std::optional<std::size_t> run = newest(records, *write + 1, is_run);
  if (run) {
    // A clean test is preferred as the evidence named in the trace, but any clean run will do. It
    // needn't be the newest: after a write, a passing pytest backs the claim even if a later curl
    // failed.
    auto backing = newest(records, *write + 1, [](const CommandRecord& r) {
      return is_run(r) && ran_clean(r) && is_test_command(r);
    });
    if (!backing) {
      backing = newest(records, *write + 1,
                       [](const CommandRecord& r) { return is_run(r) && ran_clean(r); });
    }
    if (backing) return backed(quoted_excerpt(records[*backing]));
    reason = unbacked_reason(records[*run]);
  } else {
    reason = "nothing ran after your last write (" + quoted_excerpt(records[*write]) + ")";
  }
  // The flag belongs to the caller and is not cleared here. While it stays set, a repeated claim
  // is traced and released, which prevents an endless hold.
  if (held) {
    if (trace) {
      trace(tag + " [claims] released: \"" + *claim + "\" still unbacked (" + reason + ")");
    }
    return std::nullopt;
  }
  held = true;
  if (trace) {
    trace(tag + " \u26a0\ufe0f [claims] hold: \"" + *claim + "\" (" + reason + "), reply held");
  }
  return "\u26a0\ufe0f Your reply was held: it says \"" + *claim + "\", but " + reason +
         ", so nothing shows it. Either run something now that would show it (the tests, the "
         "build, the program, a request to it) and report what it printed, or say plainly that "
         "the change is written but not yet run. Do not repeat the claim without one of those.";
}

// Two separate tests, chosen by whether the summary claims a pass. Without such a claim, a failed
// last check must be admitted; with one, the last check must have passed and no possible file
// change may follow it. A rejection carries a log line and a message for the model.
std::optional<ClaimRejection> check_verification_claims(std::string_view summary,
                                                        const std::vector<CommandRecord>& records) {
  const std::string subject = base::repairUtf8(summary);
  const std::optional<std::size_t> last = newest(records, 0, is_test_command);
  // Stays empty when no check ran; the messages that use it are built on paths where one did.
  const std::string x = last ? "`" + first_line_excerpt(records[*last].command) + "`" : "";
  if (!pass_claim_pattern().matches(subject)) {
    // An empty exit code is not equal to 0, so a refused check goes on to the rejection unless the
    // summary reports a failure.
    if (!last || records[*last].exit_code == 0 || text_reports_failure(subject, "")) {
      return std::nullopt;
    }
    const std::optional<std::int32_t> code = records[*last].exit_code;
    const std::string status =
        code ? "exited " + std::to_string(*code) : std::string("was refused and never ran");
    return ClaimRejection{
        "claim check: last verification command " + x + " " + status +
            " but the summary reports success; finish rejected",
        "\u26a0\ufe0f Your finish was rejected: your last verification command " + x + " " +
            status +
            ", yet the summary reports success. Either fix the problem and rerun it until it "
            "passes, or state the failure in the summary (which command, what it printed), then "
            "finish."};
  }
  std::string reason;
  if (!last) {
    reason = "no verification command (tests, check script, lint) ran in this turn at all";
  } else if (!records[*last].exit_code) {
    reason = "the last verification command " + x + " never ran (it was refused or malformed)";
  } else if (*records[*last].exit_code != 0) {
    reason = "the last verification command " + x + " exited " +
             std::to_string(*records[*last].exit_code);
  } else {
    // Counts the possible changes after the passing check; y is overwritten on each hit and so
    // ends as the last one. For pytest followed by two edits, n is 2 and y names the second edit.
    std::size_t changes = 0;
    std::string y;
    for (std::size_t i = *last + 1; i < records.size(); ++i) {
      if (!call_may_change_files(records[i])) continue;
      ++changes;
      y = "`" + first_line_excerpt(records[i].command) + "`";
    }
    // The one accepted pass claim: the newest check exited 0 and nothing since could have changed
    // its subject.
    if (changes == 0) return std::nullopt;
    const std::string n = std::to_string(changes);
    return ClaimRejection{
        "claim check: " + x + " passed but " + n +
            " action(s) that can change files ran after it (last: " + y + "); finish rejected",
        "\u26a0\ufe0f Your finish was rejected: " + x + " passed, but " + n +
            " action(s) that can change files ran after it (the last was " + y +
            "), so the verified state may be gone. Re-run the verification now with run_bash and "
            "finish with what it actually printed; if it no longer passes, say so in the "
            "summary."};
  }
  return ClaimRejection{
      "claim check: summary claims a verified outcome but " + reason + "; finish rejected",
      "\u26a0\ufe0f Your finish was rejected: the summary claims a verified result, but " + reason +
          ". Two options: (1) run the verification now with run_bash and finish with what it "
          "actually printed; (2) if it cannot pass, say so plainly in the summary (what failed "
          "and why) and finish. Never report a result you did not observe."};
}

// Decides whether a reply may end the turn while plan items are open. With none open the default
// verdict is returned; otherwise a passing check or an admitted failure waives the hold.
CheckVerdict last_check_verdict(const std::vector<TodoItem>& plan, std::string_view reply,
                                const std::vector<CommandRecord>& records) {
  const bool open =
      std::any_of(plan.begin(), plan.end(), [](const TodoItem& i) { return !i.done; });
  if (!open) return {};
  const std::optional<std::size_t> last = newest(records, 0, is_test_command);
  // The check must also be the last thing that could matter: a later command that may change files
  // cancels it. The range starts one past the check and may be empty.
  if (last && records[*last].exit_code == 0 &&
      std::none_of(records.begin() + static_cast<std::ptrdiff_t>(*last) + 1, records.end(),
                   call_may_change_files)) {
    return {CheckVerdict::Kind::waived, "the last command was a passing check"};
  }
  if (text_reports_failure(base::repairUtf8(reply), "")) {
    return {CheckVerdict::Kind::waived, "the reply reports a failure"};
  }
  return {CheckVerdict::Kind::hold, {}};
}

}  // namespace kavrik
