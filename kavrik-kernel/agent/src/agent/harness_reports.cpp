#include "kavrik_agent/agent/harness_reports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "kavrik_conversation/text/text_helpers.h"

namespace kavrik {
namespace {

constexpr std::size_t kReportedFiles = 5;
constexpr std::size_t kListedOpenItems = 3;
constexpr std::size_t kOpenItemChars = 80;

// Counts successful writes per target with a linear search, so equal targets merge into one entry.
// Writes to a, b, b give "b ×2, a ×1"; with no successful write the text is "none".
std::string written_files_text(const std::vector<CommandRecord>& records) {
  // (target, count) in order of first appearance.
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const CommandRecord& record : records) {
    if (!record.is_write || !record.succeeded()) continue;
    // The target is everything after the first space, so a path that itself contains spaces stays
    // whole. A record without a space is counted under an empty target.
    const std::size_t space = record.command.find(' ');
    std::string target = space == std::string::npos ? "" : record.command.substr(space + 1);
    auto found = std::find_if(counts.begin(), counts.end(),
                              [&](const auto& entry) { return entry.first == target; });
    if (found == counts.end()) {
      counts.emplace_back(std::move(target), 1);
    } else {
      ++found->second;
    }
  }
  if (counts.empty()) return "none";
  // The sort must be stable: targets with equal counts keep their order of first appearance.
  // Cutting to kReportedFiles has to come after it, or a frequent but late target could be lost.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (counts.size() > kReportedFiles) counts.resize(kReportedFiles);
  std::string text;
  for (const auto& [target, count] : counts) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} \u00d7{}", target, count);
  }
  return text;
}

}  // namespace

std::string circling_report(const FailureLadder& ladder, const std::vector<CommandRecord>& records,
                            double elapsed_seconds) {
  // Every record that is not a write counts here, whether it succeeded or failed.
  const auto shell_commands = std::count_if(records.begin(), records.end(),
                                            [](const CommandRecord& r) { return !r.is_write; });
  std::string failing;
  if (ladder.worst_run) {
    const FailingRun& run = *ladder.worst_run;
    failing =
        fmt::format("; longest failing run: `{}` exited {} {} times in a row (last output: {})",
                    run.key, run.exit_code, run.length, run.last_line);
  }
  // NaN, infinity, zero and negative times become 0, and the cap of 1e15 keeps the later cast to
  // uint64_t within range. Minutes round down: 119 seconds give 1.
  const double minutes = std::isfinite(elapsed_seconds) && elapsed_seconds > 0
                             ? std::floor(std::min(elapsed_seconds / 60, 1e15))
                             : 0;
  return fmt::format(
      "Stopped after {} tool calls ({} min) without a report from the model. This turn wrote: {}. "
      "Shell commands: {}{}. Say how to go on: what to try next, or \"continue\".",
      ladder.tool_calls, static_cast<std::uint64_t>(minutes), written_files_text(records),
      shell_commands, failing);
}

std::string open_plan_notice(const std::vector<TodoItem>& items) {
  const auto done =
      std::count_if(items.begin(), items.end(), [](const TodoItem& item) { return item.done; });
  std::string listed;
  std::size_t shown = 0;
  // Done items are skipped but still advance index, so the printed number is the position in the
  // whole plan. With item 1 done and 2 and 3 open, the list starts at "2.".
  for (std::size_t index = 0; index < items.size() && shown < kListedOpenItems; ++index) {
    if (items[index].done) continue;
    if (!listed.empty()) listed += "; ";
    listed += fmt::format("{}. {}", index + 1, truncate_chars(items[index].item, kOpenItemChars));
    ++shown;
  }
  const auto total = static_cast<std::ptrdiff_t>(items.size());
  return fmt::format(
      "\u26a0\ufe0f Your plan for this task still has {} open item(s) ({}/{}): {}. The task is not "
      "finished, so do not end the turn or start another task. For each open item: do it if the "
      "instruction asked for it, tick it if it is already done (todo(action=update, "
      "index=\u2026)), or remove it with a one-line reason if it goes beyond the instruction (for "
      "example claiming or starting another task). Then reply.",
      total - done, done, total, listed);
}

}  // namespace kavrik
