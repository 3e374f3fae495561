/*
 * Keeps a catalog of what a workflow author can use: fixed built-in entries plus one per
 * registered workflow name. attach loads the registry's current workflows and then follows its
 * events, with both routes going through put. Reading the catalog combines the two lists and can
 * render them as JSON.
 */
#include <algorithm>

#include "stenza/time_text.h"
#include "stenza/tool_registry.h"

namespace stenza {

ToolCatalogEntry ToolCatalogEntry::forWorkflow(const RegisteredWorkflow& workflow) {
  ToolCatalogEntry entry;
  entry.name = workflow.workflowName;
  entry.kind = "workflow";
  entry.category = "workflow";
  entry.description = workflow.description.value_or("Named workflow: " + workflow.workflowName);
  entry.handles = {"default"};
  entry.provenance["workflowId"] = workflow.workflowId;
  if (workflow.source) entry.provenance["source"] = *workflow.source;
  if (workflow.metadata) {
    // Metadata is copied after workflowId and source, so a key of the same name replaces them.
    // createdAt is written afterwards and wins over a metadata key of that name.
    for (const auto& [key, value] : workflow.metadata->items()) entry.provenance[key] = value;
  }
  entry.provenance["createdAt"] = isoLocal(workflow.createdAt);
  return entry;
}

base::Json ToolCatalogEntry::toMap() const {
  base::Json map = base::Json::object();
  map["name"] = name;
  map["kind"] = kind;
  map["category"] = category;
  map["description"] = description;
  map["inputs"] = inputs;
  map["outputs"] = outputs;
  map["handles"] = handles;
  map["idempotent"] = idempotent;
  map["provenance"] = provenance;
  return map;
}

ToolCatalog::ToolCatalog(std::vector<ToolCatalogEntry> builtIns) : _builtIns(std::move(builtIns)) {}

void ToolCatalog::attach(WorkflowRegistry& registry) {
  // Dropping the old subscription first means that attaching again does not leave two feeding put.
  // Entries already collected stay.
  _subscription.cancel();
  for (const auto& workflow : registry.list()) put(workflow);
  // The callback holds this, so the catalog must stay at the same address while subscribed.
  _subscription = registry.events().subscribe(
      [this](const WorkflowRegistryEvent& event) { put(event.workflow); });
}

void ToolCatalog::put(const RegisteredWorkflow& workflow) {
  auto entry = ToolCatalogEntry::forWorkflow(workflow);
  auto it = std::find_if(_workflows.begin(), _workflows.end(),
                         [&](const ToolCatalogEntry& e) { return e.name == entry.name; });
  // A known name is overwritten in place, so a newer registration keeps its position in the list.
  if (it != _workflows.end()) {
    *it = std::move(entry);
    return;
  }
  _workflows.push_back(std::move(entry));
}

std::vector<ToolCatalogEntry> ToolCatalog::entries() const {
  // Built-ins come first, and a workflow sharing a built-in's name is listed as well.
  auto all = _builtIns;
  all.insert(all.end(), _workflows.begin(), _workflows.end());
  return all;
}

base::Json ToolCatalog::toMap(const base::Clock& clock) const {
  base::Json tools = base::Json::array();
  for (const auto& entry : entries()) tools.push_back(entry.toMap());
  base::Json map = base::Json::object();
  map["schemaVersion"] = "1.0";
  map["generatedAt"] = isoLocal(clock.now());
  map["tools"] = std::move(tools);
  return map;
}

}  // namespace stenza
