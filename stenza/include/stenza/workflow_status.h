#pragma once
// WorkflowStatus: where a workflow run stands. The order of the values is
// their numeric index, which stored data and other parts of the engine use.
// Plain values; safe to share.

#include <optional>
#include <string>
#include <string_view>

namespace stenza {

enum class WorkflowStatus {
  notStarted,
  running,
  waiting,
  completed,
  failed,
  cancelled,
  compensating,
  compensated,
  compensationFailed,
};

// The stored form: the bare name ("compensationFailed").
std::string_view toString(WorkflowStatus status);
// The printed form: "WorkflowStatus." followed by the name.
std::string printedForm(WorkflowStatus status);
// The status whose name equals the text; notStarted for any other text.
WorkflowStatus workflowStatusByName(std::string_view name);
// The status a run row's `status` text holds: the status of that name, and
// running for a text that names none. Every reader of run rows goes through
// this, so that they agree on such a row.
WorkflowStatus storedRunStatus(std::string_view stored);
// True for completed, failed, cancelled, compensated and compensationFailed.
bool isTerminal(WorkflowStatus status);

}  // namespace stenza
