/*
 * Reads workflow runs with their parked nodes and turns them into summaries, either once or each
 * time a watch sees a change. Both ways go through readRuns, which first picks the run ids by
 * filter and limit and then joins the parked rows to those ids. The limit therefore counts runs,
 * not joined rows. The watch compares the rows it reads with those of its last delivery and stays
 * silent when they are equal.
 */
#include "stenza/instance_summaries.h"

#include <memory>

#include "entity/sql_text.h"
#include "stenza/coordination_rows.h"
#include "stenza/schema.h"
#include "stenza/workflow_rows.h"

namespace stenza {
namespace {

// A run as read for summaries: its row and its parked-node rows.
struct InstanceRows {
  WorkflowInstance instance;
  std::vector<WorkflowParkedNode> parked;
  // Compares the run and its parked rows in order; the watch relies on it to detect changes.
  bool operator==(const InstanceRows&) const = default;
};

// Puts the alias in each result name, as in i.id AS "i.id", so that columns with the same name in
// both tables stay apart when fromRow reads them.
std::string aliasedColumns(const TableSpec& table, std::string_view alias) {
  std::string out;
  for (const ColumnSpec& column : table.columns) {
    if (!out.empty()) out += ", ";
    out += std::string(alias) + "." + std::string(column.name) + " AS \"" + std::string(alias) +
           "." + std::string(column.name) + "\"";
  }
  return out;
}

std::vector<std::string> matchingIds(WorkflowDatabase& database, const InstanceFilter& filter) {
  // The constant condition lets each filter append its own AND, and with no filter the query is
  // still valid.
  std::string sql = "SELECT id FROM workflow_instances WHERE 1";
  std::vector<base::SqlValue> binds;
  // Text and bind are added together, which keeps the question marks and values in the same order.
  // An unset filter adds neither.
  auto add = [&](const char* column, const std::optional<std::string>& value) {
    if (!value) return;
    sql += std::string(" AND ") + column + " = ?";
    binds.emplace_back(*value);
  };
  add("id", filter.instanceId);
  add("definition_id", filter.definitionId);
  if (filter.status) add("status", std::string(toString(*filter.status)));
  add("correlation_key", filter.correlationKey);
  // The id settles ties between equal start times, so the limit cuts at the same run each time.
  sql += " ORDER BY started_at DESC, id DESC LIMIT ?";
  binds.emplace_back(std::int64_t{filter.limit});
  return database.select<std::string>(sql, binds,
                                      [](const base::Statement& row) { return row.getText(0); });
}

std::vector<InstanceRows> readRuns(WorkflowDatabase& database, const InstanceFilter& filter) {
  const std::vector<std::string> ids = matchingIds(database, filter);
  // Without ids the IN list below would be empty.
  if (ids.empty()) return {};
  const std::vector<base::SqlValue> binds(ids.begin(), ids.end());
  // IN does not keep the order of the ids, so the sort is repeated here. It also puts the rows of
  // one run next to each other, which the grouping below needs.
  const std::string sql = "SELECT " + aliasedColumns(tables::workflowInstances(), "i") + ", " +
                          aliasedColumns(tables::workflowParkedNodes(), "p") +
                          " FROM workflow_instances i LEFT OUTER JOIN workflow_parked_nodes p "
                          "ON p.instance_id = i.id WHERE i.id IN (" +
                          detail::placeholders(ids.size()) + ")" +
                          " ORDER BY i.started_at DESC, i.id DESC, p.since ASC, p.node_id ASC";
  std::vector<InstanceRows> runs;
  database.select<int>(sql, binds, [&runs](const base::Statement& row) {
    WorkflowInstance instance = WorkflowInstance::fromRow(row, "i");
    // A new id opens a new run. Rows (r1, a), (r1, b), (r2, NULL) give r1 two parked nodes and r2
    // none.
    if (runs.empty() || runs.back().instance.id != instance.id) {
      runs.push_back(InstanceRows{std::move(instance), {}});
    }
    // A run without parked nodes joins one row of NULLs.
    if (RowReader(row, "workflow_parked_nodes", "p").optionalText("node_id")) {
      runs.back().parked.push_back(WorkflowParkedNode::fromRow(row, "p"));
    }
    // The returned value is unused; the rows are gathered in runs.
    return 0;
  });
  return runs;
}

WorkflowInstanceSummary summarise(const InstanceRows& run) {
  const WorkflowInstance& row = run.instance;
  WorkflowInstanceSummary summary;
  summary.id = row.id;
  summary.definitionId = row.definitionId;
  // A stored name that matches no status reads as running.
  summary.status = storedRunStatus(row.status);
  for (const WorkflowParkedNode& parked : run.parked) {
    summary.parkedNodes.push_back(
        ParkedNode{parked.nodeId, parked.nodeType, parked.kind, parked.since, parked.until});
  }
  summary.correlationKey = row.correlationKey;
  summary.startedAt = row.startedAt;
  summary.completedAt = row.completedAt;
  summary.errorMessage = row.errorMessage;
  return summary;
}

std::vector<WorkflowInstanceSummary> summariseAll(const std::vector<InstanceRows>& runs) {
  std::vector<WorkflowInstanceSummary> out;
  out.reserve(runs.size());
  for (const InstanceRows& run : runs) out.push_back(summarise(run));
  return out;
}

}  // namespace

std::vector<WorkflowInstanceSummary> readInstanceSummaries(WorkflowDatabase& database,
                                                           const InstanceFilter& filter) {
  return summariseAll(readRuns(database, filter));
}

WatchHandle watchInstanceSummaries(
    WorkflowDatabase& database, InstanceFilter filter,
    std::function<void(const std::vector<WorkflowInstanceSummary>&)> listener) {
  // Shared so that it lasts from one callback to the next. It starts empty, not as an empty list,
  // so the first read is delivered even when no run matches.
  auto last = std::make_shared<std::optional<std::vector<InstanceRows>>>();
  // The callback holds the database by reference, so the database must outlive the watch.
  return database.watch(
      {"workflow_instances", "workflow_parked_nodes"},
      [&database, filter = std::move(filter), listener = std::move(listener), last] {
        std::vector<InstanceRows> runs = readRuns(database, filter);
        if (*last && **last == runs) return;
        *last = runs;
        // The rows are remembered before this call, so a listener that throws is not given the
        // same rows again.
        listener(summariseAll(runs));
      });
}

}  // namespace stenza
