#include "stenza/workflow_status.h"

#include <array>

namespace stenza {
namespace {

// One row per status, in enumerator order: the stored name, the execution
// log's word for a run that ends in it ("" for a status no run ends in), and
// whether a run in it has ended.
struct StatusWords {
  std::string_view name;
  std::string_view endLogWord;
  bool terminal;
};

constexpr std::array<StatusWords, 9> kStatuses = {{
    {"notStarted", "", false},
    {"running", "", false},
    {"waiting", "", false},
    {"completed", "completed", true},
    {"failed", "failed", true},
    {"cancelled", "cancelled", true},
    {"compensating", "", false},
    {"compensated", "compensated", true},
    {"compensationFailed", "compensation_failed", true},
}};

const StatusWords& wordsOf(WorkflowStatus status) {
  return kStatuses[static_cast<std::size_t>(status)];
}

std::optional<WorkflowStatus> statusNamed(std::string_view name) {
  for (std::size_t i = 0; i < kStatuses.size(); ++i) {
    if (kStatuses[i].name == name) return static_cast<WorkflowStatus>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view toString(WorkflowStatus status) { return wordsOf(status).name; }

std::string printedForm(WorkflowStatus status) {
  return "WorkflowStatus." + std::string(toString(status));
}

WorkflowStatus workflowStatusByName(std::string_view name) {
  return statusNamed(name).value_or(WorkflowStatus::notStarted);
}

WorkflowStatus storedRunStatus(std::string_view stored) {
  return statusNamed(stored).value_or(WorkflowStatus::running);
}

bool isTerminal(WorkflowStatus status) { return wordsOf(status).terminal; }

std::optional<std::string_view> endLogWord(WorkflowStatus status) {
  if (!isTerminal(status)) return std::nullopt;
  return wordsOf(status).endLogWord;
}

std::optional<WorkflowStatus> statusOfEndLogWord(std::string_view word) {
  if (word.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kStatuses.size(); ++i) {
    if (kStatuses[i].endLogWord == word) return static_cast<WorkflowStatus>(i);
  }
  return std::nullopt;
}

}  // namespace stenza
