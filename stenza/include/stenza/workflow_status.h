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

// A status has two spellings, each kept where it has always been: run rows
// and snapshots hold the bare name ("compensationFailed"); the execution
// log's rows and events name a run's end by its log word
// ("compensation_failed"). Both live in one table beside the enum.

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
// The execution log's word for a run that ends in the status
// ("compensation_failed"); none for a status that is not terminal.
std::optional<std::string_view> endLogWord(WorkflowStatus status);
// The terminal status an execution log word names; none for any other word,
// the bare names included ("compensationFailed" is no log word).
std::optional<WorkflowStatus> statusOfEndLogWord(std::string_view word);

}  // namespace stenza
