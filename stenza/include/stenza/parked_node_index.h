#pragma once
// WorkflowParkedNodeIndex: mirrors every run's parked-node entries into the
// table workflow_parked_nodes, one row per run and parked node, so that
// lists of runs can show what each one waits for without reading journals.
// The engine calls update() after each command that changed a run's parked
// map; recovery calls rewrite() for each run it resumes. The index never
// stops a run: a failing update is swallowed. Recovery calls rewriteAll()
// once for every run it resumes, which writes only the runs whose rows differ
// from their entries. A parked signal's claim deletes the row of the node
// parked on it in the claim's own commit (ParkedSignalManager), before the
// run's map changes.
//
// Threading: use from the runtime's RunLoop thread; the database and clock
// must outlive the index.

#include <string>
#include <vector>

#include "base/clock.h"
#include "stenza/coordination_rows.h"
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

  struct Run {
    std::string instanceId;
    const WorkflowGraph* graph = nullptr;
    const ParkedNodes* parked = nullptr;
  };
  // Does what rewrite() does for each run, in one transaction, leaving the
  // runs whose rows already hold exactly their entries unwritten. Throws the
  // database's error, and then nothing is written.
  void rewriteAll(const std::vector<Run>& runs);

 private:
  void write(const std::string& instanceId, const WorkflowGraph* graph, const std::string& nodeId,
             const base::Json& entry);
  bool rowsMatch(const Run& run, const std::vector<WorkflowParkedNode>& stored);
  // The row write() stores for the entry.
  WorkflowParkedNode rowOf(const std::string& instanceId, const WorkflowGraph* graph,
                           const std::string& nodeId, const base::Json& entry);

  WorkflowDatabase& _database;
  base::Clock& _clock;
};

}  // namespace stenza
