/*
 * Turns the share of a time budget already used into a reminder text, and keeps the elapsed
 * seconds in a small JSON sidecar under the working directory. The load and save functions are a
 * pair: a value the save side can't express is written as null, and the load side reads that as
 * zero. The reminder logic touches no file; its memory is the set of levels passed in by the
 * caller, which must survive between calls or the same reminder comes out again.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include <base/files.h>
#include <base/json.h>
#include <base/log.h>
#include <fmt/format.h>

#include "kavrik_agent/guards/time_budget.h"
#include "kavrik_conversation/sessions/json_file.h"

namespace kavrik {
namespace {

// The sidecar holds one small object; anything larger is not ours.
constexpr std::uint64_t kMaxSidecarBytes = 64 * 1024;

// Ascending order matters: the index is the level stored in the given set and switched on in
// reminder_text, whose default branch serves the last one.
constexpr std::array<double, 3> kReminderThresholds = {0.5, 0.75, 0.9};

std::string reminder_text(std::uint8_t level, long long minutes_left) {
  switch (level) {
    case 0:
      return fmt::format(
          "\u23f1 Time budget: about 50% used, roughly {} minutes left. Check the remaining "
          "workload: finish the core deliverables first; if one problem keeps resisting, note the "
          "current state and move to the next step rather than grinding on it.",
          minutes_left);
    case 1:
      return fmt::format(
          "\u23f1 Time budget: about 75% used, roughly {} minutes left. Stop exploratory "
          "attempts: complete the artefacts that must be delivered and leave time to verify them "
          "(run the tests / check the files really exist).",
          minutes_left);
    default:
      return fmt::format(
          "\u23f1 Time budget: about 90% used, nearly exhausted (roughly {} minutes left). Wrap "
          "up now: claim only artefact files that really exist, then call finish. Do not start "
          "new sub-tasks.",
          minutes_left);
  }
}

}  // namespace

std::filesystem::path elapsed_sidecar_path(const std::filesystem::path& workdir) {
  return workdir / kElapsedSidecarName;
}

// Any failure on the way (no text, bad JSON, a missing or non-numeric field, a negative or
// non-finite number) gives 0, so the count simply starts afresh.
double load_elapsed_seconds(const std::filesystem::path& path) {
  const auto text = base::readFile(path, kMaxSidecarBytes);
  if (!text) return 0;
  const auto value = base::tryParseJson(*text);
  if (!value || !value->is_object()) return 0;
  const auto found = value->find("elapsed_sec");
  if (found == value->end() || !found->is_number()) return 0;
  const double seconds = found->get<double>();
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

void save_elapsed_seconds(const std::filesystem::path& path, double seconds) {
  base::Json value = base::Json::object();
  // JSON has no NaN or infinity, so such a value goes out as null, which the loader's is_number
  // test turns into 0.
  if (std::isfinite(seconds)) {
    // One decimal is kept: 12.34 becomes 123.4, rounds to 123 and is stored as 12.3.
    value["elapsed_sec"] = std::round(seconds * 10) / 10;
  } else {
    value["elapsed_sec"] = nullptr;
  }
  // A failed write is logged and not reported to the caller.
  if (auto written = write_json_atomic(path, value); !written) {
    base::logger("kavrik.budget")->warn("elapsed sidecar: {}", written.error().text());
  }
}

std::optional<std::string> budget_reminder(BudgetLevels& given, double budget_seconds,
                                           double elapsed_seconds) {
  // A zero, negative or non-finite budget means no reminders, and it keeps the division below away
  // from zero.
  if (!std::isfinite(budget_seconds) || !(budget_seconds > 0)) return std::nullopt;
  const double used = elapsed_seconds / budget_seconds;
  std::optional<std::uint8_t> level;
  // Counts down 2, 1, 0, so the highest reached level not yet given wins; the decrement sits in
  // the condition because the index is unsigned.
  for (std::uint8_t candidate = kReminderThresholds.size(); candidate-- > 0;) {
    if (used >= kReminderThresholds[candidate] && !given.contains(candidate)) {
      level = candidate;
      break;
    }
  }
  // Lower levels are marked too, so a jump yields one reminder. With a budget of 600 and 480
  // elapsed, 0.8 picks level 1 and marks 0 and 1; the next text comes at 540.
  for (std::uint8_t reached = 0; reached < kReminderThresholds.size(); ++reached) {
    if (used >= kReminderThresholds[reached]) given.insert(reached);
  }
  if (!level) return std::nullopt;
  const double left = std::round((budget_seconds - elapsed_seconds) / 60);
  // An overrun shows as 0 minutes, and the cap keeps the value within what long long can hold
  // before the cast.
  const long long minutes_left = left > 0 ? static_cast<long long>(std::min(left, 1e15)) : 0;
  return reminder_text(*level, minutes_left);
}

}  // namespace kavrik
