#include "stenza/parked_node_index.h"

#include <vector>

#include "base/log.h"
#include "executor/data/date_time_text.h"
#include "stenza/coordination_rows.h"
#include "stenza/schema.h"

namespace stenza {
namespace {

std::string parkedTextOf(const base::Json& entry, const char* key, std::string fallback) {
  auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

}  // namespace

void WorkflowParkedNodeIndex::write(const std::string& instanceId, const WorkflowGraph* graph,
                                    const std::string& nodeId, const base::Json& entry) {
  const NodeDefinition* node = graph != nullptr ? graph->node(nodeId) : nullptr;
  OptionalText ref;
  if (auto found = entry.find("ref"); found != entry.end() && found->is_string()) {
    ref = found->get<std::string>();
  }
  OptionalTime until = detail::storedTimeMember(entry, "until");
  if (!until) until = detail::storedTimeMember(entry, "fireAt");
  const base::WallTime since = detail::storedTimeMember(entry, "since").value_or(_clock.now());
  _database.upsert(tables::workflowParkedNodes(),
                   WorkflowParkedNodesCompanion::insert(
                       instanceId, nodeId, node != nullptr ? node->type : "UNKNOWN",
                       parkedTextOf(entry, "kind", "external"), ref, since, until)
                       .values());
}

void WorkflowParkedNodeIndex::update(const std::string& instanceId, const WorkflowGraph* graph,
                                     const ParkedNodes& before, const ParkedNodes& after) {
  std::vector<std::string> removed;
  for (const auto& [node, entry] : before) {
    if (!after.contains(node)) removed.push_back(node);
  }
  std::vector<const ParkedNodes::Entry*> changed;
  for (const auto& item : after) {
    const base::Json* earlier = before.find(item.first);
    if (earlier == nullptr || *earlier != item.second) changed.push_back(&item);
  }
  if (removed.empty() && changed.empty()) return;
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
    clear(instanceId);
    for (const auto& [node, entry] : parked) write(instanceId, graph, node, entry);
  });
}

void WorkflowParkedNodeIndex::clear(const std::string& instanceId) {
  _database.remove(tables::workflowParkedNodes(), Where::equals("instance_id", instanceId));
}

}  // namespace stenza
