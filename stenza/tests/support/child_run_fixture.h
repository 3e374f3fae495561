/*
 * Boots a runtime before each test, registers workflows whose graph JSON is pieced together from
 * text fragments, runs them, and reads back what the runs left behind. Status and error text come
 * through the runtime's own instance lookup, while outputs, links and counts are read from its
 * database by SQL. Failures and cancel reasons are in neither place: they are picked out of the
 * journal file, which is opened a second time through a separate store. A workflow has to be
 * registered before it is run, and the id that run() returns is the key for the lookups.
 */
#pragma once
// A booted runtime for tests of runs that start child runs: workflows with
// declared outputs, stored run rows and links, and the failures a run
// journaled.

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chronikel/event_registry.h"
#include "chronikel/sqlite_event_store.h"
#include "stenza/loop_manager.h"
#include "stenza/subworkflow_manager.h"
#include "stenza/workflow_events.h"
#include "support/runtime_fixture.h"

namespace stenza::testing {

class ChildRunFixture : public RuntimeFixture {
 protected:
  void SetUp() override { boot(); }

  // Registers a workflow with id testId(name); `outputs` is the JSON list of
  // its output declarations.
  RegisteredWorkflow addFlow(const std::string& name, const std::string& nodes,
                             const std::string& edges = "", const std::string& outputs = "[]") {
    // testId pads to 12 characters, so a longer name makes its subtraction wrap around and the
    // string constructor throw.
    WorkflowRegistration registration;
    registration.name = name;
    registration.workflowId = testId(name);
    // `nodes` and `edges` are bare members without their outer braces or brackets, but `outputs`
    // brings its own brackets. The name goes in unescaped, so it must hold no quote or backslash.
    registration.graph = R"({"schemaVersion":"1.0","name":")" + name + R"(","inputs":)" +
                         declaredInputs(nodes) + R"(,"nodes":{)" + nodes + R"(},"edges":[)" +
                         edges + R"(],"outputs":)" + outputs + "}";
    return _runtime->registry().registerWorkflow(registration);
  }

  std::string run(const std::string& workflow, const base::Json& inputs = base::Json::object(),
                  const std::optional<std::string>& key = std::nullopt) {
    return _runtime->runWorkflow(workflow, key, std::nullopt, inputs).instanceId;
  }
  WorkflowStatus statusOf(const std::string& id) { return _runtime->getInstance(id)->status; }
  std::optional<std::string> errorOf(const std::string& id) {
    return _runtime->getInstance(id)->errorMessage;
  }
  base::Json outputsOf(const std::string& id) {
    // A NULL column becomes the text "null" and parses to JSON null, so a run without outputs
    // differs from an unknown id, for which at(0) throws.
    auto rows = _runtime->database().select<std::string>(
        "SELECT outputs FROM workflow_instances WHERE id = ?", {id},
        [](const base::Statement& row) { return row.isNull(0) ? "null" : row.getText(0); });
    return base::Json::parse(rows.at(0));
  }
  // The child runs linked to the parent, in link order.
  std::vector<WorkflowSubworkflowLink> linksOf(const std::string& parent) {
    return _runtime->database().select<WorkflowSubworkflowLink>(
        "SELECT * FROM workflow_subworkflow_links WHERE parent_instance_id = ? ORDER BY rowid",
        {parent}, [](const base::Statement& row) { return WorkflowSubworkflowLink::fromRow(row); });
  }
  std::vector<std::string> cancelReasons(const std::string& id) { return eventsOf(id, true); }
  // "<errorCode>|<kind>|<message>" of every NodeFailedEvent the run journaled.
  std::vector<std::string> journaledFailures(const std::string& id) { return eventsOf(id, false); }
  int count(const std::string& sql) {
    // The query must yield at least one row with an integer in its first column, as SELECT
    // COUNT(*) does, because front() needs a non-empty result.
    return static_cast<int>(
        _runtime->database()
            .select<std::int64_t>(sql, {}, [](const base::Statement& row) { return row.getInt(0); })
            .front());
  }

 private:
  // Every input the nodes refer to, declared optional and of any type.
  static std::string declaredInputs(const std::string& nodes) {
    // The set drops repeated references, so that an input used by several nodes is declared once.
    std::set<std::string> names;
    const std::string marker = "${inputs.";
    for (std::size_t at = nodes.find(marker); at != std::string::npos;
         at = nodes.find(marker, at + 1)) {
      std::size_t end = at + marker.size();
      // The name stops at the first character that is not a letter, digit or underscore:
      // "${inputs.order.id}" declares "order".
      while (end < nodes.size() &&
             (std::isalnum(static_cast<unsigned char>(nodes[end])) != 0 || nodes[end] == '_')) {
        ++end;
      }
      names.insert(nodes.substr(at + marker.size(), end - at - marker.size()));
    }
    std::string out = "[";
    for (const std::string& name : names) {
      if (out.size() > 1) out += ",";
      out += R"({"name":")" + name + R"(","type":"json","required":false})";
    }
    return out + "]";
  }

  std::vector<std::string> eventsOf(const std::string& id, bool cancels) {
    chronikel::EventRegistry registry;
    registerWorkflowEvents(registry);
    // Opens the journal file by path with its own registry, filled first so that stored events can
    // be turned back into their types.
    auto store = chronikel::SqliteEventStore::open(runtimeFolder() / chronikel::kJournalFileName,
                                                   registry, _clock);
    std::vector<std::string> out;
    for (const chronikel::EventPtr& event : store->getEvents("workflow_" + id, 0)) {
      if (cancels) {
        if (auto* cancelled = dynamic_cast<const WorkflowCancelled*>(event.get())) {
          out.push_back(cancelled->reason.value_or(""));
        }
        continue;
      }
      if (auto* failed = dynamic_cast<const NodeFailedEvent*>(event.get())) {
        // A missing code leaves the first part empty, as in "|<kind>|<message>".
        out.push_back(failed->errorCode.value_or("") + "|" +
                      std::string(toString(failed->errorKind)) + "|" + failed->errorMessage);
      }
    }
    store->close();
    return out;
  }
};

}  // namespace stenza::testing
