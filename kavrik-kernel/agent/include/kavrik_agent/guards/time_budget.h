#pragma once
// A task's time budget: reading one from free text ("you have 40 minutes",
// "an hour and a half"), formatting one for messages, keeping the time
// already spent on a task in a sidecar file so that it survives restarts,
// and the reminders the turn loop gives at 50, 75 and 90 % of the budget.
//
// Threading: pure functions and plain values, safe from any thread; the
// patterns are compiled once per process and shared read-only. The sidecar
// functions do file I/O on the calling thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <base/regex.h>

namespace kavrik {

// The budget in minutes named by the first time phrase of the text that
// passes every test (not the time of a step or part, not the tail of a path,
// a word or a number, between 0.5 and 1440 minutes); nullopt when none does.
std::optional<double> parse_time_budget(std::string_view text);

// "40 min", "90 min (1.5 h)", "75 min (1.25 h)", "100 min": the hours are
// added from 60 minutes on when they have at most two decimals.
std::string format_budget_duration(double minutes);

// "^\d+(?:\.\d+)?$": a bare number of minutes.
const base::Regex& plain_minutes_pattern();
// "^(\d+(?:\.\d+)?)\s*m$": a number followed by the letter m; group 1.
const base::Regex& m_minutes_pattern();

// The file that keeps the time spent on the task: ".agent_state.meta.json"
// in the working directory, beside the run checkpoint.
inline constexpr std::string_view kElapsedSidecarName = ".agent_state.meta.json";
std::filesystem::path elapsed_sidecar_path(const std::filesystem::path& workdir);

// The stored seconds; 0 when the file is missing, unreadable, not a JSON
// object, has no numeric "elapsed_sec", or the value is not above 0.
double load_elapsed_seconds(const std::filesystem::path& path);

// Writes {"elapsed_sec": seconds to one decimal (null when not finite)}
// whole through an atomic replace. A failure is logged as the warning
// "elapsed sidecar: {error}" and otherwise ignored.
void save_elapsed_seconds(const std::filesystem::path& path, double seconds);

// Reminder levels: 0 at 50 %, 1 at 75 %, 2 at 90 % of the budget.
using BudgetLevels = std::set<std::uint8_t>;

// The reminder due at `elapsed_seconds` of `budget_seconds`, or nullopt.
// Each level is given at most once per set of levels (one set per turn),
// and every level already reached is added, so a lower level never follows
// a higher one. No budget (not above 0, or not finite) never reminds.
std::optional<std::string> budget_reminder(BudgetLevels& given, double budget_seconds,
                                           double elapsed_seconds);

}  // namespace kavrik
