#pragma once
// The test guard, asked when the model wants to finish: do the turn's tests
// still stand? A check that passed but was followed by file changes is named
// so that the loop can run it once more; changed files with tests in the
// work folder and no test run at all are reported. The result of such a
// re-run is condensed into one short failure line for the model.
//
// Threading: pure functions apart from one listing of the work folder; safe
// from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kavrik_agent/guards/command_record.h"

namespace kavrik {

struct TestGuardVerdict {
  enum class Kind {
    none,
    // Files changed, no test command ran, and the work folder holds tests.
    tests_not_run,
    // The last test command passed before files changed; safe to run again.
    rerun,
    // The same, but running it again is not safe (it writes or does more
    // than check and read).
    cannot_rerun,
  };
  Kind kind = Kind::none;
  // rerun and cannot_rerun: the command as recorded.
  std::string command;
  friend bool operator==(const TestGuardVerdict&, const TestGuardVerdict&) = default;
};

// The verdict over the turn's records (oldest first); lists only the top
// level of the work folder, and only when no test ran but files changed.
TestGuardVerdict last_test_command(const std::filesystem::path& workdir,
                                   const std::vector<CommandRecord>& records);

struct TestRunResult {
  enum class Kind { passed, not_applicable, failed };
  Kind kind = Kind::not_applicable;
  // failed: the failing test, the source line and the assertion joined by
  // " | ", or the output's last line.
  std::string summary;
  std::int32_t exit_code = 0;
  friend bool operator==(const TestRunResult&, const TestRunResult&) = default;
};

// Reads a run_bash result: no exit tag or a command-not-found code is not
// applicable, exit 0 passed, anything else failed with a summary.
TestRunResult test_failure_lines(std::string_view output);

}  // namespace kavrik
