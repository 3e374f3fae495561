/*
 * Records steps of a workflow run: each call to log redacts the entry, stores it as a row and then
 * publishes an event to subscribers. The row and the event are built from the same redacted
 * values, so raw snapshots go to neither.
 */
#include "stenza/execution_log.h"

#include "stenza/workflow_rows.h"
#include "stenza/workflow_status.h"

namespace stenza {

bool WorkflowExecutionEvent::isTerminal() const { return statusOfEndLogWord(status).has_value(); }

// A null policy is replaced by a default RedactionPolicy, so log can use _policy without testing
// it.
WorkflowExecutionLogger::WorkflowExecutionLogger(WorkflowDatabase& database, base::Clock& clock,
                                                 base::RunLoop& loop,
                                                 std::shared_ptr<const RedactionPolicy> policy)
    : _database(database),
      _clock(clock),
      _policy(policy ? std::move(policy) : std::make_shared<RedactionPolicy>()),
      _events(loop) {}

std::int64_t WorkflowExecutionLogger::log(const std::string& instanceId, const std::string& status,
                                          const LogEntry& entry) {
  auto now = _clock.now();
  std::optional<base::Json> input;
  std::optional<base::Json> output;
  std::optional<std::string> error;
  if (entry.input) input = _policy->redact(*entry.input);
  if (entry.output) output = _policy->redact(*entry.output);
  if (entry.errorMessage) error = _policy->redactText(*entry.errorMessage);

  // An absent snapshot stays absent rather than becoming JSON text.
  auto asText = [](const std::optional<base::Json>& value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return base::dumpCompact(*value);
  };
  WorkflowExecutionLogsCompanion row;
  row.instanceId = instanceId;
  row.nodeId = entry.nodeId;
  row.nodeType = entry.nodeType;
  row.status = status;
  row.inputSnapshot = asText(input);
  row.outputSnapshot = asText(output);
  row.errorMessage = error;
  if (entry.duration) {
    // duration_cast truncates, so any part finer than a millisecond is dropped.
    row.durationMs = std::optional<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*entry.duration).count());
  } else {
    row.durationMs = std::optional<std::int64_t>();
  }
  row.createdAt = now;
  // Inserting first means that a failed write throws before subscribers hear of the entry. The
  // event carries the output and error but not the input.
  auto id = _database.insert(tables::workflowExecutionLogs(), row.values());
  _events.publish({instanceId, status, output, error, now});
  return id;
}

}  // namespace stenza
