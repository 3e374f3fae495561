/*
 * Keeps a table of parked workflow nodes in step with the parked entries in each run's state.
 * update writes the difference between two states, rewrite replaces the rows of one run, and
 * rewriteAll compares the stored rows of many runs and replaces those that differ. Rows for
 * writing and for comparing both come from rowOf. A failed update is only logged, while errors in
 * the rewrites reach the caller.
 */
#include "stenza/parked_node_index.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/log.h"
#include "executor/data/date_time_text.h"
#include "stenza/coordination_rows.h"
#include "stenza/schema.h"

namespace stenza {
namespace {

// A value that is not a string, null included, gives the fallback just as a missing key does.
std::string parkedTextOf(const base::Json& entry, const char* key, std::string fallback) {
  auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

}  // namespace

// graph may be null or lack the node; the row then gets the type "UNKNOWN". An entry without a
// start time takes the current time.
WorkflowParkedNode WorkflowParkedNodeIndex::rowOf(const std::string& instanceId,
                                                  const WorkflowGraph* graph,
                                                  const std::string& nodeId,
                                                  const base::Json& entry) {
  const NodeDefinition* node = graph != nullptr ? graph->node(nodeId) : nullptr;
  OptionalText ref;
  if (auto found = entry.find("ref"); found != entry.end() && found->is_string()) {
    ref = found->get<std::string>();
  }
  OptionalTime until = detail::storedTimeMember(entry, "until");
  // "fireAt" counts only when "until" gives no time; if neither does, the row has no end time.
  if (!until) until = detail::storedTimeMember(entry, "fireAt");
  const base::WallTime since = detail::storedTimeMember(entry, "since").value_or(_clock.now());
  return WorkflowParkedNode{instanceId,
                            nodeId,
                            node != nullptr ? node->type : "UNKNOWN",
                            parkedTextOf(entry, "kind", "external"),
                            std::move(ref),
                            since,
                            until};
}

void WorkflowParkedNodeIndex::write(const std::string& instanceId, const WorkflowGraph* graph,
                                    const std::string& nodeId, const base::Json& entry) {
  WorkflowParkedNode row = rowOf(instanceId, graph, nodeId, entry);
  _database.upsert(tables::workflowParkedNodes(),
                   WorkflowParkedNodesCompanion::insert(
                       std::move(row.instanceId), std::move(row.nodeId), std::move(row.nodeType),
                       std::move(row.kind), std::move(row.ref), row.since, row.until)
                       .values());
}

// With a and b parked before, and a changed b and a new c after, a is removed while b and c are
// written. Equal states open no transaction.
void WorkflowParkedNodeIndex::update(const std::string& instanceId, const WorkflowGraph* graph,
                                     const ParkedNodes& before, const ParkedNodes& after) {
  std::vector<std::string> removed;
  for (const auto& [node, entry] : before) {
    if (!after.contains(node)) removed.push_back(node);
  }
  // Holds pointers into after, which must stay unchanged until the transaction is done.
  std::vector<const ParkedNodes::Entry*> changed;
  for (const auto& item : after) {
    const base::Json* earlier = before.find(item.first);
    if (earlier == nullptr || *earlier != item.second) changed.push_back(&item);
  }
  if (removed.empty() && changed.empty()) return;
  // Removals and writes share one transaction, so the table does not end up with half of a change.
  // The error stops here, and the caller goes on with an index that may be behind.
  try {
    _database.transaction([&] {
      if (!removed.empty()) {
        _database.remove(tables::workflowParkedNodes(),
                         Where::equals("instance_id", instanceId).andIn("node_id", removed));
      }
      for (const ParkedNodes::Entry* item : changed) {
        write(instanceId, graph, item->first, item->second);
      }
    });
  } catch (const std::exception& error) {
    base::logger("stenza.ParkedNodeIndex")
        ->warn("parked-node index of {} not updated: {}", instanceId, error.what());
  }
}

void WorkflowParkedNodeIndex::rewrite(const std::string& instanceId, const WorkflowGraph* graph,
                                      const ParkedNodes& parked) {
  _database.transaction([&] {
    // Clearing first drops rows of nodes that are no longer parked, which the upserts in write
    // would leave behind.
    clear(instanceId);
    for (const auto& [node, entry] : parked) write(instanceId, graph, node, entry);
  });
}

void WorkflowParkedNodeIndex::rewriteAll(const std::vector<Run>& runs) {
  std::map<std::string, std::vector<WorkflowParkedNode>> stored;
  // Creates an empty list for each run, so that one with parked entries but no rows is still
  // compared. Rows of runs not in the list are skipped below and stay in the table.
  for (const Run& run : runs) stored[run.instanceId];
  for (WorkflowParkedNode& row : _database.select<WorkflowParkedNode>(
           "SELECT * FROM workflow_parked_nodes ORDER BY instance_id, node_id", {},
           [](const base::Statement& statement) {
             return WorkflowParkedNode::fromRow(statement);
           })) {
    auto run = stored.find(row.instanceId);
    if (run != stored.end()) run->second.push_back(std::move(row));
  }
  _database.transaction([&] {
    for (const Run& run : runs) {
      // rewrite opens its own transaction, which is nested in this one.
      if (!rowsMatch(run, stored[run.instanceId])) rewrite(run.instanceId, run.graph, *run.parked);
    }
  });
}

// The count is compared first, because the loop looks only from entries to rows and would not
// notice a leftover row.
bool WorkflowParkedNodeIndex::rowsMatch(const Run& run,
                                        const std::vector<WorkflowParkedNode>& stored) {
  if (stored.size() != run.parked->size()) return false;
  for (const auto& [node, entry] : *run.parked) {
    WorkflowParkedNode wanted = rowOf(run.instanceId, run.graph, node, entry);
    // Times are kept in whole seconds.
    wanted.since = fromStoredSeconds(toStoredSeconds(wanted.since));
    if (wanted.until) wanted.until = fromStoredSeconds(toStoredSeconds(*wanted.until));
    auto held =
        std::find_if(stored.begin(), stored.end(),
                     [&id = node](const WorkflowParkedNode& row) { return row.nodeId == id; });
    if (held == stored.end() || !(*held == wanted)) return false;
  }
  return true;
}

void WorkflowParkedNodeIndex::clear(const std::string& instanceId) {
  _database.remove(tables::workflowParkedNodes(), Where::equals("instance_id", instanceId));
}

}  // namespace stenza
