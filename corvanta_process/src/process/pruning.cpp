// What the process forgets: record events long handled, and the run counts
// of chains that no run can add to any more.

#include <set>
#include <string>
#include <vector>

#include "corvanta_process/corv_process.h"

namespace corvanta {
namespace {

// The stored status texts of runs that have ended.
std::vector<base::SqlValue> endedStatuses() {
  std::vector<base::SqlValue> ended;
  for (const stenza::WorkflowStatus status :
       {stenza::WorkflowStatus::notStarted, stenza::WorkflowStatus::running,
        stenza::WorkflowStatus::waiting, stenza::WorkflowStatus::completed,
        stenza::WorkflowStatus::failed, stenza::WorkflowStatus::cancelled,
        stenza::WorkflowStatus::compensating, stenza::WorkflowStatus::compensated,
        stenza::WorkflowStatus::compensationFailed}) {
    if (stenza::isTerminal(status)) ended.emplace_back(std::string(stenza::toString(status)));
  }
  return ended;
}

// A run's stored inputs; null when there are none or they do not read
// (such a run carries no chain of its own).
base::Json inputsOf(const std::optional<std::string>& stored) {
  if (!stored) return base::Json();
  try {
    return base::parseJson(*stored);
  } catch (const std::exception&) {
    return base::Json();
  }
}

}  // namespace

std::int64_t CorvProcess::prune() {
  static const std::vector<base::SqlValue> kEnded = endedStatuses();
  std::string sql = "SELECT id, inputs FROM workflow_instances WHERE status NOT IN (";
  for (std::size_t i = 0; i < kEnded.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  // A run that has not ended may still write events of its chain, whose
  // runs the chain's count must then hold; one that has ended writes none.
  std::set<std::string> live;
  for (const std::string& chain :
       _runtime->database().select<std::string>(sql, kEnded, [](const base::Statement& row) {
         return placeOfRun(inputsOf(row.getOptionalText(1)), row.getText(0)).chain;
       })) {
    live.insert(chain);
  }
  return _app.pruneEvents(_app.clock().now() - kDoneEventsKept, live);
}

}  // namespace corvanta
