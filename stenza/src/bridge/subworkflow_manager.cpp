/*
 * Ties a child run to the parent node that started it and reports the child's end back to the
 * parent. A link row is written before the child starts. The child's end then comes in either
 * live, through the logger's events after attach, or from the child's stored row in replay. Both
 * ways go through resolveLink, whose conditional update settles each link once, and from there to
 * deliver, or to the loop hook when the link belongs to a loop. Redelivery repeats the command of
 * a link already resolved.
 */
#include "stenza/subworkflow_manager.h"

#include "stenza/json_text.h"
#include "stenza/schema.h"
#include "stenza/template_resolver.h"
#include "stenza/workflow_commands.h"
#include "stenza/workflow_status.h"

namespace stenza {
namespace {

// The stored form of a link's status.
std::string linkWord(ParkedStatus status) { return std::string(toString(status)); }

// The sql text follows directly after WHERE and may end in an ORDER BY; values belong in binds.
std::vector<WorkflowSubworkflowLink> linksWhere(WorkflowDatabase& database, const std::string& sql,
                                                const std::vector<base::SqlValue>& binds) {
  return database.select<WorkflowSubworkflowLink>(
      "SELECT * FROM workflow_subworkflow_links WHERE " + sql, binds,
      [](const base::Statement& row) { return WorkflowSubworkflowLink::fromRow(row); });
}

base::Json storedOutputs(const std::optional<std::string>& text) {
  if (!text) return base::Json::object();
  return decodeJsonText(*text, "The stored outputs");
}

}  // namespace

ChildDepthExceeded::ChildDepthExceeded(std::int64_t limit)
    : StenzaError("Refusing to start a child workflow: children are already nested " +
                  std::to_string(limit) +
                  " deep, the host's limit. A workflow that starts itself, directly or through "
                  "another, runs forever.") {}

// Evaluates the mapping in a context that holds the child's outputs under "result" and is
// otherwise empty, so the templates cannot reach the parent's own data. The answer has the same
// names as the mapping: three entries give three outputs.
base::Json mapChildOutputs(const base::Json& mapping, const base::Json& outputs) {
  base::Json steps = base::Json::object();
  steps["result"] = outputs;
  const TemplateResolver resolver(
      std::make_shared<const WorkflowContext>(base::Json::object(), std::move(steps)));
  base::Json mapped = base::Json::object();
  for (const auto& [name, text] : mapping.items()) {
    mapped[name] = text.is_string() ? resolver.resolveString(text.get_ref<const std::string&>())
                                    : resolver.resolveAny(text);
  }
  return mapped;
}

SubworkflowManager::SubworkflowManager(WorkflowDatabase& database, WorkflowExecutionLogger& logger,
                                       WorkflowEngine& engine, RunStarter& starter,
                                       base::RunLoop& loop, WorkflowLimits limits)
    : _database(database),
      _logger(logger),
      _engine(engine),
      _starter(starter),
      _loop(loop),
      _limits(limits) {}

SubworkflowManager::~SubworkflowManager() {
  *_alive = false;
  shutdown();
}

// Starts the child under the id given in the request and returns that id. If anything fails after
// the link is written, the link is closed and the error goes on to the caller, so no command is
// sent to the parent from here.
std::string SubworkflowManager::start(const ChildStart& request) {
  std::optional<std::string> mappingText;
  if (request.outputsMapping) mappingText = base::dumpCompact(*request.outputsMapping);
  // The link must exist before the child runs, or a child that ends at once would find no link to
  // resolve. When the insert conflicts with a row already there, as on a repeated start, that row
  // is kept.
  _database.insertOrIgnore(tables::workflowSubworkflowLinks(),
                           WorkflowSubworkflowLinksCompanion::insert(
                               request.childId, request.parentInstanceId, request.parentNodeId,
                               _loop.clock().now(), mappingText, request.loopId, request.itemIndex)
                               .values());
  try {
    // The climb begins at the parent, so the link just written for this child is not counted.
    checkDepth(request.parentInstanceId);
    RunStartRequest run;
    run.definitionId = request.definitionId;
    run.inputs = request.inputs;
    run.instanceId = request.childId;
    run.secretInputs = request.secretInputs;
    auto keys = _database.select<std::optional<std::string>>(
        "SELECT correlation_key FROM workflow_instances WHERE id = ?", {request.parentInstanceId},
        [](const base::Statement& row) {
          return row.isNull(0) ? std::nullopt : std::optional<std::string>(row.getText(0));
        });
    // The child takes over the parent's correlation key. It stays unset when the parent has none
    // or has no row.
    if (!keys.empty()) run.correlationKey = keys.front();
    _starter.start(run);
  } catch (...) {
    // Left active, the link of a child that never started would be looked at again by each replay.
    markResolved(request.childId);
    throw;
  }
  return request.childId;
}

// Climbs from the parent one link at a time and returns on reaching a run that is nobody's child.
// With a limit of 3, a parent with two ancestors finds one in each of two passes and nothing in
// the third, so it may start a child; a parent with three ancestors uses up all passes and is
// refused. A limit of 0 refuses every child, and the fixed number of passes also ends the climb if
// links form a circle.
void SubworkflowManager::checkDepth(const std::string& parentInstanceId) {
  std::string run = parentInstanceId;
  for (std::int64_t found = 0; found < _limits.maxChildDepth; ++found) {
    auto parents = _database.select<std::string>(
        "SELECT parent_instance_id FROM workflow_subworkflow_links WHERE child_instance_id = ?",
        {run}, [](const base::Statement& row) { return row.getText(0); });
    if (parents.empty()) return;
    run = parents.front();
  }
  throw ChildDepthExceeded(_limits.maxChildDepth);
}

// Returns 1 to the caller that moved the link out of active and 0 to later ones. resolveLink
// relies on this to deliver an end once.
int SubworkflowManager::markResolved(const std::string& childInstanceId) {
  Where where = Where::equals("child_instance_id", childInstanceId);
  where.andEquals("status", linkWord(ParkedStatus::active));
  return _database.update(tables::workflowSubworkflowLinks(),
                          {{"status", linkWord(ParkedStatus::resolved)},
                           {"resolved_at", toStoredSeconds(_loop.clock().now())}},
                          where);
}

void SubworkflowManager::attach() {
  if (_attached) return;
  _attached = true;
  std::weak_ptr<bool> alive = _alive;
  _subscription = _logger.events().subscribe([this, alive](const WorkflowExecutionEvent& event) {
    if (!event.isTerminal()) return;
    // Handled in a later turn of the loop, not inside the logger's notification, so the task keeps
    // its own copy of the event.
    _loop.post([this, alive, event] {
      // The weak pointer is tested first because _attached is a member and may be read only while
      // the manager exists.
      if (!alive.lock() || !_attached) return;
      try {
        handleChildEnd(event);
      } catch (const std::exception& error) {
        // The task has no caller to take the exception, so it is reported to the observer if one
        // is set.
        if (_observer != nullptr) _observer->onError("child run end", error);
      }
    });
  });
}

// Clearing the flag also stops tasks that were posted but have not run yet, which cancelling the
// subscription alone would not do.
void SubworkflowManager::shutdown() {
  _attached = false;
  _subscription.cancel();
}

// Most of the filtering is here: a status word that is not an end, a run that is nobody's child
// and a link already resolved all return without effect.
void SubworkflowManager::handleChildEnd(const WorkflowExecutionEvent& event) {
  const std::optional<WorkflowStatus> status = statusOfEndLogWord(event.status);
  if (!status) return;
  auto links = linksWhere(_database, "child_instance_id = ? AND status = ?",
                          {event.instanceId, linkWord(ParkedStatus::active)});
  if (links.empty()) return;
  ChildEnd end;
  end.status = *status;
  if (event.data && event.data->is_object()) end.outputs = *event.data;
  end.errorMessage = event.errorMessage;
  resolveLink(links.front(), end);
}

// True means that this call settled the link, even if nothing was sent to the parent.
bool SubworkflowManager::resolveLink(const WorkflowSubworkflowLink& link, const ChildEnd& end) {
  if (markResolved(link.childInstanceId) != 1) return false;
  auto parentStatus = _database.select<std::string>(
      "SELECT status FROM workflow_instances WHERE id = ?", {link.parentInstanceId},
      [](const base::Statement& row) { return row.getText(0); });
  // A parent that has ended takes no more commands, but its link is still closed. A parent without
  // a row does not count as ended.
  if (!parentStatus.empty() && isTerminal(storedRunStatus(parentStatus.front()))) return true;
  // The link was read while active, so the copy passed on is given the new status.
  WorkflowSubworkflowLink resolved = link;
  resolved.status = linkWord(ParkedStatus::resolved);
  if (link.loopId) {
    if (_loopHook) _loopHook(resolved);
    return true;
  }
  deliver(resolved, end);
  return true;
}

// Only a completed child completes the parent's node; every other end becomes a failure. Its code
// is made from the status, so the word "failed" gives "subworkflow_failed", and a general message
// stands in when the child left none.
void SubworkflowManager::deliver(const WorkflowSubworkflowLink& link, const ChildEnd& end) {
  std::shared_ptr<const WorkflowCommand> command;
  if (end.status == WorkflowStatus::completed) {
    base::Json output = end.outputs;
    // Without a mapping the child's outputs are passed on whole.
    if (link.outputsMappingJson && !link.outputsMappingJson->empty()) {
      output = mapChildOutputs(decodeJsonText(*link.outputsMappingJson, "The outputs mapping"),
                               end.outputs);
    }
    command = std::make_shared<NodeCompleted>(link.parentNodeId, std::move(output), "default",
                                              link.childInstanceId);
  } else {
    const std::string status(toString(end.status));
    std::string message = end.errorMessage.value_or("Child workflow " + link.childInstanceId +
                                                    " terminated with status \"" + status + "\"");
    command = std::make_shared<NodeFailed>(link.parentNodeId, std::move(message),
                                           FailureKind::childFailed, "subworkflow_" + status,
                                           link.childInstanceId);
  }
  _engine.dispatch(link.parentInstanceId, command);
}

// Only asks the children to cancel. The links stay active here and are settled when each child's
// end is heard.
void SubworkflowManager::cancelChildrenOf(const std::string& parentInstanceId,
                                          const std::set<std::string>& keep) {
  for (const WorkflowSubworkflowLink& link : activeLinksOf(parentInstanceId)) {
    if (keep.count(link.parentNodeId) != 0) continue;
    _engine.dispatch(link.childInstanceId, std::make_shared<CancelWorkflow>("parent-cancelled"));
  }
}

// Reads a child's end from its row, and is empty both for a child without a row and for one still
// running.
std::optional<ChildEnd> SubworkflowManager::storedEnd(const std::string& childInstanceId) {
  struct Row {
    std::string status;
    std::optional<std::string> outputs, error;
  };
  auto rows = _database.select<Row>(
      "SELECT status, outputs, error_message FROM workflow_instances WHERE id = ?",
      {childInstanceId}, [](const base::Statement& row) {
        Row out{row.getText(0), std::nullopt, std::nullopt};
        if (!row.isNull(1)) out.outputs = row.getText(1);
        if (!row.isNull(2)) out.error = row.getText(2);
        return out;
      });
  if (rows.empty()) return std::nullopt;
  const WorkflowStatus status = storedRunStatus(rows.front().status);
  if (!isTerminal(status)) return std::nullopt;
  return ChildEnd{status, storedOutputs(rows.front().outputs), rows.front().error};
}

// Catches up on children that ended while nobody was listening. An end that is also heard live is
// not sent twice, since resolveLink goes by the link's status.
void SubworkflowManager::replay(const std::set<std::string>& parentInstanceIds) {
  // The parents with an active link, read once; after a write to the links
  // each parent reads its own again.
  const TableWriteMark linksWritten(_database, {"workflow_subworkflow_links"});
  const std::vector<std::string> linked = _database.select<std::string>(
      "SELECT DISTINCT parent_instance_id FROM workflow_subworkflow_links WHERE status = ?",
      {linkWord(ParkedStatus::active)}, [](const base::Statement& row) { return row.getText(0); });
  const std::set<std::string> withLinks(linked.begin(), linked.end());
  for (const std::string& parent : parentInstanceIds) {
    // The first link resolved below is itself a write to the table, so from then on the early list
    // no longer rules a parent out.
    if (!linksWritten.written() && !withLinks.contains(parent)) continue;
    for (const WorkflowSubworkflowLink& link : activeLinksOf(parent)) {
      if (std::optional<ChildEnd> end = storedEnd(link.childInstanceId)) resolveLink(link, *end);
    }
  }
}

// Sends the parent's command again for a link that was closed already, in case the first one was
// lost; the token is the child's id. The link itself is not changed. Links still active are left
// to replay, and links of a loop are left out.
void SubworkflowManager::redeliverResolved(const std::string& token) {
  std::optional<WorkflowSubworkflowLink> link = linkOf(token);
  if (!link || link->parkedStatus() != ParkedStatus::resolved || link->loopId) return;
  const bool hasRow = !_database
                           .select<int>("SELECT 1 FROM workflow_instances WHERE id = ?", {token},
                                        [](const base::Statement&) { return 1; })
                           .empty();
  // A closed link without a run is what start leaves behind when the child failed before its row
  // was written, so the node is told of a failure.
  if (!hasRow) {
    deliver(*link, ChildEnd{WorkflowStatus::failed, base::Json::object(),
                            "Child workflow " + token + " could not be started"});
    return;
  }
  if (std::optional<ChildEnd> end = storedEnd(token)) deliver(*link, *end);
}

std::optional<WorkflowSubworkflowLink> SubworkflowManager::linkOf(
    const std::string& childInstanceId) {
  auto links = linksWhere(_database, "child_instance_id = ?", {childInstanceId});
  if (links.empty()) return std::nullopt;
  return std::move(links.front());
}

std::vector<WorkflowSubworkflowLink> SubworkflowManager::activeLinksOf(
    const std::string& parentInstanceId) {
  // The rowid order gives the links in the order they were inserted.
  return linksWhere(_database, "parent_instance_id = ? AND status = ? ORDER BY rowid",
                    {parentInstanceId, linkWord(ParkedStatus::active)});
}

}  // namespace stenza
