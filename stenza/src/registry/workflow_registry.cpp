/*
 * Stores workflow definitions in the database, reads them back as RegisteredWorkflow values and
 * announces each registration or change to subscribers. Every write goes through registerWorkflow,
 * which first refuses graphs whose node ids or types would not fit the log columns, then inserts
 * or updates by id, reads the row back and publishes an event. setStatus is built on the same
 * path. The read methods share readDefinitions for the query and toRegistered for decoding
 * metadata.
 */
#include "stenza/workflow_registry.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/uuid.h"
#include "stenza/json_text.h"
#include "stenza/workflow_rows.h"

namespace stenza {
namespace {

// The length bound of a workflow_execution_logs column, which every node of
// a run must fit.
std::size_t loggedLengthLimit(std::string_view column) {
  // Requires a column that declares a maxLength, since the optional is dereferenced directly.
  return static_cast<std::size_t>(tables::workflowExecutionLogs().column(column)->maxLength);
}

// Missing, empty or non-object metadata becomes nullopt. The returned aggregate is filled by
// position, so the order here must follow the fields of RegisteredWorkflow.
RegisteredWorkflow toRegistered(const WorkflowDefinition& row) {
  std::optional<base::Json> metadata;
  if (row.metadataJson && !row.metadataJson->empty()) {
    auto decoded = decodeJsonText(*row.metadataJson, "Metadata of workflow " + row.id);
    if (decoded.is_object()) metadata = std::move(decoded);
  }
  return {row.id,     row.name,   row.description, row.graph,
          row.status, row.source, metadata,        row.createdAt};
}

// Refuses node ids and types that a run's log rows could not hold.
void checkNodesFitTheLog(const WorkflowRegistration& registration) {
  base::Json document;
  try {
    document = parseJsonText(registration.graph);
  } catch (const std::exception&) {
    // Not a document the runtime could run; the definition check reports it.
    return;
  }
  if (!document.is_object()) return;
  auto nodes = document.find("nodes");
  if (nodes == document.end() || !nodes->is_object()) return;
  // The limits come from the table description, so this check follows the schema if the column
  // lengths change.
  const auto maxNodeId = loggedLengthLimit("node_id");
  const auto maxNodeType = loggedLengthLimit("node_type");
  for (const auto& [id, node] : nodes->items()) {
    // Lengths count code points rather than bytes: an id of ten two-byte letters counts as 10, not
    // 20.
    if (base::codePointCount(id) > maxNodeId) {
      throw WorkflowRegistrationError(fmt::format(
          "Workflow \"{}\" cannot be registered: node id \"{}\" is {} characters long; node ids "
          "may have at most {}.",
          registration.name, id, base::codePointCount(id), maxNodeId));
    }
    // A node that is not an object yields its own end(), so it falls into the same case as a
    // missing type and is skipped; the type length is checked for strings alone.
    auto type = node.is_object() ? node.find("type") : node.end();
    if (type == node.end() || !type->is_string()) continue;
    const auto& text = type->get_ref<const std::string&>();
    if (base::codePointCount(text) > maxNodeType) {
      throw WorkflowRegistrationError(fmt::format(
          "Workflow \"{}\" cannot be registered: node \"{}\" has type \"{}\" of {} characters; "
          "node types may have at most {}.",
          registration.name, id, text, base::codePointCount(text), maxNodeType));
    }
  }
}

std::vector<WorkflowDefinition> readDefinitions(WorkflowDatabase& database, std::string_view sql,
                                                const std::vector<base::SqlValue>& binds) {
  return database.select<WorkflowDefinition>(
      sql, binds, [](const base::Statement& row) { return WorkflowDefinition::fromRow(row); });
}

}  // namespace

WorkflowRegistry::WorkflowRegistry(WorkflowDatabase& database, base::Clock& clock,
                                   base::RunLoop& loop)
    : _database(database), _clock(clock), _events(loop) {}

RegisteredWorkflow WorkflowRegistry::registerWorkflow(const WorkflowRegistration& registration) {
  // Runs before the table is read or written, so a refused graph changes no row and publishes no
  // event.
  checkNodesFitTheLog(registration);
  auto now = _clock.now();
  auto id = registration.workflowId.value_or(base::uuidV4());
  // The earlier row settles three things below: whether to insert or update, which createdAt to
  // keep, and whether the event says registered or updated.
  auto existing =
      readDefinitions(_database, "SELECT * FROM workflow_definitions WHERE id = ?", {id});

  WorkflowDefinitionsCompanion row;
  row.id = id;
  row.name = registration.name;
  row.description = registration.description;
  row.graph = registration.graph;
  row.status = registration.status;
  row.source = registration.source;
  row.metadataJson = registration.metadata
                         ? std::optional<std::string>(base::dumpCompact(*registration.metadata))
                         : std::nullopt;
  row.updatedAt = now;
  row.createdAt = existing.empty() ? now : existing.front().createdAt;
  if (existing.empty()) {
    _database.insert(tables::workflowDefinitions(), row.values());
  } else {
    _database.update(tables::workflowDefinitions(), row.values(), Where::equals("id", id));
  }

  // Reading the row back makes the event and the return value show what the database holds, with
  // metadata decoded just as get() decodes it.
  auto stored = get(id);
  if (!stored) throw StateError("Workflow " + id + " vanished while it was registered");
  auto kind = existing.empty() ? WorkflowRegistryEvent::Kind::registered
                               : WorkflowRegistryEvent::Kind::updated;
  _events.publish({kind, *stored});
  return *stored;
}

std::optional<RegisteredWorkflow> WorkflowRegistry::get(const std::string& workflowId) {
  auto rows =
      readDefinitions(_database, "SELECT * FROM workflow_definitions WHERE id = ?", {workflowId});
  if (rows.empty()) return std::nullopt;
  return toRegistered(rows.front());
}

std::optional<RegisteredWorkflow> WorkflowRegistry::getByName(const std::string& name) {
  auto rows = readDefinitions(_database,
                              "SELECT * FROM workflow_definitions WHERE name = ? LIMIT 1", {name});
  if (rows.empty()) return std::nullopt;
  return toRegistered(rows.front());
}

std::vector<RegisteredWorkflow> WorkflowRegistry::list(const std::optional<std::string>& status) {
  // The status word is not checked here; one that matches no row gives an empty list.
  auto rows = status
                  ? readDefinitions(
                        _database, "SELECT * FROM workflow_definitions WHERE status = ?", {*status})
                  : readDefinitions(_database, "SELECT * FROM workflow_definitions", {});
  std::vector<RegisteredWorkflow> result;
  for (const auto& row : rows) result.push_back(toRegistered(row));
  return result;
}

std::optional<RegisteredWorkflow> WorkflowRegistry::setStatus(const std::string& workflowId,
                                                              const std::string& status) {
  auto rows =
      readDefinitions(_database, "SELECT * FROM workflow_definitions WHERE id = ?", {workflowId});
  if (rows.empty()) return std::nullopt;
  const auto& row = rows.front();
  // Metadata that is not an object reads as none, as get() reads it.
  const std::optional<base::Json> metadata = toRegistered(row).metadata;
  // Passing the existing id makes this an update: the log length check runs again, updatedAt moves
  // on, createdAt is kept and an updated event is published. The initializer is positional, with
  // the new status last, after the metadata.
  return registerWorkflow(
      {row.name, row.graph, row.description, row.id, row.source, metadata, status});
}

}  // namespace stenza
