#pragma once
// WorkflowParkedNodeIndex: mirrors every run's parked-node entries into the
// table workflow_parked_nodes, one row per run and parked node, so that
// lists of runs can show what each one waits for without reading journals.
// The engine calls update() after each command that changed a run's parked
// map; recovery calls rewrite() for each run it resumes. The index never
// stops a run: a failing update is swallowed.
//
// Threading: use from the runtime's RunLoop thread; the database and clock
// must outlive the index.

#include <string>

#include "base/clock.h"
#include "stenza/workflow_database.h"
#include "stenza/workflow_engine.h"
#include "stenza/workflow_graph.h"
#include "stenza/workflow_state.h"

namespace stenza {

class WorkflowParkedNodeIndex final : public ParkedNodeIndex {
 public:
  WorkflowParkedNodeIndex(WorkflowDatabase& database, base::Clock& clock)
      : _database(database), _clock(clock) {}

  // Deletes the rows of nodes no longer parked and writes the entries that
  // are new or changed, in one transaction. Never throws.
  void update(const std::string& instanceId, const WorkflowGraph* graph, const ParkedNodes& before,
              const ParkedNodes& after) override;
  // Replaces every row of the run by the given entries, in one transaction.
  // Throws the database's error.
  void rewrite(const std::string& instanceId, const WorkflowGraph* graph,
               const ParkedNodes& parked);
  // Deletes every row of the run. Throws the database's error.
  void clear(const std::string& instanceId);

 private:
  void write(const std::string& instanceId, const WorkflowGraph* graph, const std::string& nodeId,
             const base::Json& entry);

  WorkflowDatabase& _database;
  base::Clock& _clock;
};

}  // namespace stenza
