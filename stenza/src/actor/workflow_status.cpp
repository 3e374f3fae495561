#include "stenza/workflow_status.h"

#include <array>

namespace stenza {
namespace {

constexpr std::array<std::string_view, 9> kNames = {
    "notStarted", "running",      "waiting",     "completed",         "failed",
    "cancelled",  "compensating", "compensated", "compensationFailed"};

}  // namespace

std::string_view toString(WorkflowStatus status) {
  return kNames[static_cast<std::size_t>(status)];
}

std::string printedForm(WorkflowStatus status) {
  return "WorkflowStatus." + std::string(toString(status));
}

WorkflowStatus workflowStatusByName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<WorkflowStatus>(i);
  }
  return WorkflowStatus::notStarted;
}

WorkflowStatus storedRunStatus(std::string_view stored) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == stored) return static_cast<WorkflowStatus>(i);
  }
  return WorkflowStatus::running;
}

bool isTerminal(WorkflowStatus status) {
  switch (status) {
    case WorkflowStatus::completed:
    case WorkflowStatus::failed:
    case WorkflowStatus::cancelled:
    case WorkflowStatus::compensated:
    case WorkflowStatus::compensationFailed:
      return true;
    default:
      return false;
  }
}

}  // namespace stenza
